#include "client/answer_text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/utf8.h"

namespace zv::client {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string charset_label(std::string_view content_type) {
  for (char c : content_type) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name;
      for (char c : trim_ascii(param.substr(0, eq))) name.push_back(ascii_lower(c));
      std::string_view value = trim_ascii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (name == "charset") {
        std::string label;
        for (char c : trim_ascii(value)) label.push_back(ascii_lower(c));
        return label;
      }
    }
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

constexpr std::array<std::string_view, 6> kUtf8Labels = {
    "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"};
constexpr std::array<std::string_view, 2> kUtf16BeLabels = {"unicodefffe", "utf-16be"};
constexpr std::array<std::string_view, 7> kUtf16LeLabels = {
    "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
constexpr std::array<std::string_view, 17> kWindows1252Labels = {
    "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
    "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
    "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
    "windows-1252",   "x-cp1252"};

template <size_t N>
bool among(const std::array<std::string_view, N>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// The converter name of a label; labels the decoder does not know give UTF-8.
std::string converter_for(const std::string& label) {
  if (label.empty() || among(kUtf8Labels, label)) return "UTF-8";
  if (among(kUtf16BeLabels, label)) return "UTF-16BE";
  if (among(kUtf16LeLabels, label)) return "UTF-16LE";
  if (among(kWindows1252Labels, label)) return "windows-1252";
  return label;
}

std::optional<std::string> decode_with(std::string_view body, const std::string& converter) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(converter.c_str(), &status),
                                                          ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  std::vector<UChar> wide(body.size() * 2 + 1);
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), body.data(),
                            static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, wide.data(), n, 0xFFFD,
                     nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace

std::string decode_answer_text(std::string_view body, std::string_view content_type) {
  std::string converter;
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    converter = "UTF-8";
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    converter = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    converter = "UTF-16BE";
  } else {
    converter = converter_for(charset_label(content_type));
  }
  if (auto text = decode_with(body, converter)) return *text;
  return decode_with(body, "UTF-8").value_or(std::string());
}

std::expected<int64_t, ClientError> parse_event_count(std::string_view text) {
  text = platform::trim_unicode_space(text);
  if (text.empty())
    return std::unexpected(ClientError::parse("cannot parse integer from empty string"));
  bool negative = text.front() == '-';
  std::string_view digits = text;
  if (text.front() == '+' || text.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(ClientError::parse("invalid digit found in string"));
  // Accumulate toward the sign so that the most negative value fits.
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(ClientError::parse("invalid digit found in string"));
    int d = c - '0';
    if (negative) {
      if (value < (std::numeric_limits<int64_t>::min() + d) / 10) {
        return std::unexpected(ClientError::parse("number too small to fit in target type"));
      }
      value = value * 10 - d;
    } else {
      if (value > (std::numeric_limits<int64_t>::max() - d) / 10) {
        return std::unexpected(ClientError::parse("number too large to fit in target type"));
      }
      value = value * 10 + d;
    }
  }
  return value;
}

}  // namespace zv::client
