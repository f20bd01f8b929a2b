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
  }
  return "InternalError";
}

std::string to_string(const DatastoreError& error) {
  std::string out(datastore_error_kind_name(error.kind));
  if (error.kind != DatastoreErrorKind::MpscError) {
    out += '(';
    out += debug_quote(error.payload);
    out += ')';
  }
  return out;
}

namespace {

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when the bytes are not UTF-8.
size_t decode_utf8(std::string_view text, size_t i, uint32_t& code_point) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  size_t length = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return length;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    size_t length = decode_utf8(text, i, cp);
    if (length == 0) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          out.append(text.substr(i, length));
        }
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace zv::datastore
