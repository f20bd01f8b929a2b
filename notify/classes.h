// The person's category classes: the server setting "classes" (edited by the dashboard), read
// through the shared client and kept for 300 seconds; the 13 built-in rules that stand in when the
// server has none; and the score of a category path, inherited from its nearest scored ancestor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "client/canonical_query.h"
#include "models/json.h"
#include "notify/notify_error.h"

namespace zv::notify {

struct ClassSetting {
  std::optional<int32_t> id;
  std::vector<std::string> name;  // the category path from the top level down
  client::CategorySpec rule;
  std::optional<models::Json> data;  // free-form; only its member "score" is read
};

// The value of the setting as a list of classes: an array whose every element is a valid class
// object, or the reader's description of the first mismatch.
std::expected<std::vector<ClassSetting>, NotifyError> read_class_settings(
    const models::Json& value);

// The built-in rules, all of type "regex", without scores.
std::vector<client::ClassRule> default_classes();

// The server's classes, possibly none; a failed or unusable read is logged (warn) and gives none.
// Every outcome is cached for 300 seconds. Needs the shared client.
std::vector<ClassSetting> get_server_classes();

// The rules for categorize: the server's classes in order, else the built-in rules. Never empty.
std::vector<client::ClassRule> load_classes();

// The score of `path`: the first class with exactly that name whose data holds a numeric "score"
// (a number or a decimal text), else that of the parent path, down to one part; else 0.
double class_score(const std::vector<std::string>& path, const std::vector<ClassSetting>& classes);

}  // namespace zv::notify
