/*
 * Checks that syntax trees can be dropped and replaced at any point without deep recursion or
 * reading freed nodes. Most of the work is done by Node's destructor and move assignment: the
 * tests build long chains with make_node, let them go, and look at what is left. The last test
 * pins the order of the alternatives in Node::Kind.
 */
#include "query/ast.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::query {
namespace {

constexpr Span kAt{0, 1, 1};

// Builds a chain `depth` nodes deep by wrapping the previous node with `wrap`.
NodePtr chain(int depth, const std::function<NodePtr(NodePtr)>& wrap) {
  // The chain grows from the leaf upwards: each round hands the finished tree to `wrap`, which
  // becomes its new root, so building needs no recursion either.
  NodePtr node = make_node(Node::Number{1.0}, kAt);
  for (int i = 0; i < depth; ++i) node = wrap(std::move(node));
  return node;
}

// Very deep trees of every kind with children are destroyed without exhausting the call stack.
TEST(Ast, DeepTreesAreDestroyedIteratively) {
  // With one call frame per level, a million levels would be far more than a usual thread stack
  // holds.
  constexpr int kDepth = 1000000;
  const std::vector<std::pair<std::string, std::function<NodePtr(NodePtr)>>> wraps = {
      {"left operand",
       [](NodePtr n) {
         return make_node(Node::Add{std::move(n), make_node(Node::Bool{}, kAt)}, kAt);
       }},
      {"right operand",
       [](NodePtr n) {
         return make_node(Node::Equality{make_node(Node::Bool{}, kAt), std::move(n)}, kAt);
       }},
      {"assigned value",
       [](NodePtr n) {
         return make_node(Node::Assignment{"x", std::move(n)}, kAt);
       }},
      {"returned value", [](NodePtr n) { return make_node(Node::Return{std::move(n)}, kAt); }},
      {"list item",
       [](NodePtr n) {
         Node::List list;
         list.items.push_back(std::move(n));
         return make_node(std::move(list), kAt);
       }},
      {"call argument",
       [](NodePtr n) {
         Node::List args;
         args.items.push_back(std::move(n));
         // Each round adds two nodes, the Call and its List, so this tree is twice as deep as the
         // others.
         return make_node(Node::Call{"f", make_node(std::move(args), kAt)}, kAt);
       }},
      {"dict value",
       [](NodePtr n) {
         Node::Dict dict;
         dict.entries.emplace("k", std::move(n));
         return make_node(std::move(dict), kAt);
       }},
      {"if condition and body",
       [](NodePtr n) {
         Node::If node;
         Node::Branch branch;
         // The chain runs through the body while the condition is a single leaf, so both places of
         // a branch hold a child to detach.
         branch.condition = make_node(Node::Variable{"c"}, kAt);
         branch.body.push_back(std::move(n));
         node.branches.push_back(std::move(branch));
         return make_node(std::move(node), kAt);
       }},
  };
  for (const auto& [name, wrap] : wraps) {
    SCOPED_TRACE(name);
    NodePtr root = chain(kDepth, wrap);
    root.reset();
    EXPECT_EQ(root, nullptr);
  }
  Program program;
  // These two chains, left operand and list item, are freed by the destructor of `program` when
  // the test ends.
  program.statements.push_back(chain(kDepth, wraps[0].second));
  program.statements.push_back(chain(kDepth, wraps[4].second));
}

TEST(Ast, MoveAssignmentReplacesSubtree) {
  Node node(Node::Return{chain(
                100000, [](NodePtr n) { return make_node(Node::Return{std::move(n)}, kAt); })},
            Span{3, 9, 2});
  // The assignment has to drop the old chain of 100000 Return nodes as well as take over the new
  // contents.
  node = Node(Node::String{"s"}, Span{1, 4, 1});
  ASSERT_TRUE(std::holds_alternative<Node::String>(node.kind));
  EXPECT_EQ(std::get<Node::String>(node.kind).value, "s");
  EXPECT_EQ(node.span, (Span{1, 4, 1}));
}

// A node can be replaced by one of its own descendants.
TEST(Ast, MoveAssignmentFromOwnDescendant) {
  Node node(Node::Return{make_node(Node::Return{make_node(Node::Number{7.0}, Span{8, 9, 1})}, kAt)},
            kAt);
  Node& inner = *std::get<Node::Return>(node.kind).value;
  Node& leaf = *std::get<Node::Return>(inner.kind).value;
  // After this line `inner` and `leaf` refer to destroyed nodes; only `node` may still be read.
  node = std::move(leaf);
  ASSERT_TRUE(std::holds_alternative<Node::Number>(node.kind));
  EXPECT_EQ(std::get<Node::Number>(node.kind).value, 7.0);
  EXPECT_EQ(node.span, (Span{8, 9, 1}));
}

TEST(Ast, KindsInDeclarationOrder) {
  // Add{} leaves both operands null, which the destructor skips. The numbers count from 0 in the
  // variant's list, so inserting an alternative shifts those behind it.
  EXPECT_EQ(Node(Node::Add{}, kAt).kind.index(), 0u);
  EXPECT_EQ(Node(Node::Variable{}, kAt).kind.index(), 6u);
  EXPECT_EQ(Node(Node::If{}, kAt).kind.index(), 9u);
  EXPECT_EQ(Node(Node::Dict{}, kAt).kind.index(), 15u);
  EXPECT_EQ(std::variant_size_v<Node::Kind>, 16u);
}

}  // namespace
}  // namespace zv::query
