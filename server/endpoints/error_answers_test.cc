/*
 * Checks the two halves of an error answer separately: the mapping from store errors to status and
 * message, and the rendering of an HttpErrorJson as a response.
 */
#include "server/endpoints/error_answers.h"

#include <gtest/gtest.h>

namespace zv::server::endpoints {
namespace {

using datastore::DatastoreError;

TEST(Util, StoreErrorsMapToStatusesAndMessages) {
  struct Case {
    DatastoreError error;
    int status;
    const char* message;
  };
  // The quotes in "disk \"full\"" must come through unchanged here, because escaping belongs to
  // the rendering step.
  const Case cases[] = {
      {DatastoreError::no_such_bucket("b1"), 404, "The requested bucket 'b1' does not exist"},
      {DatastoreError::bucket_already_exists("b1"), 304, "Bucket 'b1' already exists"},
      {DatastoreError::no_such_key("settings.x"), 404,
       "The requested key(s) 'settings.x' do not exist"},
      {DatastoreError::mpsc_error(), 500, "Unexpected Mpsc error!"},
      {DatastoreError::internal_error("disk \"full\""), 500, "disk \"full\""},
      {DatastoreError::uninitialized("not yet"), 500, "not yet"},
      {DatastoreError::old_db_version("too old"), 500, "too old"},
  };
  for (const auto& c : cases) {
    HttpErrorJson e = datastore_error_to_http(c.error);
    EXPECT_EQ(e.status, c.status) << c.message;
    EXPECT_EQ(e.text(), c.message);
  }
}

TEST(Util, ErrorAnswersAreJsonWithOneMember) {
  struct Case {
    HttpErrorJson error;
    const char* body;
  };
  // The explicit length 5 keeps the NUL and the "x" after it; a plain C string would end after
  // "nul". The 304 row has a message but expects an empty body, though the content type is still
  // set.
  const Case cases[] = {
      {{404, "plain"}, R"({"message":"plain"})"},
      {{500, "quote \" backslash \\ line\nfeed"},
       R"({"message":"quote \" backslash \\ line\nfeed"})"},
      {{400, std::string("nul\0x", 5)}, R"({"message":"nul\u0000x"})"},
      {{304, "Bucket 'b' already exists"}, ""},
  };
  for (const auto& c : cases) {
    http::Response r = to_response(c.error);
    EXPECT_EQ(r.status, c.error.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

}  // namespace
}  // namespace zv::server::endpoints
