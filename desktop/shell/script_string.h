// What the program hands to a window's script: texts as string literals, and the queue stub of a
// page that the program drives through an object of its own.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "models/json.h"
#include "platform/utf8.h"

namespace zv::desktop {

// `text` as a quoted script string; `fallback` in its place when it is no valid UTF-8.
inline std::string script_string(std::string_view text, std::string_view fallback) {
  return models::json_string_text(platform::is_valid_utf8(text) ? text : fallback);
}

// The initialization script of a window whose page the program drives through `window.<object>`:
// a stub in its place that queues the calls of `methods` until the page's script hands over its
// own object through the stub's `__flush`, which replays them in order.
std::string queue_stub_script(std::string_view object,
                              std::initializer_list<std::string_view> methods);

}  // namespace zv::desktop
