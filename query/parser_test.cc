/*
 * Fixes what the parser returns: the shape of the tree, the span of its nodes, and the exact error
 * for a refused token. Trees are compared as text through `dump`, and spans as a flat list from
 * `collect_spans`. Error cases name their expected-token list through the constants at the top,
 * which stand for parser states and not for single inputs. The last test goes far deeper than the
 * recursive helpers are meant for, so it looks only at statement counts and the error.
 */
#include "query/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/ast.h"
#include "query/lexer.h"
#include "query/syntax_error.h"

namespace zv::query {
namespace {

// Names are in alphabetical order, with end of file last. A list holds the tokens its state acts
// on, which can be more than the context allows. In "x; }" the brace is accepted after the
// semicolon, which closes the statement, and is refused in the state reached next, so the error
// shows this list and not `kAfterSemi`.
constexpr const char* kTopLevel =
    "expected `Bool`, `Ident`, `If`, `LBrace`, `LBracket`, `LParen`, `Number`, `Return`, `Semi`, "
    "`String`, or end of file";
// Lacks end of file, so an unclosed block is an error at the end of the input. `RBrace` takes its
// place.
constexpr const char* kInBlock =
    "expected `Bool`, `Ident`, `If`, `LBrace`, `LBracket`, `LParen`, `Number`, `RBrace`, "
    "`Return`, `Semi`, or `String`";
// Names both `RBrace` and end of file, because one state serves statements inside and outside a
// block. It also applies after a finished if/else, where a second `else` is refused.
constexpr const char* kAfterSemi =
    "expected `Bool`, `Ident`, `If`, `LBrace`, `LBracket`, `LParen`, `Number`, `RBrace`, "
    "`Return`, `Semi`, `String`, or end of file";
constexpr const char* kAfterIfBlock =
    "expected `Bool`, `Else`, `ElseIf`, `Ident`, `If`, `LBrace`, `LBracket`, `LParen`, `Number`, "
    "`RBrace`, `Return`, `Semi`, `String`, or end of file";
// An identifier at the start of a statement, or right after `return`, may still become an
// assignment or a call, hence `Assign` and `LParen`.
constexpr const char* kAfterStatementIdent =
    "expected `Assign`, `Equals`, `LParen`, `Minus`, `Percent`, `Plus`, `Semi`, `Slash`, or "
    "`Star`";
// `Minus` is missing: an operand cannot start with a sign, so there are no negative literals in
// the grammar.
constexpr const char* kOperand =
    "expected `Bool`, `Ident`, `LBrace`, `LBracket`, `LParen`, `Number`, or `String`";
// Keys must be string tokens; {k: 1} is refused at the identifier.
constexpr const char* kDictOpen = "expected `RBrace` or `String`";
constexpr const char* kListOpen =
    "expected `Bool`, `Ident`, `LBrace`, `LBracket`, `LParen`, `Number`, `RBracket`, or "
    "`String`";
constexpr const char* kCallOpen =
    "expected `Bool`, `Ident`, `LBrace`, `LBracket`, `LParen`, `Number`, `RParen`, or `String`";
// Also used after a closing parenthesis, bracket or brace of a value. `LParen` is not in it, so
// the result of a call or a group cannot be called: both f(1)(2) and (f)(1) fail at the second
// parenthesis.
constexpr const char* kAfterLiteral =
    "expected `Comma`, `Equals`, `LBrace`, `Minus`, `Percent`, `Plus`, `RBrace`, `RBracket`, "
    "`RParen`, `Semi`, `Slash`, or `Star`";
// Differs from `kAfterLiteral` by `LParen`, since a name can be called. `Assign` is absent, so a =
// b = 1 stops at its second sign.
constexpr const char* kAfterIdent =
    "expected `Comma`, `Equals`, `LBrace`, `LParen`, `Minus`, `Percent`, `Plus`, `RBrace`, "
    "`RBracket`, `RParen`, `Semi`, `Slash`, or `Star`";
// Reached when the token after a literal was acceptable in general but not here. In "1 )" the
// parenthesis first completes the literal as an expression, and then has no action in a statement.
constexpr const char* kAfterStatementExpr =
    "expected `Equals`, `Minus`, `Percent`, `Plus`, `Semi`, `Slash`, or `Star`";
constexpr const char* kAfterCondition =
    "expected `Equals`, `LBrace`, `Minus`, `Percent`, `Plus`, `Slash`, or `Star`";
constexpr const char* kInGroup =
    "expected `Equals`, `Minus`, `Percent`, `Plus`, `RParen`, `Slash`, or `Star`";
// List items and call arguments share this state, so both closers are named whichever bracket was
// opened. The wrong one is caught a step later, by the two lists below.
constexpr const char* kAfterItem =
    "expected `Comma`, `Equals`, `Minus`, `Percent`, `Plus`, `RBracket`, `RParen`, `Slash`, or "
    "`Star`";
constexpr const char* kListItems = "expected `Comma` or `RBracket`";
constexpr const char* kCallItems = "expected `Comma` or `RParen`";
constexpr const char* kAfterDictValue =
    "expected `Comma`, `Equals`, `Minus`, `Percent`, `Plus`, `RBrace`, `Slash`, or `Star`";
constexpr const char* kAfterDictKey = "expected `Colon`";
// No `RBrace` here: a trailing comma is refused in dicts, as it is in lists and calls.
constexpr const char* kAfterDictComma = "expected `String`";
// After `else` a block must follow; a further condition is written with `elif`.
constexpr const char* kAfterElse = "expected `LBrace`";

std::expected<Program, SyntaxError> parse_text(const std::string& text) {
  return parse(Lexer(text));
}

// A compact structural form of a node, for comparing trees.
std::string dump(const Node& node);

// An empty `out` marks the first item. This works because `dump` gives at least one character for
// a node. No statements give an empty string, which is what the empty programs in the tree table
// expect.
std::string dump_list(const std::vector<NodePtr>& nodes) {
  std::string out;
  for (const NodePtr& n : nodes) {
    if (!out.empty()) out += ", ";
    out += dump(*n);
  }
  return out;
}

// Recurses once per level, so it suits small trees only. A new node kind needs its own branch
// here, as the lambda has no return after the last one.
std::string dump(const Node& node) {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        auto bin = [](const char* name, const auto& b) {
          return std::string(name) + "(" + dump(*b.left) + ", " + dump(*b.right) + ")";
        };
        if constexpr (std::is_same_v<K, Node::Add>) return bin("Add", k);
        if constexpr (std::is_same_v<K, Node::Subtract>) return bin("Subtract", k);
        if constexpr (std::is_same_v<K, Node::Multiply>) return bin("Multiply", k);
        if constexpr (std::is_same_v<K, Node::Divide>) return bin("Divide", k);
        if constexpr (std::is_same_v<K, Node::Modulo>) return bin("Modulo", k);
        if constexpr (std::is_same_v<K, Node::Equality>) return bin("Equality", k);
        if constexpr (std::is_same_v<K, Node::Variable>) return "Variable(" + k.name + ")";
        if constexpr (std::is_same_v<K, Node::Assignment>)
          return "Assignment(" + k.name + ", " + dump(*k.value) + ")";
        // The arguments are a single List node, so a call without arguments prints as Call(f, []).
        if constexpr (std::is_same_v<K, Node::Call>)
          return "Call(" + k.name + ", " + dump(*k.arguments) + ")";
        // An else block has no form of its own: it is a last branch whose condition is the literal
        // true.
        if constexpr (std::is_same_v<K, Node::If>) {
          std::string out = "If(";
          for (std::size_t i = 0; i < k.branches.size(); ++i) {
            if (i > 0) out += ", ";
            out += dump(*k.branches[i].condition) + " {" + dump_list(k.branches[i].body) + "}";
          }
          return out + ")";
        }
        if constexpr (std::is_same_v<K, Node::Return>) return "Return(" + dump(*k.value) + ")";
        if constexpr (std::is_same_v<K, Node::Bool>) return k.value ? "true" : "false";
        if constexpr (std::is_same_v<K, Node::Number>) return number_debug_text(k.value);
        if constexpr (std::is_same_v<K, Node::String>) return "\"" + k.value + "\"";
        if constexpr (std::is_same_v<K, Node::List>) return "[" + dump_list(k.items) + "]";
        // Entries are sorted as text, so the result does not depend on the order in which the map
        // is walked.
        if constexpr (std::is_same_v<K, Node::Dict>) {
          std::vector<std::string> entries;
          for (const auto& [key, value] : k.entries) entries.push_back(key + ": " + dump(*value));
          std::sort(entries.begin(), entries.end());
          std::string out = "{";
          for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ", " : "") + entries[i];
          return out + "}";
        }
      },
      node.kind);
}

