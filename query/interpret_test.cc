/*
 * Runs small query programs from source text to printed outcome and compares that text with the
 * expected one, so values and errors are checked in the same way. Many tests are tables of cases
 * fed to the fixture's run(), while others build long programs in loops to go past the limits on
 * expression nesting, value depth and memory. The memory tests pass in their own QueryMemory,
 * drawn from a small MemoryAccount, and check afterwards what the account still has taken. The
 * rule for equality is also tested directly, without a program around it.
 */
#include "query/interpret.h"

#include <gtest/gtest.h>

#include <string>

#include "datastore/datastore.h"
#include "models/timeinterval.h"
#include "query/lexer.h"
#include "query/parser.h"
#include "query/query.h"

namespace zv::query {
namespace {

// The period is one UTC day. Queries see it as TIMEINTERVAL, printed with +00:00 where the literal
// has Z. The parse result is dereferenced unchecked, so the literal must stay a valid interval.
models::TimeInterval day() {
  return *models::time_interval_parse("2024-01-01T00:00:00Z/2024-01-02T00:00:00Z");
}

// The text form of a result or of its error, so that cases can state either.
std::string outcome(const QueryResult& result) {
  return result ? to_string(*result) : result.error().text();
}

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own in-memory
// store, while the cases inside one test share it. No test creates a bucket, and the
// BucketNotFound case relies on that.
class InterpretTest : public ::testing::Test {
 protected:
  std::string run(const std::string& text) { return outcome(evaluate_query(text, day(), store_)); }

