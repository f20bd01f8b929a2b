// The error of every event store operation. A `DatastoreError` is a kind and, for every kind but
// `MpscError`, one text: the bucket id, the key or a message. Errors are values: the SQL layer,
// the worker and the handle return them, and the REST server maps the kind to an HTTP status.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace zv::datastore {

// The kinds, in the order the system lists them.
enum class DatastoreErrorKind {
  NoSuchBucket,         // payload: the bucket id
  BucketAlreadyExists,  // payload: the bucket id
  NoSuchKey,            // payload: the key exactly as given
  MpscError,            // no payload
  InternalError,        // payload: message text
  Uninitialized,        // payload: message text
  OldDbVersion,         // payload: message text
  StoreFull,            // payload: message text; a write that could not be kept, the disk full
};

struct DatastoreError {
  DatastoreErrorKind kind = DatastoreErrorKind::InternalError;
  // The bucket id, key or message; empty for `MpscError`.
  std::string payload;

  const std::string& text() const { return payload; }

  static DatastoreError no_such_bucket(std::string bucket_id);
  static DatastoreError bucket_already_exists(std::string bucket_id);
  static DatastoreError no_such_key(std::string key);
  static DatastoreError mpsc_error();
  static DatastoreError internal_error(std::string message);
  static DatastoreError uninitialized(std::string message);
  static DatastoreError old_db_version(std::string message);
  static DatastoreError store_full(std::string message);

  bool operator==(const DatastoreError&) const = default;
};

// The variant's name: "NoSuchBucket", "InternalError", ...
std::string_view datastore_error_kind_name(DatastoreErrorKind kind);

// The diagnostic text: the variant name, then for a variant with a payload the payload quoted in
// parentheses (see debug_quote), e.g. NoSuchBucket("zv-test"); `MpscError` is the bare name.
std::string to_string(const DatastoreError& error);

using zv::platform::debug_quote;

}  // namespace zv::datastore
