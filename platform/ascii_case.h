// ASCII letter case: the one rule for the names that protocols and files compare without case
// (header field names, media types, schemes, host names, file extensions, option words). Only A-Z
// and a-z are folded; every other byte, those of UTF-8 sequences included, stays as it is. Text in
// a person's language is lowered by lower_case (text.h) instead.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zv::platform {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

constexpr bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// A strict ordering of the texts with their letters folded, comparing bytes as char: for maps
// keyed by names without case.
constexpr bool ascii_iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_lower(x) < ascii_lower(y);
  });
}

}  // namespace zv::platform
