// The category classes a person starts with: the setting "classes" in its stored form (a list of
// {name: [path...], rule: {type, regex, ignore_case}}), used where the server holds none. The one
// source is models/default_classes.json, embedded here at build time and bundled into the
// dashboard as well, so that the notification program and the dashboard categorize alike.
#pragma once

#include <string_view>

namespace zv::models {

// The JSON text of models/default_classes.json.
std::string_view default_classes_json();

}  // namespace zv::models
