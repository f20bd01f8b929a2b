/*
 * Checks the text form of one error of every kind, including the one that has no message and
 * messages whose characters need escapes.
 */
#include "query/query_error.h"

#include <gtest/gtest.h>

namespace zv::query {
namespace {

TEST(QueryErrorText, NameAndQuotedMessage) {
  // The sample with a NUL inside passes its length, 6, to std::string; without it the text would
  // end at the NUL, after three characters.
  struct Case {
    QueryError error;
    const char* text;
  } cases[] = {
      {QueryError::empty_query(), "EmptyQuery"},
      {QueryError::parsing_error("x"), "ParsingError(\"x\")"},
      {QueryError::variable_not_defined("undefined_name"),
       "VariableNotDefined(\"undefined_name\")"},
      {QueryError::math_error("Tried to divide by zero!"),
       "MathError(\"Tried to divide by zero!\")"},
      {QueryError::invalid_type("say \"hi\""), "InvalidType(\"say \\\"hi\\\"\")"},
      {QueryError::invalid_function_parameters("a\\b\tc\nd"),
       "InvalidFunctionParameters(\"a\\\\b\\tc\\nd\")"},
      {QueryError::time_interval_error("TIMEINTERVAL not defined!"),
       "TimeIntervalError(\"TIMEINTERVAL not defined!\")"},
      {QueryError::invalid_function_parameters(std::string("r\rz\0c\x01", 6)),
       "InvalidFunctionParameters(\"r\\rz\\0c\\u{1}\")"},
      {QueryError::bucket_not_found("b"), "BucketNotFound(\"b\")"},
      {QueryError::bucket_query_error(""), "BucketQueryError(\"\")"},
      {QueryError::regex_compile_error("r"), "RegexCompileError(\"r\")"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports all the wrong texts. It compares a
  // std::string with a C string, hence by content.
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace zv::query
