// The syntax tree of one parsed query text. The parser builds it bottom-up; the interpreter owns it
// afterwards and may take nodes apart while it evaluates them. Every node owns its children
// exclusively, and destroying a node destroys its whole subtree without recursion, so trees of any
// depth are safe to drop.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "query/token.h"

namespace zv::query {

struct Node;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  // Infix operators; operands in source order, chains nest to the left.
  struct Add {
    NodePtr left, right;
  };
  struct Subtract {
    NodePtr left, right;
  };
  struct Multiply {
    NodePtr left, right;
  };
  struct Divide {
    NodePtr left, right;
  };
  struct Modulo {
    NodePtr left, right;
  };
  struct Equality {
    NodePtr left, right;
  };
  // An identifier used as a value.
  struct Variable {
    std::string name;
  };
  struct Assignment {
    std::string name;
    NodePtr value;
  };
  // `arguments` is always a List node, one item per argument in order.
  struct Call {
    std::string name;
    NodePtr arguments;
  };
  struct Branch {
    NodePtr condition;
    std::vector<NodePtr> body;
  };
  // Branches in source order: if, each elif, and an else part as a last branch whose condition
  // is a Bool node with value true. Never empty.
  struct If {
    std::vector<Branch> branches;
  };
  struct Return {
    NodePtr value;
  };
  struct Bool {
    bool value = false;
  };
  struct Number {
    double value = 0.0;
  };
  struct String {
    std::string value;
  };
  struct List {
    std::vector<NodePtr> items;
  };
  // Each key once; a later entry of the literal replaced an earlier one.
  struct Dict {
    std::unordered_map<std::string, NodePtr> entries;
  };

  // The alternatives are in the order of the node kinds, so kind.index() names the kind.
  using Kind = std::variant<Add, Subtract, Multiply, Divide, Modulo, Equality, Variable, Assignment,
                            Call, If, Return, Bool, Number, String, List, Dict>;

  Kind kind;
  Span span;

  Node(Kind k, Span s);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept;
  ~Node();
};

// Makes a node of kind `kind` with span `span`.
template <typename K>
NodePtr make_node(K kind, Span span) {
  return std::make_unique<Node>(Node::Kind(std::move(kind)), span);
}

// The ordered top-level statements of one query text.
struct Program {
  std::vector<NodePtr> statements;
};

}  // namespace zv::query
