/*
 * Pins down the diagnostic text of errors and the numeric values of their kinds. Both tests
 * compare against literals, so a change in escaping or in enumerator order shows up here.
 */
#include "datastore/datastore_error.h"

#include <gtest/gtest.h>

namespace zv::datastore {
namespace {

TEST(DatastoreErrorTest, TextFormNamesTheVariantAndQuotesThePayload) {
  struct Case {
    DatastoreError error;
    std::string text;
  };
  const Case cases[] = {
      {DatastoreError::no_such_bucket("zv-test"), "NoSuchBucket(\"zv-test\")"},
      {DatastoreError::bucket_already_exists("b"), "BucketAlreadyExists(\"b\")"},
      {DatastoreError::no_such_key("settings.x"), "NoSuchKey(\"settings.x\")"},
      {DatastoreError::mpsc_error(), "MpscError"},
      {DatastoreError::internal_error("Failed: \"x\"\\y"),
       "InternalError(\"Failed: \\\"x\\\"\\\\y\")"},
      {DatastoreError::uninitialized("line\nbreak\ttab\rcr"),
       "Uninitialized(\"line\\nbreak\\ttab\\rcr\")"},
      {DatastoreError::old_db_version(std::string("nul\0bell\x07", 9)),
       "OldDbVersion(\"nul\\0bell\\u{7}\")"},
      {DatastoreError::internal_error("caf\xc3\xa9 \xe2\x82\xac"),
       "InternalError(\"caf\xc3\xa9 \xe2\x82\xac\")"},
      {DatastoreError::internal_error("del\x7f c1\xc2\x85 bad\xff"),
       "InternalError(\"del\\u{7f} c1\\u{85} bad\\u{ff}\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.error), c.text);
  }
}

// Inserting or moving a kind ahead of these shifts the numbers and fails the test.
TEST(DatastoreErrorTest, KindsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::NoSuchBucket), 0);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::BucketAlreadyExists), 1);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::NoSuchKey), 2);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::MpscError), 3);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::InternalError), 4);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::Uninitialized), 5);
  EXPECT_EQ(static_cast<int>(DatastoreErrorKind::OldDbVersion), 6);
}

}  // namespace
}  // namespace zv::datastore