  datastore::Datastore store_ =
      datastore::Datastore::open_with_method(datastore::DatastoreMethod::Memory(), false).value();
};

// Both members point at string literals. EXPECT_EQ still compares contents, because the other side
// is a std::string.
struct Case {
  const char* query;
  const char* outcome;
};

// Operators group from the left with no precedence among them: 1 + 2 * 3 is (1 + 2) * 3 = 9, and
// 10 - 2 - 3 is 8 - 3 = 5. An assignment yields None, so in "return RETURN = 1;" the inner one
// stores 1 and the outer one then overwrites it with None. Blocks have no scope of their own,
// which is why x is 6 after the if.
TEST_F(InterpretTest, StatementsAndReturn) {
  const Case cases[] = {
      {"RETURN = 1;", "Number(1)"},
      {"x = 1;", "EmptyQuery"},
      {"", "EmptyQuery"},
      {"# only a comment\n", "EmptyQuery"},
      {"return 1; return 2;", "Number(2)"},
      {"return 1; RETURN = 3;", "Number(3)"},
      {"return RETURN = 1;", "None()"},
      {"x = 5; if true { x = 6; } RETURN = x;", "Number(6)"},
      {"RETURN = TIMEINTERVAL;", "String(2024-01-01T00:00:00+00:00/2024-01-02T00:00:00+00:00)"},
      {"RETURN = print;", "Function(print)"},
      {"RETURN = print(1);", "None()"},
      {"RETURN = {\"a\": [1, \"b\"]};", "Dict({\"a\": List([Number(1), String(b)])})"},
      {"RETURN = 1 + 2 * 3;", "Number(9)"},
      {"RETURN = 10 - 2 - 3;", "Number(5)"},
  };
  // EXPECT_EQ does not stop the loop, so one failing case hides no other, and the streamed query
  // tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
}

// The remainder follows the sign of the left operand, so -5 % 3 is -2, and a zero divisor gives
// NaN for % but an error for /. The product 0 * (0 - 1) is negative zero, which compares equal to
// 0.0 and so is refused as a divisor too. For "a" / 0 the operand types are checked before the
// divisor, hence InvalidType.
TEST_F(InterpretTest, Operators) {
  const Case cases[] = {
      {"RETURN = \"ab\" + \"cd\";", "String(abcd)"},
      {"RETURN = [1] + [2, 3];", "List([Number(1), Number(2), Number(3)])"},
      {"RETURN = 7 / 2;", "Number(3.5)"},
      {"RETURN = 5 % 3;", "Number(2)"},
      {"RETURN = (0 - 5) % 3;", "Number(-2)"},
      {"RETURN = 5.5 % 2;", "Number(1.5)"},
      {"RETURN = 5 % 0;", "Number(NaN)"},
      {"RETURN = 1 / 0;", "MathError(\"Tried to divide by zero!\")"},
      {"RETURN = 1 / (0 * (0 - 1));", "MathError(\"Tried to divide by zero!\")"},
      {"RETURN = 1 + \"a\";",
       "InvalidType(\"Cannot use + on something that is not a number with a number!\")"},
      {"RETURN = [1] + 2;",
       "InvalidType(\"Cannot use + on something that is not a list with a list!\")"},
      {"RETURN = true + 1;",
       "InvalidType(\"Cannot use + on something that is not a number, list or string!\")"},
      {"RETURN = \"a\" - 1;", "InvalidType(\"Cannot sub something that is not a number!\")"},
      {"RETURN = \"a\" / 0;", "InvalidType(\"Cannot divide something that is not a number!\")"},
      {"RETURN = 1 * [];", "InvalidType(\"Cannot multiply something that is not a number!\")"},
      {"RETURN = {} % 1;", "InvalidType(\"Cannot modulo something that is not a number!\")"},
      // A failing right operand is reported before the kind mismatch.
      {"RETURN = true + nope;", "VariableNotDefined(\"nope\")"},
      {"RETURN = 1 == \"1\";",
       "InvalidType(\"Cannot compare values of different types Number(1) and String(1)\")"},
      {"RETURN = [1, \"a\"] == [1, 2];", "Bool(false)"},
      {"RETURN = {\"a\": 1, \"b\": 2} == {\"b\": 2, \"a\": 1};", "Bool(true)"},
      {"RETURN = print == print;",
       "InvalidType(\"Cannot compare values of different types Function(print) and "
       "Function(print)\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
}

// The call print(1) stands in for a None value, which this list has no literal for. Each side of
// == is evaluated separately, so equality must come from the contents. Functions are left out
// because comparing them is an error.
TEST_F(InterpretTest, SameKindsAlwaysCompare) {
  const char* values[] = {"print(1)", "true", "2", "\"s\"", "[1]", "{\"a\": 1}"};
  for (const char* v : values) {
    std::string query = std::string("RETURN = ") + v + " == " + v + ";";
    EXPECT_EQ(run(query), "Bool(true)") << query;
  }
}

// A condition is compared with Bool(true), so a number is an error instead of counting as true.
// Branches after the first match are not evaluated, so the undefined name in the later elif goes
// unnoticed.
TEST_F(InterpretTest, Conditions) {
  const Case cases[] = {
      {"if 1 { RETURN = 1; }",
       "InvalidType(\"Cannot compare values of different types Number(1) and Bool(true)\")"},
      {"if false { RETURN = 1; } else { RETURN = 2; }", "Number(2)"},
      {"if false { RETURN = 1; } elif true { RETURN = 2; } elif nope { RETURN = 3; }", "Number(2)"},
      {"if false { } elif false { } else { RETURN = 3; }", "Number(3)"},
      {"if 1 == 1 { RETURN = \"yes\"; }", "String(yes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
}

// Built-ins are ordinary variables: they can be given a second name or be overwritten, after which
// calling them fails as it does for any value that is not a function. The sum in contains([1, 2],
// 1 + 1) is not a plain argument, so that call must evaluate its arguments into a list, while
// contains(x, 1) has only plain ones.
TEST_F(InterpretTest, NamesAndCalls) {
  const Case cases[] = {
      {"RETURN = undefined_name;", "VariableNotDefined(\"undefined_name\")"},
      {"undefined_fn(1);", "VariableNotDefined(\"undefined_fn\")"},
      {"x = 1; x(2);", "InvalidType(\"x\")"},
      {"x = 1; x(undefined_name);", "VariableNotDefined(\"undefined_name\")"},
      {"print = 1; print(1);", "InvalidType(\"print\")"},
      {"print(undefined_name);", "VariableNotDefined(\"undefined_name\")"},
      {"sort_by_duration(undefined_name);", "VariableNotDefined(\"undefined_name\")"},
      // Arguments are evaluated before an absent name is reported.
      {"undefined_fn(1 / 0);", "MathError(\"Tried to divide by zero!\")"},
      {"f = print; RETURN = f(1);", "None()"},
      {"f = sort_by_duration; RETURN = f([]);", "List([])"},
      {"sort_by_duration = 1; sort_by_duration([]);", "InvalidType(\"sort_by_duration\")"},
      {"x = [1]; RETURN = contains(x, 1);", "Bool(true)"},
      {"RETURN = contains([1, 2], 1 + 1);", "Bool(true)"},
      {"RETURN = 1 + 1; RETURN = RETURN + RETURN;", "Number(4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
}

// A moved-out variable is left holding None, so a wrong move would show up in the result. In a = a
// + a the name is read twice and both reads must copy. RETURN must survive x = RETURN because it
// is read once more when the program ends.
TEST_F(InterpretTest, ValuesHandedOverStayWhereTheyAreRead) {
  // Reads that take a value over instead of copying it must leave every result as copies would.
  const Case cases[] = {
      {"a = [1]; b = a; a = a + [2]; RETURN = [a, b];",
       "List([List([Number(1), Number(2)]), List([Number(1)])])"},
      {"a = [1]; a = a + a; RETURN = a;", "List([Number(1), Number(1)])"},
      {"a = \"x\"; a = contains([a], a); RETURN = a;", "Bool(true)"},
      {"a = [1]; b = a; RETURN = [a, b];", "List([List([Number(1)]), List([Number(1)])])"},
      {"a = [1]; b = a; a = [2]; RETURN = b;", "List([Number(1)])"},
      {"a = 1; if true { b = a; } RETURN = [b, a];", "List([Number(1), Number(1)])"},
      {"a = 1; if true { b = a; a = 2; } RETURN = b;", "Number(1)"},
      {"RETURN = [1]; x = RETURN;", "List([Number(1)])"},
      {"RETURN = [1]; RETURN = RETURN + [2];", "List([Number(1), Number(2)])"},
      {"f = print; RETURN = f(1);", "None()"},
      {"print = print; RETURN = print(1);", "None()"},
      {"t = TIMEINTERVAL; query_bucket(\"nope\");",
       "BucketNotFound(\"Failed to find bucket 'nope'\")"},
      {"x = [1]; y = contains(x, 1); RETURN = [x, y];", "List([List([Number(1)]), Bool(true)])"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.query), c.outcome) << c.query;
}

TEST_F(InterpretTest, SyntaxErrorEvaluatesNothing) {
  std::string result = run("print(1);\nRETURN = ;");
  EXPECT_TRUE(result.starts_with("ParsingError(\"(Some((Semi, Span { lo: 19, hi: 20, line: 2 }))"))
      << result;
}

TEST_F(InterpretTest, DeepNestingFailsCleanly) {
  std::string deep = "RETURN = " + std::string(5000, '[') + std::string(5000, ']') + ";";
  EXPECT_EQ(run(deep), "InvalidType(\"Query is nested too deeply: more than 500 levels\")");

  // The assignment takes one level and the 450 brackets one each, which makes 451 and stays under
  // the limit of 500.
  std::string nested = "RETURN = " + std::string(450, '[') + std::string(450, ']') + ";";
  EXPECT_TRUE(run(nested).starts_with("List([List(["));

  // Long operator chains are not nesting.
  std::string sum = "RETURN = 0";
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  EXPECT_EQ(run(sum + ";"), "Number(20000)");

  // A long chain of list appends grows one list: each append costs its own items only.
  std::string appends = "x = []";
  for (int i = 0; i < 100000; ++i) appends += " + [1]";
  EXPECT_EQ(run(appends + "; RETURN = sum_durations(x);"),
            "InvalidFunctionParameters(\"Expected function parameter of type List of Events, list "
            "contains Number(1)\")");
  EXPECT_EQ(run(appends + "; RETURN = contains(x, 2);"), "Bool(false)");

  // Values built up through variables are bounded as well.
  std::string grow = "x = [];";
  // Every statement here is shallow, so only the depth of the value can fail. The empty list has
  // depth 1 and each wrap adds 1, so the 500th wrap would give 501 and is refused.
  for (int i = 0; i < 600; ++i) grow += "x = [x];";
  EXPECT_EQ(run(grow + "RETURN = 1;"),
            "InvalidType(\"Value is nested too deeply: more than 500 levels\")");

  // Calls and if blocks nest too.
  const std::string too_deep = "InvalidType(\"Query is nested too deeply: more than 500 levels\")";
  // A call uses two levels, one for itself and one for its argument list, so the limit is met
  // after about 250 nested calls. An if block uses one.
  std::string calls = "RETURN = ";
  for (int i = 0; i < 5000; ++i) calls += "print(";
  EXPECT_EQ(run(calls + std::string(5000, ')') + ";"), too_deep);
  std::string blocks;
  for (int i = 0; i < 5000; ++i) blocks += "if true { ";
  EXPECT_EQ(run(blocks + "RETURN = 1;" + std::string(5000, '}')), too_deep);
}

TEST_F(InterpretTest, ValueAtTheDepthLimitIsAnArgumentLikeAnyOther) {
  // A call's argument list is not a value of the query: a value as deep as values may be reaches
  // the function, which gives its own answer.
  std::string grow = "x = [];";
  // 499 wraps around a list of depth 1 give exactly 500, the deepest value allowed. One more pair
  // of brackets, as in the last check, goes over.
  for (int i = 1; i < 500; ++i) grow += "x = [x];";
  EXPECT_EQ(run(grow + "RETURN = contains(x, 1);"), "Bool(false)");
  EXPECT_TRUE(run(grow + "RETURN = query_bucket(x);")
                  .starts_with("InvalidFunctionParameters(\"Expected function parameter of type "
                               "String, list contains List([List(["));
  EXPECT_EQ(run(grow + "RETURN = [x];"),
            "InvalidType(\"Value is nested too deeply: more than 500 levels\")");
}

// A program whose values outgrow the budget ends, wherever they grow: one value doubled, one
// expression of many joins, many variables, the results of built-ins.
TEST_F(InterpretTest, ValuesPastTheMemoryBudgetEndTheQuery) {
  const std::string over = over_memory_budget().text();
  MemoryAccount account(1 << 20);
  // Each program gets its own QueryMemory on the shared account. The outcome is turned into text
  // before that memory goes out of scope, so the account can be back at zero at the end of the
  // test.
  auto run_within = [&](const std::string& text) {
    QueryMemory memory(account);
    return outcome(evaluate_query(text, day(), store_, memory));
  };
  std::string doubling = "a = [1];";
  for (int i = 0; i < 30; ++i) doubling += " a = a + a;";
  EXPECT_EQ(run_within(doubling + " RETURN = a;"), over);
  // The list would reach 8 * 20001 = 160008 items within a single expression, so the growth has to
  // be caught before anything is assigned to b.
  std::string chain = "a = [1, 2, 3, 4, 5, 6, 7, 8]; b = a";
  for (int i = 0; i < 20000; ++i) chain += " + a";
  EXPECT_EQ(run_within(chain + "; RETURN = 1;"), over);
  // No single value is large here: 2000 copies of 1000 characters pass the 1 MiB budget only when
  // added up over the variables.
  std::string text = "s = \"" + std::string(1000, 'x') + "\";";
  for (int i = 0; i < 2000; ++i) text += " v" + std::to_string(i) + " = s;";
  EXPECT_EQ(run_within(text + " RETURN = 1;"), over);
  // A small program must still succeed, so that the checks around it cannot pass merely because
  // everything is refused.
  EXPECT_EQ(run_within("a = [1]; a = a + a; RETURN = sum_durations([]);"), "Number(0)");
  std::string joins = "s = \"" + std::string(1000, 'x') + "\";";
  for (int i = 0; i < 12; ++i) joins += " s = s + s;";
  EXPECT_EQ(run_within(joins + " RETURN = 1;"), over);
  EXPECT_EQ(run_within("a = [[1, 2], {\"k\": \"v\"}]; b = a + a; RETURN = b + [a];"),
            "List([List([Number(1), Number(2)]), Dict({\"k\": String(v)}), List([Number(1), "
            "Number(2)]), Dict({\"k\": String(v)}), List([List([Number(1), Number(2)]), "
            "Dict({\"k\": String(v)})])])");
  // Whatever ended how, everything went back.
  EXPECT_EQ(account.taken(), 0u);
}

// The budget is one for the process: what other queries hold is not there for this one, and a
// request keeps its answers' bytes until it ends.
TEST_F(InterpretTest, QueriesRunningAtOnceShareTheBudget) {
  const std::string over = over_memory_budget().text();
  MemoryAccount account(1 << 20);
  std::string doubling = "a = [1];";
  for (int i = 0; i < 10; ++i) doubling += " a = a + a;";  // 1024 items, about 100 KB
  doubling += " RETURN = a;";
  {
    QueryMemory other(account);
    // This leaves 50 KiB of the account free, less than the roughly 100 KB the doubled list needs.
    ASSERT_TRUE(other.take(account.limit() - (50 << 10)));
    QueryMemory memory(account);
    EXPECT_EQ(outcome(evaluate_query(doubling, day(), store_, memory)), over);
    EXPECT_EQ(memory.held(), 0u);
  }
  EXPECT_EQ(account.taken(), 0u);
  QueryMemory request(account);
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    // The answer itself is dropped at once, but its bytes stay charged to request, so each round
    // finds less room than the one before.
    if (!evaluate_query(doubling, day(), store_, request)) break;
    ++answered;
  }
  EXPECT_GT(answered, 2);
  EXPECT_LT(answered, 20) << "the answers of earlier periods did not count";
  // The run that failed gave back what it took, so all that the account still counts is the kept
  // answers.
  EXPECT_EQ(account.taken(), request.held());
}

TEST_F(InterpretTest, EveryPeriodStartsFresh) {
  // A program run twice sees none of the first run's variables.
  const std::string text =
      "if contains(query_bucket_names(), \"none\") { } RETURN = seen; seen = 1;";
  EXPECT_EQ(run(text), "VariableNotDefined(\"seen\")");
  EXPECT_EQ(run(text), "VariableNotDefined(\"seen\")");
}

TEST(CompareEqual, KindsMustMatch) {
  EXPECT_EQ(to_string(*compare_equal(DataType(), DataType())), "Bool(true)");
  auto mismatch = compare_equal(DataType(1.0), DataType("1"));
  // ASSERT stops the test here, since calling error() on a result that holds a value would be
  // undefined behaviour.
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, QueryError::Kind::InvalidType);
}

}  // namespace
}  // namespace zv::query
