#include "query/interpret.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "query/functions.h"

namespace zv::query {

namespace {

using Kind = DataType::Kind;

bool is_binary(const Node& node) {
  return std::holds_alternative<Node::Add>(node.kind) ||
         std::holds_alternative<Node::Subtract>(node.kind) ||
         std::holds_alternative<Node::Multiply>(node.kind) ||
         std::holds_alternative<Node::Divide>(node.kind) ||
         std::holds_alternative<Node::Modulo>(node.kind) ||
         std::holds_alternative<Node::Equality>(node.kind);
}

// The operand slots of an infix node.
std::pair<NodePtr*, NodePtr*> operands(Node& node) {
  return std::visit(
      [](auto& k) -> std::pair<NodePtr*, NodePtr*> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Node::Add> || std::is_same_v<K, Node::Subtract> ||
                      std::is_same_v<K, Node::Multiply> || std::is_same_v<K, Node::Divide> ||
                      std::is_same_v<K, Node::Modulo> || std::is_same_v<K, Node::Equality>) {
          return {&k.left, &k.right};
        } else {
          return {nullptr, nullptr};
        }
      },
      node.kind);
}

[[gnu::noinline]] QueryResult add(DataType left, DataType right) {
  switch (left.kind()) {
    case Kind::Number:
      if (const double* r = right.get_if<double>()) return DataType(*left.get_if<double>() + *r);
      return std::unexpected(QueryError::invalid_type(
          "Cannot use + on something that is not a number with a number!"));
    case Kind::String:
      if (std::string* r = right.get_if<std::string>()) {
        std::string& l = *left.get_if<std::string>();
        l += *r;
        return left;
      }
      return std::unexpected(QueryError::invalid_type(
          "Cannot use + on something that is not a string with a string!"));
    case Kind::List:
      if (List* r = right.get_if<List>()) {
        // insert grows the storage geometrically, so a long chain of appends stays linear.
        List& l = *left.get_if<List>();
        l.insert(l.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
        return left;
      }
      return std::unexpected(
          QueryError::invalid_type("Cannot use + on something that is not a list with a list!"));
    default:
      return std::unexpected(QueryError::invalid_type(
          "Cannot use + on something that is not a number, list or string!"));
  }
}

[[gnu::noinline]] QueryResult arithmetic(const Node& op, const DataType& left,
                                         const DataType& right) {
  const double* l = left.get_if<double>();
  const double* r = right.get_if<double>();
  if (std::holds_alternative<Node::Subtract>(op.kind)) {
    if (!l || !r)
      return std::unexpected(
          QueryError::invalid_type("Cannot sub something that is not a number!"));
    return DataType(*l - *r);
  }
  if (std::holds_alternative<Node::Multiply>(op.kind)) {
    if (!l || !r)
      return std::unexpected(
          QueryError::invalid_type("Cannot multiply something that is not a number!"));
    return DataType(*l * *r);
  }
  if (std::holds_alternative<Node::Divide>(op.kind)) {
    if (!l || !r)
      return std::unexpected(
          QueryError::invalid_type("Cannot divide something that is not a number!"));
    if (*r == 0.0) return std::unexpected(QueryError::math_error("Tried to divide by zero!"));
    return DataType(*l / *r);
  }
  // Modulo: the remainder takes the sign of the left operand; a zero divisor gives NaN.
  if (!l || !r)
    return std::unexpected(
        QueryError::invalid_type("Cannot modulo something that is not a number!"));
  return DataType(std::fmod(*l, *r));
}

[[gnu::noinline]] QueryResult apply_operator(const Node& op, DataType left, DataType right) {
  if (std::holds_alternative<Node::Add>(op.kind)) return add(std::move(left), std::move(right));
  if (std::holds_alternative<Node::Equality>(op.kind)) return compare_equal(left, right);
  return arithmetic(op, left, right);
}

// How the names of a subtree are used: `count` reads as a variable, plus 2 for every call of the
// name (a callee is never moved out); `variable` is the last variable node read.
struct NameUse {
  int count = 0;
  const Node* variable = nullptr;
};

// Calls `visit(node)` for every node of the subtree of `root`. Walks with its own stack, since
// trees may be deeper than the call stack allows.
template <typename Visit>
void walk(const Node& root, Visit visit) {
  std::vector<const Node*> pending{&root};
  const auto push = [&](const NodePtr& child) {
    if (child) pending.push_back(child.get());
  };
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    visit(*node);
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Node::Call>) {
            push(k.arguments);
          } else if constexpr (std::is_same_v<K, Node::Assignment> ||
                               std::is_same_v<K, Node::Return>) {
            push(k.value);
          } else if constexpr (std::is_same_v<K, Node::If>) {
            for (const auto& branch : k.branches) {
              push(branch.condition);
              for (const auto& statement : branch.body) push(statement);
            }
          } else if constexpr (std::is_same_v<K, Node::List>) {
            for (const auto& item : k.items) push(item);
          } else if constexpr (std::is_same_v<K, Node::Dict>) {
            for (const auto& [key, item] : k.entries) push(item);
          } else if constexpr (std::is_same_v<K, Node::Add> || std::is_same_v<K, Node::Subtract> ||
                               std::is_same_v<K, Node::Multiply> ||
                               std::is_same_v<K, Node::Divide> || std::is_same_v<K, Node::Modulo> ||
                               std::is_same_v<K, Node::Equality>) {
            push(k.left);
            push(k.right);
          }
        },
        node->kind);
  }
}

