#include "platform/text.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace zv::platform {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8(text, i);
    if (!decoded) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    char32_t cp = decoded->value;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
          out.append(text.substr(i, decoded->length));
        }
    }
    i += decoded->length;
  }
  out += '"';
  return out;
}

}  // namespace zv::platform
