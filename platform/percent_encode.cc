/*
 * Encodes and decodes text one byte at a time. The set predicates build on one another, from
 * in_c0_control through in_query and in_path to in_userinfo, and in_encode_set picks among them,
 * adding the extra bytes of the fragment and special-query sets itself. form_encode works the
 * other way round, from its own list of bytes to keep. No set holds '%', so percent_encode leaves
 * escapes already in the text as they are, while form_encode turns '%' into %25.
 */
#include "platform/percent_encode.h"

namespace zv::platform {
namespace {

bool in_c0_control(unsigned char b) { return b < 0x20 || b > 0x7e; }

bool in_query(unsigned char b) {
  return in_c0_control(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

bool in_path(unsigned char b) {
  return in_query(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

bool in_userinfo(unsigned char b) {
  return in_path(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= '^') || b == '|';
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  switch (set) {
    case EncodeSet::kC0Control:
      return in_c0_control(byte);
    case EncodeSet::kFragment:
      return in_c0_control(byte) || byte == ' ' || byte == '"' || byte == '<' || byte == '>' ||
             byte == '`';
    case EncodeSet::kQuery:
      return in_query(byte);
    case EncodeSet::kSpecialQuery:
      return in_query(byte) || byte == '\'';
    case EncodeSet::kPath:
      return in_path(byte);
    case EncodeSet::kUserinfo:
      return in_userinfo(byte);
  }
  // Reached only by a value outside the enum; every byte is then encoded.
  return true;
}

void percent_encode_append(std::string_view text, EncodeSet set, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned, so that a byte such as 0xC3 gives the table indexes 12 and 3 and not a negative
    // one.
    auto byte = static_cast<unsigned char>(ch);
    if (in_encode_set(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode_append(text, set, out);
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow: for %41 alone, 0 + 2 < 3 holds, and 4 * 16 + 1 = 65 is 'A'.
    // Decoded bytes are not scanned again, so %2541 ends as %41.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace zv::platform
