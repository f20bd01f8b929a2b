/*
 * Runs whole query texts through evaluate_query() and checks both the result and the log lines it
 * leaves. The fixture supplies a fixed one-day period and a store without a worker, so a test
 * added here must not use built-ins that read buckets.
 */
#include "query/query.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "datastore/datastore.h"
#include "platform/log.h"
#include "testing/log_capture.h"

namespace zv::query {
namespace {

// Captures every log line as "[target] [level] message".
class QueryEntryTest : public ::testing::Test {
 protected:
  // The period is dereferenced unchecked, so the literal must remain a valid interval.
  QueryResult run(const std::string& text) {
    auto period = models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z");
    return evaluate_query(text, *period, store_);
  }

  zv::testing::LogCapture log_{"[%n] [%l] %v", std::nullopt};
  // Queries here never reach the store: a handle whose worker is gone will do.
  datastore::Datastore store_{datastore::make_channel<datastore::RequestMessage>().first};
};

TEST_F(QueryEntryTest, SyntaxErrorLogsOneWarningAndRunsNothing) {
  auto result = run("print(\"before\");\nRETURN = ;");
  ASSERT_FALSE(result.has_value());
  const std::string text =
      "(Some((Semi, Span { lo: 26, hi: 27, line: 2 })), \"expected `Bool`, `Ident`, `LBrace`, "
      "`LBracket`, `LParen`, `Number`, or `String`\")";
  EXPECT_EQ(result.error(), QueryError::parsing_error(text));
  // The print before the faulty line never ran.
  EXPECT_EQ(log_.text(), "[zv_query] [warning] ParsingError: " + text + "\n");
}

TEST_F(QueryEntryTest, UnfinishedTextFailsAtEndOfInput) {
  auto result = run("RETURN = [1, 2");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, QueryError::Kind::ParsingError);
  // Only the start is compared: None shows that the input ran out, while the list of expected
  // tokens depends on the parser's state.
  EXPECT_TRUE(result.error().detail.starts_with("(None, \"expected ")) << result.error().detail;
}

TEST_F(QueryEntryTest, EmptyProgramsAndPrint) {
  // All four texts parse, yet none assigns RETURN: nothing, comments, another variable, and bare
  // semicolons.
  for (const char* text : {"", "# note\n# more", "x = 1;", ";;"}) {
    auto result = run(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().text(), "EmptyQuery") << text;
  }
  EXPECT_EQ(log_.text(), "");

  auto printed = run("RETURN = print(1, \"a b\", [true]);");
  ASSERT_TRUE(printed.has_value());
  // print yields None, which still counts as a value for RETURN, so the result is not EmptyQuery.
  EXPECT_TRUE(printed->is<None>());
  EXPECT_EQ(log_.text(),
            "[zv_query::functions::qfunctions] [info] Number(1)\n"
            "[zv_query::functions::qfunctions] [info] String(a b)\n"
            "[zv_query::functions::qfunctions] [info] List([Bool(true)])\n");
}

TEST_F(QueryEntryTest, TextAfterACharacterThatBeginsNoTokenIsIgnored) {
  // The words after @ would be a syntax error if they reached the parser; a result of 1 shows that
  // the token stream ended there.
  auto result = run("RETURN = 1; @ anything at all");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(to_string(*result), "Number(1)");
}

}  // namespace
}  // namespace zv::query
