// Grammar of the query language, built into an LALR(1) parser with reductions only on their
// lookahead tokens, so that every syntax error is found in the state the grammar fixes and its
// message names exactly the tokens that state accepts.

%require "3.8"
%language "c++"
%skeleton "lalr1.cc"
%define api.namespace {zv::query::grammar}
%define api.parser.class {Parser}
%define api.value.type variant
%define api.token.constructor
%define api.location.type {zv::query::SymbolSpan}
%define lr.type lalr
%define lr.default-reduction accepting
%define parse.error custom
%locations
%expect 0
%param {ParseContext& ctx}

%code requires {
#include <string>
#include <utility>
#include <vector>

#include "query/ast.h"
#include "query/token.h"

namespace zv::query {
// The span of a grammar symbol; absent for a symbol made from no token (the empty statement list).
struct SymbolSpan {
  bool present = false;
  Span span;
};
}  // namespace zv::query

namespace zv::query::grammar {
struct ParseContext;
}

// A reduced symbol spans from the first right-hand-side symbol that has a span to the last one.
#define YYLLOC_DEFAULT(Current, Rhs, N)                             \
  do {                                                              \
    (Current) = ::zv::query::SymbolSpan{};                          \
    for (int yyk = 1; yyk <= (N); ++yyk) {                          \
      const ::zv::query::SymbolSpan& yys = YYRHSLOC(Rhs, yyk);      \
      if (!yys.present) continue;                                   \
      if (!(Current).present) {                                     \
        (Current).present = true;                                   \
        (Current).span.lo = yys.span.lo;                            \
        (Current).span.line = yys.span.line;                        \
      }                                                             \
      (Current).span.hi = yys.span.hi;                              \
    }                                                               \
  } while (false)
}

%code {
#include <algorithm>
#include <optional>

#include "query/lexer.h"
#include "query/parser.h"

namespace zv::query::grammar {

// What one parse shares with the token source and the error reporter.
struct ParseContext {
  Lexer& lexer;
  // The token most recently read, which is the lookahead when an error is detected; nothing once
  // the lexer has ended.
  std::optional<std::pair<Token, Span>> last;
  Program program;
  std::optional<SyntaxError> error;
};

Parser::symbol_type yylex(ParseContext& ctx);

namespace {

Span span_of(const SymbolSpan& s) { return s.span; }

template <typename K>
NodePtr binary(NodePtr left, NodePtr right, const SymbolSpan& at) {
  return make_node(K{std::move(left), std::move(right)}, span_of(at));
}

// Appends the branches of `more` (a one-branch If node) to `head`.
void append_branches(Node& head, NodePtr more) {
  auto& into = std::get<Node::If>(head.kind).branches;
  auto& from = std::get<Node::If>(more->kind).branches;
  for (auto& branch : from) into.push_back(std::move(branch));
  from.clear();
}

void append_else(Node& head, std::vector<NodePtr> body, const SymbolSpan& at) {
  Node::Branch branch;
  branch.condition = make_node(Node::Bool{true}, span_of(at));
  branch.body = std::move(body);
  std::get<Node::If>(head.kind).branches.push_back(std::move(branch));
  head.span = span_of(at);
}

}  // namespace
}  // namespace zv::query::grammar
}

%token <std::string> Ident
%token If ElseIf Else Return
%token <bool> Bool
%token <double> Number
%token <std::string> String
%token Plus Minus Star Slash Percent Equals Assign
%token LParen RParen LBracket RBracket LBrace RBrace
%token Comma Colon Semi

%type <std::vector<zv::query::NodePtr>> statements
%type <zv::query::NodePtr> statement if_statement condition_block if_head elif_chain if_else
%type <zv::query::NodePtr> simple_statement assign_or_expr expression operand dict_term list_term
%type <zv::query::NodePtr> items dict_items atom

%start program

%%

program
  : statements { ctx.program.statements = std::move($1); }
  ;

statements
  : %empty {}
  | statements statement { $$ = std::move($1); $$.push_back(std::move($2)); }
  | statements Semi { $$ = std::move($1); }
  ;

statement
  : if_statement { $$ = std::move($1); }
  | simple_statement Semi { $$ = std::move($1); }
  ;