// A parse failure becomes text as well, so a tree case that should parse fails with the parser's
// own message in the comparison.
std::string dump_program(const std::string& text) {
  auto program = parse_text(text);
  if (!program) return "error " + program.error().text();
  return dump_list(program->statements);
}

// When `at_end` is set, the two `found` fields are not looked at and stay empty.
struct ErrorCase {
  std::string text;
  std::string expected;
  bool at_end;  // found None
  std::string found_token;
  // Start offset, end offset (exclusive) and line, counted from 1. In "1 == ==" the second sign is
  // {5, 7, 1}.
  Span found_span;
};

// One case for every message the parser can produce, in the situations where each arises.
TEST(ParserErrors, EveryMessageRow) {
  // Cases follow the order of the constants above. Two kinds of input end early: in "a != b;" the
  // tokens stop at the exclamation mark, so the parser sees the end right after `a`; in "RETURN =
  // 1" the semicolon is missing, and end of file is not accepted after a literal.
  const std::vector<ErrorCase> cases = {
      {"}", kTopLevel, false, "RBrace", {0, 1, 1}},
      {"elif", kTopLevel, false, "ElseIf", {0, 4, 1}},
      {"x; }", kTopLevel, false, "RBrace", {3, 4, 1}},
      {"if a { x; } }", kTopLevel, false, "RBrace", {12, 13, 1}},
      {"if a { )", kInBlock, false, "RParen", {7, 8, 1}},
      {"if a {} else { ,", kInBlock, false, "Comma", {15, 16, 1}},
      {"if a { x;", kInBlock, true, "", {}},
      {"if a { if b { } ", kInBlock, true, "", {}},
      {"x; )", kAfterSemi, false, "RParen", {3, 4, 1}},
      {";)", kAfterSemi, false, "RParen", {1, 2, 1}},
      {"if a {} else {} )", kAfterSemi, false, "RParen", {16, 17, 1}},
      {"if a {} else {} else {}", kAfterSemi, false, "Else", {16, 20, 1}},
      {"if a {} )", kAfterIfBlock, false, "RParen", {8, 9, 1}},
      {"if a {} elif b {} :", kAfterIfBlock, false, "Colon", {18, 19, 1}},
      {"x )", kAfterStatementIdent, false, "RParen", {2, 3, 1}},
      {"return x ]", kAfterStatementIdent, false, "RBracket", {9, 10, 1}},
      {"if a { x }", kAfterStatementIdent, false, "RBrace", {9, 10, 1}},
      {"x", kAfterStatementIdent, true, "", {}},
      {"a != b;", kAfterStatementIdent, true, "", {}},
      {"if )", kOperand, false, "RParen", {3, 4, 1}},
      {"if a {} elif ;", kOperand, false, "Semi", {13, 14, 1}},
      {"return ;", kOperand, false, "Semi", {7, 8, 1}},
      {"x = ;", kOperand, false, "Semi", {4, 5, 1}},
      {"( )", kOperand, false, "RParen", {2, 3, 1}},
      {"1 + ]", kOperand, false, "RBracket", {4, 5, 1}},
      {"1 == ==", kOperand, false, "Equals", {5, 7, 1}},
      {"{\"a\": }", kOperand, false, "RBrace", {6, 7, 1}},
      {"[1, 2,]", kOperand, false, "RBracket", {6, 7, 1}},
      {"f(1, )", kOperand, false, "RParen", {5, 6, 1}},
      {"{ )", kDictOpen, false, "RParen", {2, 3, 1}},
      {"x = {k: 1};", kDictOpen, false, "Ident(\"k\")", {5, 6, 1}},
      {"[ ;", kListOpen, false, "Semi", {2, 3, 1}},
      {"f( ;", kCallOpen, false, "Semi", {3, 4, 1}},
      {"x = 1 2;", kAfterLiteral, false, "Number(2.0)", {6, 7, 1}},
      {"RETURN = 1", kAfterLiteral, true, "", {}},
      {"f(1)(2);", kAfterLiteral, false, "LParen", {4, 5, 1}},
      {"(f)(1);", kAfterLiteral, false, "LParen", {3, 4, 1}},
      {"[] x", kAfterLiteral, false, "Ident(\"x\")", {3, 4, 1}},
      {"x = {} true", kAfterLiteral, false, "Bool(true)", {7, 11, 1}},
      {"x = \"s\" if", kAfterLiteral, false, "If", {8, 10, 1}},
      {"x = y 2", kAfterIdent, false, "Number(2.0)", {6, 7, 1}},
      {"RETURN = x", kAfterIdent, true, "", {}},
      {"a = b = 1;", kAfterIdent, false, "Assign", {6, 7, 1}},
      {"if x = 1 { }", kAfterIdent, false, "Assign", {5, 6, 1}},
      {"1 )", kAfterStatementExpr, false, "RParen", {2, 3, 1}},
      {"x = 1 ,", kAfterStatementExpr, false, "Comma", {6, 7, 1}},
      {"if a { x = 1 }", kAfterStatementExpr, false, "RBrace", {13, 14, 1}},
      {"return 1 {", kAfterStatementExpr, false, "LBrace", {9, 10, 1}},
      {"if a ;", kAfterCondition, false, "Semi", {5, 6, 1}},
      {"if a {} elif 1 ]", kAfterCondition, false, "RBracket", {15, 16, 1}},
      {"(1 ;", kInGroup, false, "Semi", {3, 4, 1}},
      {"(a }", kInGroup, false, "RBrace", {3, 4, 1}},
      {"[1 ;", kAfterItem, false, "Semi", {3, 4, 1}},
      {"f(1 {", kAfterItem, false, "LBrace", {4, 5, 1}},
      {"[1)", kListItems, false, "RParen", {2, 3, 1}},
      {"f(1]", kCallItems, false, "RBracket", {3, 4, 1}},
      {"{\"a\": 1 ;", kAfterDictValue, false, "Semi", {8, 9, 1}},
      {"{\"a\": 1 )", kAfterDictValue, false, "RParen", {8, 9, 1}},
      {"{\"a\" ;", kAfterDictKey, false, "Semi", {5, 6, 1}},
      {"{\"a\": 1, }", kAfterDictComma, false, "RBrace", {9, 10, 1}},
      {"if a {} else ;", kAfterElse, false, "Semi", {13, 14, 1}},
      {"if a {} else", kAfterElse, true, "", {}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse_text(c.text);
    ASSERT_FALSE(result.has_value());
    const SyntaxError& error = result.error();
    EXPECT_EQ(error.expected, c.expected);
    if (c.at_end) {
      EXPECT_FALSE(error.found.has_value());
    } else {
      // Must stop the test on failure, since the next lines read through the optional.
      ASSERT_TRUE(error.found.has_value());
      EXPECT_EQ(token_to_string(error.found->first), c.found_token);
      EXPECT_EQ(error.found->second, c.found_span);
    }
  }
}

TEST(ParserErrors, TextForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x = 1 2;", std::string("(Some((Number(2.0), Span { lo: 6, hi: 7, line: 1 })), \"") +
                       kAfterLiteral + "\")"},
      {"RETURN = 1", std::string("(None, \"") + kAfterLiteral + "\")"},
      {R"(x = 1 "q\"\\";)",
       std::string(R"((Some((String("q\"\\\\"), Span { lo: 6, hi: 13, line: 1 })), ")") +
           kAfterLiteral + "\")"},
      {"x = 1 0.00001;", std::string("(Some((Number(1e-5), Span { lo: 6, hi: 13, line: 1 })), \"") +
                             kAfterLiteral + "\")"},
      {"x = 1\n\n  true", std::string("(Some((Bool(true), Span { lo: 9, hi: 13, line: 3 })), \"") +
                              kAfterLiteral + "\")"},
      {"x = 1 elsewhere",
       std::string(R"((Some((Ident("elsewhere"), Span { lo: 6, hi: 15, line: 1 })), ")") +
           kAfterLiteral + "\")"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto result = parse_text(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), want);
  }
}

