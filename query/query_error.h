// The one error type of the query language. Every failure of a query, from a syntax error to a
// bucket that cannot be read, ends the evaluation with a QueryError, which the REST server turns
// into its answer. Every kind but EmptyQuery carries one message text.
#pragma once

#include <string>
#include <string_view>

namespace zv::query {

struct QueryError {
  // The kinds, in the order the system lists them.
  enum class Kind {
    ParsingError,
    EmptyQuery,  // no message
    VariableNotDefined,
    MathError,
    InvalidType,
    InvalidFunctionParameters,
    TimeIntervalError,
    BucketNotFound,
    BucketQueryError,
    RegexCompileError,
  };

  Kind kind = Kind::EmptyQuery;
  std::string detail;  // empty for EmptyQuery

  static QueryError parsing_error(std::string message);
  static QueryError empty_query();
  static QueryError variable_not_defined(std::string message);
  static QueryError math_error(std::string message);
  static QueryError invalid_type(std::string message);
  static QueryError invalid_function_parameters(std::string message);
  static QueryError time_interval_error(std::string message);
  static QueryError bucket_not_found(std::string message);
  static QueryError bucket_query_error(std::string message);
  static QueryError regex_compile_error(std::string message);

  // The text form shown wherever an error is shown: the bare name for EmptyQuery, otherwise the
  // name followed by the detail quoted with debug escapes in parentheses, as in
  // InvalidType("print").
  std::string text() const;

  bool operator==(const QueryError&) const = default;
};

// The kind's name: "ParsingError", "EmptyQuery", ...
std::string_view query_error_kind_name(QueryError::Kind kind);

}  // namespace zv::query
