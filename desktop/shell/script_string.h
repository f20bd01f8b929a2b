// Texts handed to a window's script as string literals.
#pragma once

#include <string>
#include <string_view>

#include "models/json.h"
#include "platform/utf8.h"

namespace zv::desktop {

// `text` as a quoted script string; `fallback` in its place when it is no valid UTF-8.
inline std::string script_string(std::string_view text, std::string_view fallback) {
  return models::json_string_text(platform::is_valid_utf8(text) ? text : fallback);
}

}  // namespace zv::desktop
