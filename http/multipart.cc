/*
 * Cuts a multipart/form-data body into parts with a single cursor that only moves forward. The
 * boundary taken from the Content-Type value by multipart_boundary is what parse_multipart needs
 * as its second argument. Both lean on one parameter scanner, which also reads name and filename
 * from each part's Content-Disposition. Results are owned strings, so they do not depend on the
 * views passed in.
 */
#include "http/multipart.h"

#include <algorithm>

#include "platform/ascii_case.h"

namespace zv::http {
namespace {

using platform::ascii_iequals;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter `name` in a header value of the form `type; a=1; b="two"`.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = trim(rest.substr(0, eq));
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string text;
    size_t used = 0;
    // A quoted value is copied character by character, so a ";" inside it is plain text; a
    // backslash is dropped and the character after it kept, even a quote.
    if (!rest.empty() && rest.front() == '"') {
      size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        text += rest[i];
      }
      // For "a;b" in quotes, i stops at 4 and used is 5, just past the closing quote. Without a
      // closing quote the minimum keeps used inside rest.
      used = std::min(i + 1, rest.size());
    } else {
      used = std::min(rest.find(';'), rest.size());
      text = std::string(trim(rest.substr(0, used)));
    }
    if (ascii_iequals(key, name)) return text;
    // Searching from used rather than 0 keeps a ";" inside the quotes from starting a new
    // parameter.
    size_t next = rest.find(';', used);
    if (next == std::string_view::npos) return std::nullopt;
    // rest is still a view into value, so the pointer difference turns its offset back into one in
    // value.
    pos = static_cast<size_t>(rest.data() + next - value.data());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body,
                                                     std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter opens the body (a preamble before it is ignored); every later one is
  // preceded by a line break.
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos ||
      (pos != 0 && (pos < 2 || body.substr(pos - 2, 2) != "\r\n"))) {
    return std::nullopt;
  }
  // The line break belongs to the delimiter, not the content, so "--b" in the middle of a content
  // line does not end a part.
  const std::string next_delimiter = "\r\n" + delimiter;
  std::vector<FormPart> parts;
  pos += delimiter.size();
  while (true) {
    // pos stands just past a delimiter found in body, so it is at most body.size() and substr
    // cannot throw. Whatever follows the closing delimiter is ignored.
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    size_t line_end = body.find("\r\n", pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    pos = line_end + 2;
    FormPart part;
    while (true) {
      size_t end = body.find("\r\n", pos);
      if (end == std::string_view::npos) return std::nullopt;
      std::string_view line = body.substr(pos, end - pos);
      pos = end + 2;
      if (line.empty()) break;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (ascii_iequals(name, "Content-Disposition")) {
        part.name = parameter(value, "name").value_or("");
        part.filename = parameter(value, "filename").value_or("");
      } else if (ascii_iequals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    // With boundary b, "--b\r\n\r\nhi\r\n--b--" has its content at 7; the next delimiter is found
    // at 9, giving "hi", and pos becomes 14, where "--" ends the loop.
    size_t end = body.find(next_delimiter, pos);
    if (end == std::string_view::npos) return std::nullopt;
    part.content = std::string(body.substr(pos, end - pos));
    parts.push_back(std::move(part));
    pos = end + next_delimiter.size();
  }
}

}  // namespace zv::http
