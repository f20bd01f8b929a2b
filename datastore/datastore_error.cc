/*
 * Builds the store's error values and renders them as text. Each factory pairs one kind with the
 * text it is handed, which is moved into the payload, so callers can give up their string without
 * a copy. The text form starts from the kind's name and adds the payload through debug_quote,
 * which keeps control characters and quotes readable on one line.
 */
#include "datastore/datastore_error.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

namespace zv::datastore {

DatastoreError DatastoreError::no_such_bucket(std::string bucket_id) {
  return {DatastoreErrorKind::NoSuchBucket, std::move(bucket_id)};
}
DatastoreError DatastoreError::bucket_already_exists(std::string bucket_id) {
  return {DatastoreErrorKind::BucketAlreadyExists, std::move(bucket_id)};
}
DatastoreError DatastoreError::no_such_key(std::string key) {
  return {DatastoreErrorKind::NoSuchKey, std::move(key)};
}
DatastoreError DatastoreError::mpsc_error() { return {DatastoreErrorKind::MpscError, {}}; }
DatastoreError DatastoreError::internal_error(std::string message) {
  return {DatastoreErrorKind::InternalError, std::move(message)};
}
DatastoreError DatastoreError::uninitialized(std::string message) {
  return {DatastoreErrorKind::Uninitialized, std::move(message)};
}
DatastoreError DatastoreError::old_db_version(std::string message) {
  return {DatastoreErrorKind::OldDbVersion, std::move(message)};
}
DatastoreError DatastoreError::store_full(std::string message) {
  return {DatastoreErrorKind::StoreFull, std::move(message)};
}

std::string_view datastore_error_kind_name(DatastoreErrorKind kind) {
  switch (kind) {
    case DatastoreErrorKind::NoSuchBucket:
      return "NoSuchBucket";
    case DatastoreErrorKind::BucketAlreadyExists:
      return "BucketAlreadyExists";
    case DatastoreErrorKind::NoSuchKey:
      return "NoSuchKey";
    case DatastoreErrorKind::MpscError:
      return "MpscError";
    case DatastoreErrorKind::InternalError:
      return "InternalError";
    case DatastoreErrorKind::Uninitialized:
      return "Uninitialized";
    case DatastoreErrorKind::OldDbVersion:
      return "OldDbVersion";
    case DatastoreErrorKind::StoreFull:
      return "StoreFull";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new kind has no case.
  return "InternalError";
}

std::string to_string(const DatastoreError& error) {
  std::string out(datastore_error_kind_name(error.kind));
  // The kind decides, not an empty payload: a NoSuchKey with an empty key still gets its
  // parentheses.
  if (error.kind != DatastoreErrorKind::MpscError) {
    out += '(';
    out += debug_quote(error.text());
    out += ')';
  }
  return out;
}

}  // namespace zv::datastore