std::unordered_map<std::string, NameUse> name_uses(const Node& root) {
  std::unordered_map<std::string, NameUse> uses;
  walk(root, [&](const Node& node) {
    if (const auto* variable = std::get_if<Node::Variable>(&node.kind)) {
      NameUse& use = uses[variable->name];
      ++use.count;
      use.variable = &node;
    } else if (const auto* call = std::get_if<Node::Call>(&node.kind)) {
      uses[call->name].count += 2;
    }
  });
  return uses;
}

// The one variable node that reads `name` in the subtree of `root`, or null when the name is
// read or called there more than once or not at all.
const Node* only_read(const Node& root, const std::string& name) {
  int count = 0;
  const Node* found = nullptr;
  walk(root, [&](const Node& node) {
    if (const auto* variable = std::get_if<Node::Variable>(&node.kind)) {
      if (variable->name == name) ++count, found = &node;
    } else if (const auto* call = std::get_if<Node::Call>(&node.kind)) {
      if (call->name == name) count += 2;
    }
  });
  return count == 1 ? found : nullptr;
}

// The variable a statement assigns at its top, or null.
const std::string* assigned_name(const Node& statement) {
  static const std::string kReturn = "RETURN";
  if (const auto* assignment = std::get_if<Node::Assignment>(&statement.kind)) {
    return &assignment->name;
  }
  if (std::holds_alternative<Node::Return>(statement.kind)) return &kReturn;
  return nullptr;
}

// Nodes whose evaluation leaves the size of its value in known_bytes_.
bool is_variable_or_chain(const Node& node) {
  return is_binary(node) || std::holds_alternative<Node::Variable>(node.kind);
}

// A dict entry beside its value: the node, the key's string, the bucket slot.
constexpr std::size_t kDictEntryBytes = 64;

QueryResult too_deep() {
  return std::unexpected(QueryError::invalid_type("Query is nested too deeply: more than " +
                                                  std::to_string(kMaxEvalDepth) + " levels"));
}

QueryResult value_too_deep() {
  return std::unexpected(QueryError::invalid_type("Value is nested too deeply: more than " +
                                                  std::to_string(kMaxValueDepth) + " levels"));
}

// A list or dict literal holding `item` must stay within kMaxValueDepth.
bool fits_in_container(const DataType& item) {
  if (!item.is<List>() && !item.is<Dict>()) return true;
  return value_depth(item, kMaxValueDepth - 1) <= kMaxValueDepth - 1;
}

class Interpreter {
 public:
  Interpreter(Environment& env, const datastore::Datastore& store, QueryMemory& memory)
      : env_(env), store_(store), memory_(memory) {}

  // Evaluates `node`, taking its payload apart.
  QueryResult eval_expr(Node& node) {
    if (depth_ >= kMaxEvalDepth) return too_deep();
    ++depth_;
    QueryResult result = is_binary(node) ? eval_chain(node) : eval_kind(node);
    --depth_;
    return result;
  }