if_statement
  : if_head { $$ = std::move($1); }
  | elif_chain { $$ = std::move($1); }
  | if_else { $$ = std::move($1); }
  ;

condition_block
  : expression LBrace statements RBrace {
      Node::If node;
      node.branches.push_back(Node::Branch{std::move($1), std::move($3)});
      $$ = make_node(std::move(node), span_of(@$));
    }
  ;

if_head
  : If condition_block { $$ = std::move($2); }
  ;

elif_chain
  : if_head ElseIf condition_block {
      append_branches(*$1, std::move($3));
      $1->span = span_of(@$);
      $$ = std::move($1);
    }
  | elif_chain ElseIf condition_block {
      append_branches(*$1, std::move($3));
      $1->span = span_of(@$);
      $$ = std::move($1);
    }
  ;

if_else
  : if_head Else LBrace statements RBrace {
      append_else(*$1, std::move($4), @$);
      $$ = std::move($1);
    }
  | elif_chain Else LBrace statements RBrace {
      append_else(*$1, std::move($4), @$);
      $$ = std::move($1);
    }
  ;

simple_statement
  : Return assign_or_expr { $$ = make_node(Node::Return{std::move($2)}, span_of(@$)); }
  | assign_or_expr { $$ = std::move($1); }
  ;

assign_or_expr
  : Ident Assign expression {
      $$ = make_node(Node::Assignment{std::move($1), std::move($3)}, span_of(@$));
    }
  | expression { $$ = std::move($1); }
  ;

expression
  : expression Plus operand { $$ = binary<Node::Add>(std::move($1), std::move($3), @$); }
  | expression Minus operand { $$ = binary<Node::Subtract>(std::move($1), std::move($3), @$); }
  | expression Star operand { $$ = binary<Node::Multiply>(std::move($1), std::move($3), @$); }
  | expression Slash operand { $$ = binary<Node::Divide>(std::move($1), std::move($3), @$); }
  | expression Percent operand { $$ = binary<Node::Modulo>(std::move($1), std::move($3), @$); }
  | expression Equals operand { $$ = binary<Node::Equality>(std::move($1), std::move($3), @$); }
  | operand { $$ = std::move($1); }
  ;

operand
  : Ident LParen items RParen {
      $$ = make_node(Node::Call{std::move($1), std::move($3)}, span_of(@$));
    }
  | Ident LParen RParen {
      NodePtr arguments = make_node(Node::List{}, span_of(@$));
      $$ = make_node(Node::Call{std::move($1), std::move(arguments)}, span_of(@$));
    }
  | dict_term { $$ = std::move($1); }
  ;

dict_term
  : LBrace dict_items RBrace { $$ = std::move($2); }
  | LBrace RBrace { $$ = make_node(Node::Dict{}, span_of(@$)); }
  | list_term { $$ = std::move($1); }
  ;

list_term
  : LBracket items RBracket { $$ = std::move($2); }
  | LBracket RBracket { $$ = make_node(Node::List{}, span_of(@$)); }
  | atom { $$ = std::move($1); }
  ;

items
  : expression {
      Node::List list;
      list.items.push_back(std::move($1));
      $$ = make_node(std::move(list), span_of(@$));
    }
  | items Comma expression {
      std::get<Node::List>($1->kind).items.push_back(std::move($3));
      $1->span = span_of(@$);
      $$ = std::move($1);
    }
  ;

dict_items
  : String Colon expression {
      Node::Dict dict;
      dict.entries.insert_or_assign(std::move($1), std::move($3));
      $$ = make_node(std::move(dict), span_of(@$));
    }
  | dict_items Comma String Colon expression {
      std::get<Node::Dict>($1->kind).entries.insert_or_assign(std::move($3), std::move($5));
      $1->span = span_of(@$);
      $$ = std::move($1);
    }
  ;

atom
  : Ident { $$ = make_node(Node::Variable{std::move($1)}, span_of(@$)); }
  | Bool { $$ = make_node(Node::Bool{$1}, span_of(@$)); }
  | Number { $$ = make_node(Node::Number{$1}, span_of(@$)); }
  | String { $$ = make_node(Node::String{std::move($1)}, span_of(@$)); }
  | LParen expression RParen { $$ = std::move($2); }
  ;