TEST(ParserErrors, LineAndOffsetsOnLaterLine) {
  // The first two lines take 7 characters each with their newlines, so the parenthesis is at 14 +
  // 4 = 18.
  auto result = parse_text("a = 1;\nb = 2;\nc = ) ;");
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().found.has_value());
  EXPECT_EQ(result.error().found->second, (Span{18, 19, 3}));
  EXPECT_EQ(result.error().expected, kOperand);
}

TEST(Parser, Trees) {
  // Infix operators share one precedence level and group to the left: 1 + 2 * 3 is (1 + 2) * 3,
  // and a == b + c adds c to the result of the comparison. Parentheses change the grouping but
  // leave no node. Stray semicolons add no statement, an if needs none after its block, and for a
  // repeated dict key the last value stays. A character that starts no token, like the question
  // mark, ends the program there.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"  # only a comment\n\t;; ;\n", ""},
      {";;RETURN = 1;;", "Assignment(RETURN, 1.0)"},
      {"x;", "Variable(x)"},
      {"1 + 2 * 3;", "Multiply(Add(1.0, 2.0), 3.0)"},
      {"(1 + 2) * 3;", "Multiply(Add(1.0, 2.0), 3.0)"},
      {"10 - 2 - 3;", "Subtract(Subtract(10.0, 2.0), 3.0)"},
      {"a == b + c;", "Add(Equality(Variable(a), Variable(b)), Variable(c))"},
      {"a / b % c;", "Modulo(Divide(Variable(a), Variable(b)), Variable(c))"},
      {"1 + (2 * 3);", "Add(1.0, Multiply(2.0, 3.0))"},
      {"return a = 1;", "Return(Assignment(a, 1.0))"},
      {"return RETURN = 1;", "Return(Assignment(RETURN, 1.0))"},
      {"return f(x);", "Return(Call(f, [Variable(x)]))"},
      {"f();", "Call(f, [])"},
      {"f(1, g(2));", "Call(f, [1.0, Call(g, [2.0])])"},
      {"x = [1, \"a\", true, [], {}];", "Assignment(x, [1.0, \"a\", true, [], {}])"},
      {"{\"a\": 1, \"a\": 2};", "{a: 2.0}"},
      {"{\"k\": [1], \"j\": {\"x\": False}};", "{j: {x: false}, k: [1.0]}"},
      {"if a { } else { b; }", "If(Variable(a) {}, true {Variable(b)})"},
      {"if a { x; } elif b { y; } else { z; }",
       "If(Variable(a) {Variable(x)}, Variable(b) {Variable(y)}, true {Variable(z)})"},
      {"if a { x; } elif b { y; } elif c { }",
       "If(Variable(a) {Variable(x)}, Variable(b) {Variable(y)}, Variable(c) {})"},
      {"if a { if b { c = 1; } } ; d;",
       "If(Variable(a) {If(Variable(b) {Assignment(c, 1.0)})}), Variable(d)"},
      {"if f(1) == 2 { return 3; }", "If(Equality(Call(f, [1.0]), 2.0) {Return(3.0)})"},
      {"RETURN = 1; ? anything after", "Assignment(RETURN, 1.0)"},
      {"a = 1;\nb = a\n  + 2;", "Assignment(a, 1.0), Assignment(b, Add(Variable(a), 2.0))"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dump_program(text), want);
  }
}