  // Runs the statements of a block in order, discarding their values.
  std::expected<void, QueryError> run(std::vector<NodePtr>& statements) {
    for (NodePtr& statement : statements) {
      QueryResult result = run_statement(*statement);
      if (!result) return std::unexpected(std::move(result.error()));
    }
    return {};
  }

  // Runs the top-level statements. A variable read once in a statement and named by no later
  // statement is not read again, so that read takes the value over instead of copying it.
  std::expected<void, QueryError> run_program(std::vector<NodePtr>& statements) {
    std::vector<std::unordered_map<std::string, NameUse>> uses;
    uses.reserve(statements.size());
    std::unordered_map<std::string, int> later;
    for (const NodePtr& statement : statements) {
      uses.push_back(name_uses(*statement));
      for (const auto& [name, use] : uses.back()) later[name] += use.count;
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
      for (const auto& [name, use] : uses[i]) later[name] -= use.count;
      const std::string* target = assigned_name(*statements[i]);
      for (const auto& [name, use] : uses[i]) {
        // query_bucket reads TIMEINTERVAL itself; RETURN is read at the end.
        if (use.count != 1 || name == "TIMEINTERVAL") continue;
        bool reassigned = target != nullptr && *target == name;
        if (!reassigned && (later[name] > 0 || name == "RETURN")) continue;
        movable_.insert(use.variable);
      }
      QueryResult result = run_statement(*statements[i]);
      if (!result) return std::unexpected(std::move(result.error()));
    }
    return {};
  }

  // Gives back all the run took except what the variable `kept` holds, which the caller keeps.
  void finish(const std::string& kept) {
    auto found = variable_bytes_.find(kept);
    const std::size_t keep = found != variable_bytes_.end() ? found->second : 0;
    memory_.give_back(held_bytes_ + temp_bytes_ - std::min(keep, held_bytes_));
    held_bytes_ = temp_bytes_ = 0;
  }

 private:
  // The memory of the run: what the variables hold (held_bytes_, per variable in
  // variable_bytes_) and what the running statement built so far (temp_bytes_), both taken from
  // `memory_` before the values were built.
  bool take(std::size_t bytes) {
    if (!memory_.take(bytes)) return false;
    temp_bytes_ += bytes;
    return true;
  }
  void give_back(std::size_t bytes) {
    bytes = std::min(bytes, temp_bytes_);
    memory_.give_back(bytes);
    temp_bytes_ -= bytes;
  }

  // The size of a value, counted no further than the budget allows.
  std::size_t measure(const DataType& value) const { return value_bytes(value, memory_.limit()); }

  // One statement; what it built and dropped goes back when it is done.
  QueryResult run_statement(Node& statement) {
    const std::size_t level = temp_bytes_;
    QueryResult result = eval_expr(statement);
    if (temp_bytes_ > level) give_back(temp_bytes_ - level);
    return result;
  }

  // A built-in's result, which only its size tells: taken once it is there.
  QueryResult checked(QueryResult result) {
    if (!result) return result;
    known_bytes_ = measure(*result);
    if (!take(*known_bytes_)) return std::unexpected(over_memory_budget());
    return result;
  }

  // Makes room in `acc` for `right` to be joined on, taking the new storage first. The bytes the
  // join frees (the old storage, the right operand's) come back afterwards: `freed`.
  bool reserve_join(DataType& acc, const DataType& right, std::size_t& acc_bytes,
                    std::size_t right_bytes, std::size_t& freed) {
    constexpr std::size_t kItem = sizeof(DataType);
    if (List* l = acc.get_if<List>()) {
      const List& r = *right.get_if<List>();
      const std::size_t size = l->size() + r.size();
      // The items of the right operand move over; its storage goes.
      freed = r.capacity() * kItem;
      acc_bytes += right_bytes > freed ? right_bytes - freed : 0;
      if (size <= l->capacity()) return true;
      const std::size_t capacity = std::max(size, 2 * l->capacity());
      if (capacity > memory_.limit() / kItem || !take(capacity * kItem)) return false;
      acc_bytes += (capacity - l->capacity()) * kItem;
      freed += l->capacity() * kItem;
      l->reserve(capacity);
      return true;
    }
    std::string& l = *acc.get_if<std::string>();
    const std::string& r = *right.get_if<std::string>();
    const std::size_t size = l.size() + r.size();
    freed = right_bytes;
    if (size <= l.capacity()) return true;
    const std::size_t capacity = std::max(size, 2 * l.capacity());
    if (capacity > memory_.limit() || !take(capacity + 1)) return false;
    acc_bytes += capacity - l.capacity();
    freed += l.capacity();
    l.reserve(capacity);
    return true;
  }