%%

namespace zv::query::grammar {

Parser::symbol_type yylex(ParseContext& ctx) {
  ctx.last = ctx.lexer.next_token();
  if (!ctx.last) return Parser::make_YYEOF(SymbolSpan{});
  const Token& t = ctx.last->first;
  const SymbolSpan at{true, ctx.last->second};
  switch (t.kind) {
    case TokenKind::Ident:
      return Parser::make_Ident(t.text, at);
    case TokenKind::If:
      return Parser::make_If(at);
    case TokenKind::ElseIf:
      return Parser::make_ElseIf(at);
    case TokenKind::Else:
      return Parser::make_Else(at);
    case TokenKind::Return:
      return Parser::make_Return(at);
    case TokenKind::Bool:
      return Parser::make_Bool(t.boolean, at);
    case TokenKind::Number:
      return Parser::make_Number(t.number, at);
    case TokenKind::String:
      return Parser::make_String(t.text, at);
    case TokenKind::Plus:
      return Parser::make_Plus(at);
    case TokenKind::Minus:
      return Parser::make_Minus(at);
    case TokenKind::Star:
      return Parser::make_Star(at);
    case TokenKind::Slash:
      return Parser::make_Slash(at);
    case TokenKind::Percent:
      return Parser::make_Percent(at);
    case TokenKind::Equals:
      return Parser::make_Equals(at);
    case TokenKind::Assign:
      return Parser::make_Assign(at);
    case TokenKind::LParen:
      return Parser::make_LParen(at);
    case TokenKind::RParen:
      return Parser::make_RParen(at);
    case TokenKind::LBracket:
      return Parser::make_LBracket(at);
    case TokenKind::RBracket:
      return Parser::make_RBracket(at);
    case TokenKind::LBrace:
      return Parser::make_LBrace(at);
    case TokenKind::RBrace:
      return Parser::make_RBrace(at);
    case TokenKind::Comma:
      return Parser::make_Comma(at);
    case TokenKind::Colon:
      return Parser::make_Colon(at);
    case TokenKind::Semi:
      return Parser::make_Semi(at);
    case TokenKind::Whitespace:
    case TokenKind::Newline:
    case TokenKind::Comment:
      break;
  }
  // The lexer never hands these over; treat one as the end of the stream.
  ctx.last.reset();
  return Parser::make_YYEOF(SymbolSpan{});
}

// The state's fixed message: the accepted terminals in backticks, sorted by name, end of file
// last, joined as "a", "a or b", or "a, b, or c".
void Parser::report_syntax_error(const context& yyctx) const {
  symbol_kind_type kinds[YYNTOKENS];
  const int count = yyctx.expected_tokens(kinds, YYNTOKENS);
  std::vector<std::string> names;
  bool end_of_file = false;
  for (int i = 0; i < count; ++i) {
    if (kinds[i] == symbol_kind::S_YYEOF) {
      end_of_file = true;
    } else {
      names.emplace_back(symbol_name(kinds[i]));
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = "`" + name + "`";
  if (end_of_file) names.push_back("end of file");
  std::string message = "expected ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += names.size() == 2 ? " " : ", ";
    if (i > 0 && i + 1 == names.size()) message += "or ";
    message += names[i];
  }
  ctx.error = SyntaxError{ctx.last, std::move(message)};
}

void Parser::error(const location_type&, const std::string&) {}

}  // namespace zv::query::grammar

namespace zv::query {

std::expected<Program, SyntaxError> parse(Lexer lexer) {
  grammar::ParseContext ctx{lexer, std::nullopt, Program{}, std::nullopt};
  grammar::Parser parser(ctx);
  // The grammar has no error recovery and no aborting actions, so a failed parse always went
  // through report_syntax_error.
  if (parser.parse() != 0 || ctx.error) {
    return std::unexpected(ctx.error ? std::move(*ctx.error) : SyntaxError{ctx.last, ""});
  }
  return std::move(ctx.program);
}

}  // namespace zv::query
