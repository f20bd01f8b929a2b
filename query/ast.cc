#include "query/ast.h"

#include <type_traits>

namespace zv::query {
namespace {

// Moves every child of `node` onto `out`, leaving the node without children.
void detach_children(Node& node, std::vector<NodePtr>& out) {
  std::visit(
      [&out](auto& k) {
        using K = std::decay_t<decltype(k)>;
        auto take = [&out](NodePtr& child) {
          if (child) out.push_back(std::move(child));
        };
        auto take_all = [&take](std::vector<NodePtr>& children) {
          for (NodePtr& child : children) take(child);
          children.clear();
        };
        if constexpr (requires { k.left; }) {
          take(k.left);
          take(k.right);
        } else if constexpr (std::is_same_v<K, Node::Assignment> ||
                             std::is_same_v<K, Node::Return>) {
          take(k.value);
        } else if constexpr (std::is_same_v<K, Node::Call>) {
          take(k.arguments);
        } else if constexpr (std::is_same_v<K, Node::If>) {
          for (Node::Branch& branch : k.branches) {
            take(branch.condition);
            take_all(branch.body);
          }
          k.branches.clear();
        } else if constexpr (std::is_same_v<K, Node::List>) {
          take_all(k.items);
        } else if constexpr (std::is_same_v<K, Node::Dict>) {
          for (auto& [key, value] : k.entries) take(value);
          k.entries.clear();
        }
      },
      node.kind);
}

bool is_leaf(const Node& node) {
  return std::holds_alternative<Node::Variable>(node.kind) ||
         std::holds_alternative<Node::Bool>(node.kind) ||
         std::holds_alternative<Node::Number>(node.kind) ||
         std::holds_alternative<Node::String>(node.kind);
}

// Destroys the subtrees below `node` one node at a time from an explicit stack.
void destroy_children(Node& node) {
  if (is_leaf(node)) return;
  std::vector<NodePtr> pending;
  detach_children(node, pending);
  while (!pending.empty()) {
    NodePtr next = std::move(pending.back());
    pending.pop_back();
    detach_children(*next, pending);
    // `next` now has no children and is freed without recursion.
  }
}

}  // namespace

Node::Node(Kind k, Span s) : kind(std::move(k)), span(s) {}

Node& Node::operator=(Node&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this node's subtree: take its contents before dropping the subtree.
    Kind incoming = std::move(other.kind);
    const Span incoming_span = other.span;
    destroy_children(*this);
    kind = std::move(incoming);
    span = incoming_span;
  }
  return *this;
}

Node::~Node() { destroy_children(*this); }

}  // namespace zv::query