// Spans of every node of one tree, written in visiting order (node first, then children).
void collect_spans(const Node& node, std::vector<std::pair<std::string, Span>>& out) {
  // Uses the same order as the expected lists in `SpanCase`. A dict is walked in map order, so a
  // span case with two keys would depend on that order.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // The dump goes along to name the node when a span differs.
        out.emplace_back(dump(node), node.span);
        // Selects the infix kinds by their `left` member instead of naming each one.
        if constexpr (requires { k.left; }) {
          collect_spans(*k.left, out);
          collect_spans(*k.right, out);
        } else if constexpr (std::is_same_v<K, Node::Assignment> ||
                             std::is_same_v<K, Node::Return>) {
          collect_spans(*k.value, out);
        } else if constexpr (std::is_same_v<K, Node::Call>) {
          // The argument list is a node with a span of its own, so a call adds an entry for it
          // before the arguments.
          collect_spans(*k.arguments, out);
        } else if constexpr (std::is_same_v<K, Node::If>) {
          for (const auto& b : k.branches) {
            collect_spans(*b.condition, out);
            for (const auto& s : b.body) collect_spans(*s, out);
          }
        } else if constexpr (std::is_same_v<K, Node::List>) {
          for (const auto& item : k.items) collect_spans(*item, out);
        } else if constexpr (std::is_same_v<K, Node::Dict>) {
          for (const auto& [key, value] : k.entries) collect_spans(*value, out);
        }
      },
      node.kind);
}

