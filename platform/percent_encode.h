// Percent-encoding and decoding of URL components. The encode sets nest as the URL Standard
// defines them: each set holds every byte the previous one holds, plus a few printable ASCII
// characters. Bytes outside printable ASCII (C0 controls, DEL and every byte of a non-ASCII UTF-8
// sequence) are in every set, so encoding UTF-8 text byte by byte encodes each non-ASCII code
// point as the percent-encoded bytes of its UTF-8 form.
#pragma once

#include <string>
#include <string_view>

namespace zv::platform {

enum class EncodeSet {
  kC0Control,     // controls and everything above "~"
  kFragment,      // + space " < > `
  kQuery,         // C0 control + space " # < >
  kSpecialQuery,  // query + '
  kPath,          // query + ? ^ ` { }
  kUserinfo,      // path + / : ; = @ [ \ ] |
};

// Whether `byte` is percent-encoded under `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `out`, writing each byte of `set` as "%XX" (upper-case hex).
void percent_encode_append(std::string_view text, EncodeSet set, std::string& out);

// `text` percent-encoded under `set`.
std::string percent_encode(std::string_view text, EncodeSet set);

// `text` as a value of the application/x-www-form-urlencoded serialization: A-Z a-z 0-9 * - . _
// stay, a blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// Replaces every "%" followed by two hex digits with the byte they name; any other "%" stays as
// it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace zv::platform
