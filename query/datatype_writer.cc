/*
 * Turns a query value into JSON text in pieces, keeping its own stack of open lists and dicts
 * instead of recursing. begin writes a scalar or event whole, or writes an opening bracket and
 * pushes a frame; write_some then works on the top frame until enough text is out. json_form_error
 * has to be asked first, because a Function would be written as nothing and leave broken JSON.
 */
#include "query/datatype_writer.h"

#include <algorithm>

#include "models/json.h"
#include "models/json_forms.h"

namespace zv::query {

// Searches depth first and stops at the first Function. The unspecified dict order does not
// matter, as the message is the same for each one.
std::optional<std::string> json_form_error(const DataType& value) {
  if (value.is<Function>()) {
    return "Query function was unevaluated and was attempted to be serialized, panic!";
  }
  if (const List* list = value.get_if<List>()) {
    for (const DataType& item : *list) {
      if (auto error = json_form_error(item)) return error;
    }
  } else if (const Dict* dict = value.get_if<Dict>()) {
    for (const auto& [key, item] : *dict) {
      if (auto error = json_form_error(item)) return error;
    }
  }
  return std::nullopt;
}

void DataTypeWriter::begin(const DataType& value, std::string& out) {
  switch (value.kind()) {
    case DataType::Kind::None:
      out += "[]";
      return;
    case DataType::Kind::Bool:
      out += *value.get_if<bool>() ? "true" : "false";
      return;
    case DataType::Kind::Number:
      models::write_json_float(out, *value.get_if<double>());  // null when not finite
      return;
    case DataType::Kind::String:
      models::write_json_string(out, *value.get_if<std::string>());
      return;
    case DataType::Kind::Event:
      models::write_event_json_sorted(out, *value.get_if<models::Event>());
      return;
    case DataType::Kind::List:
      out.push_back('[');
      open_.emplace_back().list = value.get_if<List>();
      return;
    case DataType::Kind::Dict: {
      out.push_back('{');
      const Dict& dict = *value.get_if<Dict>();
      auto& members = open_.emplace_back().members;
      members.reserve(dict.size());
      // Only pointers are collected, which is why the value must stay unchanged while the writer
      // is in use.
      for (const auto& member : dict) members.push_back(&member);
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      return;
    }
    case DataType::Kind::Function:
      return;  // has no JSON form; the caller has refused it before
  }
}

bool DataTypeWriter::write_some(std::string& out, std::size_t want) {
  const std::size_t start = out.size();
  if (root_ != nullptr) {
    const DataType* root = root_;
    // Cleared so that the root is started once; a null root with no open frame is the finished
    // state.
    root_ = nullptr;
    begin(*root, out);
  } else if (open_.empty()) {
    return false;
  }
  // The first condition forces progress even when `want` is 0, so a true result means that
  // something was appended.
  while (!open_.empty() && (out.size() == start || out.size() - start < want)) {
    Frame& frame = open_.back();
    const std::size_t count = frame.list ? frame.list->size() : frame.members.size();
    if (frame.next == count) {
      out.push_back(frame.list ? ']' : '}');
      open_.pop_back();
      continue;
    }
    if (frame.next > 0) out.push_back(',');
    // Advanced before begin is called, since begin may push a frame and move this one in memory.
    const std::size_t at = frame.next++;
    if (frame.list) {
      begin((*frame.list)[at], out);  // may grow open_: `frame` is not used after this
    } else {
      const auto* member = frame.members[at];
      models::write_json_string(out, member->first);
      out.push_back(':');
      begin(member->second, out);
    }
  }
  return true;
}

std::string datatype_json_text(const DataType& value) {
  std::string out;
  DataTypeWriter writer(value);
  // No text reaches this size, so the first call writes everything and the second returns false.
  while (writer.write_some(out, static_cast<std::size_t>(-1))) {
  }
  return out;
}

}  // namespace zv::query
