// The quoted form of a text, used by every diagnostic text of the query language: the text between
// double quotes, with a double quote or backslash preceded by a backslash; tab, line feed, carriage
// return and NUL written as \t, \n, \r and \0; any other non-printable character as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace zv::query {

std::string quote_text(std::string_view text);

}  // namespace zv::query
