// The JSON text of a query value, written straight from the value: the same text as writing
// datatype_to_json's result, without building that JSON value first. The writer goes piece by
// piece, so that a long answer can be sent while it is written and never needs to be held whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/datatype.h"

namespace zv::query {

// Why `value` has no JSON form (a Function somewhere inside), or none when it has one.
std::optional<std::string> json_form_error(const DataType& value);

class DataTypeWriter {
 public:
  // Writes `value`, which must have a JSON form (json_form_error) and must outlive the writer
  // unchanged.
  explicit DataTypeWriter(const DataType& value) : root_(&value) {}

  // Appends the next part of the text to `out`: at least `want` bytes unless the text ends
  // first (an event or a scalar is never split). False once the whole text has been written.
  bool write_some(std::string& out, std::size_t want);

 private:
  // A list or dict being written: the members in the order they are written, the next one's
  // position.
  struct Frame {
    const List* list = nullptr;
    std::vector<const std::pair<const std::string, DataType>*> members;  // a dict's, sorted
    std::size_t next = 0;
  };

  // Writes a scalar or event whole, or opens a list or dict.
  void begin(const DataType& value, std::string& out);

  const DataType* root_;
  std::vector<Frame> open_;
};

// The whole text at once.
std::string datatype_json_text(const DataType& value);

}  // namespace zv::query