  // A left-nested chain of infix operators, evaluated along its left spine without recursion:
  // the innermost left operand first, then each right operand in source order.
  [[gnu::noinline]] QueryResult eval_chain(Node& top) {
    std::vector<Node*> chain{&top};
    while (true) {
      Node& left = **operands(*chain.back()).first;
      if (!is_binary(left)) break;
      chain.push_back(&left);
    }
    Node& first = **operands(*chain.back()).first;
    QueryResult acc = eval_expr(first);
    if (!acc) return acc;
    // The size of the running value is kept up as it grows: a long chain of appends is counted
    // once per item, not once per append, and a variable it starts from is not counted again.
    const bool known = known_bytes_ && std::holds_alternative<Node::Variable>(first.kind);
    std::size_t acc_bytes = known ? *known_bytes_ : measure(*acc);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      known_bytes_.reset();
      QueryResult right = eval_expr(**operands(**it).second);
      if (!right) return right;
      const bool joins = std::holds_alternative<Node::Add>((*it)->kind) &&
                         ((acc->is<List>() && right->is<List>()) ||
                          (acc->is<std::string>() && right->is<std::string>()));
      std::size_t freed = 0;
      if (joins) {
        const std::size_t right_bytes =
            known_bytes_ && is_variable_or_chain(**operands(**it).second) ? *known_bytes_
                                                                          : measure(*right);
        if (!reserve_join(*acc, *right, acc_bytes, right_bytes, freed)) {
          return std::unexpected(over_memory_budget());
        }
      }
      acc = apply_operator(**it, std::move(*acc), std::move(*right));
      right = DataType();
      if (!acc) return acc;
      if (joins) {
        give_back(freed);
      } else {
        acc_bytes = measure(*acc);
      }
    }
    known_bytes_ = acc_bytes;
    return acc;
  }

  [[gnu::noinline]] QueryResult eval_kind(Node& node) {
    return std::visit(
        [&](auto& k) -> QueryResult {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, Node::Bool> || std::is_same_v<K, Node::Number>) {
            return QueryResult(std::in_place, k.value);
          } else if constexpr (std::is_same_v<K, Node::String>) {
            return QueryResult(std::in_place, std::move(k.value));
          } else if constexpr (std::is_same_v<K, Node::List>) {
            return eval_list(k);
          } else if constexpr (std::is_same_v<K, Node::Dict>) {
            return eval_dict(k);
          } else if constexpr (std::is_same_v<K, Node::Variable>) {
            return eval_variable(node, k.name);
          } else if constexpr (std::is_same_v<K, Node::Assignment>) {
            return assign(std::move(k.name), *k.value);
          } else if constexpr (std::is_same_v<K, Node::Return>) {
            return assign("RETURN", *k.value);
          } else if constexpr (std::is_same_v<K, Node::If>) {
            return eval_if(k);
          } else if constexpr (std::is_same_v<K, Node::Call>) {
            return eval_call(k);
          } else {
            return eval_chain(node);
          }
        },
        node.kind);
  }

  // A list literal, or with `arguments` the argument list of a call: that list is no value of
  // the query's own, so its items may be as deep as any value.
  [[gnu::noinline]] QueryResult eval_list(Node::List& list, bool arguments = false) {
    if (!take(list.items.size() * sizeof(DataType))) return std::unexpected(over_memory_budget());
    List values;
    values.reserve(list.items.size());
    for (NodePtr& item : list.items) {
      QueryResult value = eval_expr(*item);
      if (!value) return value;
      if (!arguments && !fits_in_container(*value)) return value_too_deep();
      values.push_back(std::move(*value));
    }
    return DataType(std::move(values));
  }

  [[gnu::noinline]] QueryResult eval_dict(Node::Dict& literal) {
    if (!take(literal.entries.size() * (sizeof(DataType) + kDictEntryBytes))) {
      return std::unexpected(over_memory_budget());
    }
    Dict dict;
    dict.reserve(literal.entries.size());
    for (auto& [key, item] : literal.entries) {
      QueryResult value = eval_expr(*item);
      if (!value) return value;
      if (!fits_in_container(*value)) return value_too_deep();
      dict.insert_or_assign(key, std::move(*value));
    }
    return DataType(std::move(dict));
  }

  [[gnu::noinline]] QueryResult eval_variable(const Node& node, const std::string& name) {
    DataType* value = env_.find(name);
    if (value == nullptr) return std::unexpected(QueryError::variable_not_defined(name));
    auto known = variable_bytes_.find(name);
    if (movable_.erase(&node) > 0) {
      // Nothing reads this variable after this node before it is assigned anew (or ever), so
      // its value can be handed over instead of copied; its bytes go with it.
      DataType moved = std::move(*value);
      *value = DataType();
      if (known != variable_bytes_.end()) {
        held_bytes_ -= known->second;
        temp_bytes_ += known->second;
        known_bytes_ = std::exchange(known->second, 0);
      } else {
        known_bytes_ = measure(moved);
        if (!take(*known_bytes_)) return std::unexpected(over_memory_budget());
      }
      return moved;
    }
    // A copy: its bytes are taken before it is made.
    known_bytes_ = known != variable_bytes_.end() ? known->second : measure(*value);
    if (!take(*known_bytes_)) return std::unexpected(over_memory_budget());
    return *value;
  }

  [[gnu::noinline]] QueryResult assign(std::string name, Node& value_node) {
    // A value expression that reads the assigned variable once may take its value over, since
    // the assignment replaces it right after. query_bucket reads TIMEINTERVAL while it runs.
    if (name != "TIMEINTERVAL") {
      if (const Node* read = only_read(value_node, name)) movable_.insert(read);
    }
    known_bytes_.reset();
    const std::size_t outer = std::exchange(temp_bytes_, 0);
    QueryResult value = eval_expr(value_node);
    if (!value) {
      give_back(temp_bytes_);
      temp_bytes_ = outer;
      return value;
    }
    // The value's bytes pass from the statement to the variable; what the statement built
    // besides, and the variable's old value, go back. A chain, a call or a variable has counted
    // its value already; anything else is counted here.
    const bool counted = known_bytes_ && (is_variable_or_chain(value_node) ||
                                          std::holds_alternative<Node::Call>(value_node.kind));
    const std::size_t bytes = counted ? *known_bytes_ : measure(*value);
    std::size_t& held = variable_bytes_[name];
    const std::size_t before = held_bytes_ + temp_bytes_;
    const std::size_t after = held_bytes_ - held + bytes;
    if (after > before && !memory_.take(after - before)) {
      give_back(temp_bytes_);
      temp_bytes_ = outer;
      return std::unexpected(over_memory_budget());
    }
    if (after < before) memory_.give_back(before - after);
    held_bytes_ = after;
    held = bytes;
    temp_bytes_ = outer;
    env_.set(std::move(name), std::move(*value));
    return DataType();
  }

  [[gnu::noinline]] QueryResult eval_if(Node::If& node) {
    for (Node::Branch& branch : node.branches) {
      QueryResult condition = eval_expr(*branch.condition);
      if (!condition) return condition;
      QueryResult matched = compare_equal(*condition, DataType(true));
      if (!matched) return matched;
      if (*matched->get_if<bool>()) {
        auto ran = run(branch.body);
        if (!ran) return std::unexpected(std::move(ran.error()));
        break;
      }
    }
    return DataType();
  }

  static bool is_plain_argument(const Node& node) {
    return std::holds_alternative<Node::Variable>(node.kind) ||
           std::holds_alternative<Node::Bool>(node.kind) ||
           std::holds_alternative<Node::Number>(node.kind) ||
           std::holds_alternative<Node::String>(node.kind);
  }

  [[gnu::noinline]] QueryResult eval_call(Node::Call& call) {
    auto& items = std::get<Node::List>(call.arguments->kind).items;

    // A borrowed-argument function called with variables and literals only reads the values
    // where they are held, without copying them.
    if (const DataType* callee = env_.find(call.name)) {
      const Function* function = callee->get_if<Function>();
      if (function != nullptr && std::holds_alternative<Borrowed>(function->function)) {
        bool plain = true;
        for (const NodePtr& item : items) plain = plain && is_plain_argument(*item);
        if (plain) {
          auto body = std::get<Borrowed>(function->function).call;
          List literals;
          literals.reserve(items.size());
          std::vector<const DataType*> views;
          views.reserve(items.size());
          for (NodePtr& item : items) {
            if (auto* variable = std::get_if<Node::Variable>(&item->kind)) {
              const DataType* value = env_.find(variable->name);
              if (value == nullptr)
                return std::unexpected(QueryError::variable_not_defined(variable->name));
              views.push_back(value);
            } else {
              QueryResult literal = eval_expr(*item);
              if (!literal) return literal;
              literals.push_back(std::move(*literal));
              views.push_back(&literals.back());
            }
          }
          return checked(body(views, env_, store_));
        }
      }
    }

    // Arguments first, in order; the name is looked up afterwards. The arguments are gone once
    // the body returns (taken over or dropped), and their bytes with them.
    if (depth_ >= kMaxEvalDepth) return too_deep();
    ++depth_;
    const std::size_t level = temp_bytes_;
    QueryResult arguments = eval_list(std::get<Node::List>(call.arguments->kind), true);
    --depth_;
    if (!arguments) return arguments;
    const auto spent = [&](QueryResult result) {
      if (temp_bytes_ > level) give_back(temp_bytes_ - level);
      return checked(std::move(result));
    };
    List& args = *arguments->get_if<List>();
    const DataType* callee = env_.find(call.name);
    if (callee == nullptr) return std::unexpected(QueryError::variable_not_defined(call.name));
    const Function* function = callee->get_if<Function>();
    if (function == nullptr) return std::unexpected(QueryError::invalid_type(call.name));
    if (const Owned* owned = std::get_if<Owned>(&function->function)) {
      auto body = owned->call;
      return spent(body(std::move(args), env_, store_));
    }
    auto body = std::get<Borrowed>(function->function).call;
    std::vector<const DataType*> views;
    views.reserve(args.size());
    for (const DataType& arg : args) views.push_back(&arg);
    QueryResult result = body(views, env_, store_);
    *arguments = DataType();
    return spent(std::move(result));
  }

  Environment& env_;
  const datastore::Datastore& store_;
  QueryMemory& memory_;
  std::size_t depth_ = 0;
  // The size of the value the last chain, call or variable read produced, and what each variable
  // holds.
  std::optional<std::size_t> known_bytes_;
  std::unordered_map<std::string, std::size_t> variable_bytes_;
  std::size_t held_bytes_ = 0;
  std::size_t temp_bytes_ = 0;
  // The one variable read of the running assignment whose value may be moved out.
  std::unordered_set<const Node*> movable_;
};

}  // namespace

QueryResult compare_equal(const DataType& left, const DataType& right) {
  if (left.kind() != right.kind() || left.is<Function>()) {
    return std::unexpected(QueryError::invalid_type("Cannot compare values of different types " +
                                                    to_string(left) + " and " + to_string(right)));
  }
  return DataType(value_equals(left, right));
}

QueryResult interpret_program(Program program, const models::TimeInterval& period,
                              const datastore::Datastore& store, QueryMemory& memory) {
  Environment env;
  env.set("TIMEINTERVAL", DataType(models::time_interval_to_string(period)));
  fill_builtins(env);
  Interpreter interpreter(env, store, memory);
  auto ran = interpreter.run_program(program.statements);
  interpreter.finish(ran ? "RETURN" : "");
  if (!ran) return std::unexpected(std::move(ran.error()));
  std::optional<DataType> result = env.take("RETURN");
  if (!result) return std::unexpected(QueryError::empty_query());
  return std::move(*result);
}

}  // namespace zv::query
