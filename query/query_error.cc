/*
 * Builds the errors of the query language and renders them as text. The factories pair a kind with
 * its message, and text() joins the name from query_error_kind_name() with the quoted message. A
 * new kind needs an enumerator, a factory and a case in the name switch.
 */
#include "query/query_error.h"

#include <utility>

#include "datastore/datastore_error.h"
#include "platform/text.h"

namespace zv::query {

QueryError QueryError::parsing_error(std::string message) {
  return {Kind::ParsingError, std::move(message)};
}
// The detail stays empty because the defaulted equality compares both fields; two EmptyQuery
// errors are equal only if their details are too.
QueryError QueryError::empty_query() { return {Kind::EmptyQuery, {}}; }
QueryError QueryError::variable_not_defined(std::string message) {
  return {Kind::VariableNotDefined, std::move(message)};
}
QueryError QueryError::math_error(std::string message) {
  return {Kind::MathError, std::move(message)};
}
QueryError QueryError::invalid_type(std::string message) {
  return {Kind::InvalidType, std::move(message)};
}
QueryError QueryError::invalid_function_parameters(std::string message) {
  return {Kind::InvalidFunctionParameters, std::move(message)};
}
QueryError QueryError::time_interval_error(std::string message) {
  return {Kind::TimeIntervalError, std::move(message)};
}
QueryError QueryError::bucket_not_found(std::string message) {
  return {Kind::BucketNotFound, std::move(message)};
}
QueryError QueryError::bucket_query_error(std::string message) {
  return {Kind::BucketQueryError, std::move(message)};
}
QueryError QueryError::regex_compile_error(std::string message) {
  return {Kind::RegexCompileError, std::move(message)};
}

// The switch has no default label, so a compiler can warn when a kind is left out. The return
// after it only serves a value outside the enumerators.
std::string_view query_error_kind_name(QueryError::Kind kind) {
  using Kind = QueryError::Kind;
  switch (kind) {
    case Kind::ParsingError:
      return "ParsingError";
    case Kind::EmptyQuery:
      return "EmptyQuery";
    case Kind::VariableNotDefined:
      return "VariableNotDefined";
    case Kind::MathError:
      return "MathError";
    case Kind::InvalidType:
      return "InvalidType";
    case Kind::InvalidFunctionParameters:
      return "InvalidFunctionParameters";
    case Kind::TimeIntervalError:
      return "TimeIntervalError";
    case Kind::BucketNotFound:
      return "BucketNotFound";
    case Kind::BucketQueryError:
      return "BucketQueryError";
    case Kind::RegexCompileError:
      return "RegexCompileError";
  }
  return "InvalidType";
}

std::string QueryError::text() const {
  std::string out(query_error_kind_name(kind));
  // The kind decides, not an empty detail: a BucketQueryError with an empty message still prints
  // as BucketQueryError("").
  if (kind != Kind::EmptyQuery) {
    out += '(';
    out += platform::debug_quote(detail);
    out += ')';
  }
  return out;
}

}  // namespace zv::query