struct SpanCase {
  std::string text;
  std::vector<Span> spans;  // in the order of collect_spans over all statements
};

TEST(Parser, Spans) {
  const std::vector<SpanCase> cases = {
      // Literals and variables: the token's span.
      {"x;", {{0, 1, 1}}},
      // Infix: from the left operand, its parentheses included, to the right operand.
      {"(1 + 2) * 3;", {{0, 11, 1}, {1, 6, 1}, {1, 2, 1}, {5, 6, 1}, {10, 11, 1}}},
      {"1 +\n2;", {{0, 5, 1}, {0, 1, 1}, {4, 5, 2}}},
      // Assignment from the identifier; Return from the keyword.
      {"RETURN = 1;", {{0, 10, 1}, {9, 10, 1}}},
      {"return a = 1;", {{0, 12, 1}, {7, 12, 1}, {11, 12, 1}}},
      // Call to the closing parenthesis; its arguments from first to last argument, or the call's
      // span when there are none.
      {"f(1, 2);", {{0, 7, 1}, {2, 6, 1}, {2, 3, 1}, {5, 6, 1}}},
      {"f();", {{0, 3, 1}, {0, 3, 1}}},
      // Lists and dicts without their brackets; empty ones with them.
      {"[(1)];", {{1, 4, 1}, {2, 3, 1}}},
      {"[ ];", {{0, 3, 1}}},
      {"{\"a\": 1};", {{1, 7, 1}, {6, 7, 1}}},
      {"{ };", {{0, 3, 1}}},
      // If: one branch from the condition to its brace; with more from the keyword, and the else
      // condition takes the whole statement's span.
      {"if a { }", {{3, 8, 1}, {3, 4, 1}}},
      {"if a { } else { }", {{0, 17, 1}, {3, 4, 1}, {0, 17, 1}}},
      {"if a { }\nelif b { x; }", {{0, 22, 1}, {3, 4, 1}, {14, 15, 2}, {18, 19, 2}}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto program = parse_text(c.text);
    ASSERT_TRUE(program.has_value()) << program.error().text();
    std::vector<std::pair<std::string, Span>> spans;
    for (const NodePtr& s : program->statements) collect_spans(*s, spans);
    // Ends the test if the counts differ, because the loop below indexes both vectors with the
    // same counter.
    ASSERT_EQ(spans.size(), c.spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_EQ(spans[i].second, c.spans[i]) << "node " << i << ": " << spans[i].first;
    }
  }
}

// Deep nesting is parsed with heap stacks, and the tree is dropped without recursion.
TEST(Parser, DeepNesting) {
  // Far more levels than a parser that calls itself per level could be expected to survive on a
  // normal call stack.
  constexpr int kDepth = 100000;
  // One text for each way to nest: groups, lists, a sum that leans left without brackets, calls,
  // if blocks and dicts. The sum matters because its tree is as deep as the others although the
  // text looks flat.
  const std::vector<std::string> texts = {
      "x = " + std::string(kDepth, '(') + "1" + std::string(kDepth, ')') + ";",
      "x = " + std::string(kDepth, '[') + std::string(kDepth, ']') + ";",
      [] {
        std::string t = "x = 0";
        for (int i = 0; i < kDepth; ++i) t += " + 1";
        return t + ";";
      }(),
      [] {
        std::string t;
        for (int i = 0; i < kDepth; ++i) t += "f(";
        return t + std::string(kDepth, ')') + ";";
      }(),
      [] {
        std::string t;
        for (int i = 0; i < kDepth; ++i) t += "if a {";
        return t + std::string(kDepth, '}');
      }(),
      "x = " +
          [] {
            std::string t;
            for (int i = 0; i < kDepth; ++i) t += "{\"k\": ";
            return t + "1" + std::string(kDepth, '}');
          }() +
          ";",
  };
  for (const std::string& text : texts) {
    auto program = parse_text(text);
    ASSERT_TRUE(program.has_value()) << program.error().text();
    // Just the count is checked; `dump` and `collect_spans` recurse and are kept away from trees
    // this deep. The tree itself is destroyed at the end of each pass, which tests the drop as
    // well.
    EXPECT_EQ(program->statements.size(), 1u);
  }
  // A failed parse discards the deep partial trees on its stack.
  auto failed = parse_text("x = " + std::string(kDepth, '[') + "1");
  // The text ends right after the literal, so the error is that of a literal followed by the end;
  // the open brackets are not mentioned.
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().found.has_value());
  EXPECT_EQ(failed.error().expected, kAfterLiteral);
}

}  // namespace
}  // namespace zv::query
