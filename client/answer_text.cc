/*
 * Turns the raw bytes of an answer into UTF-8 text and reads a signed count from text. Decoding
 * first settles on a converter name, from a byte order mark or else from the charset label looked
 * up in a fixed table. Three table names are handled by code here and the others go to an ICU
 * converter. Apart from the single replacement character, decoded text passes through UTF-16 and
 * ends in utf8_of. The table is the only shared state and is constant after its first use. The
 * count parser works on its own and reports failures as parse errors.
 */
#include "client/answer_text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/utf8.h"

namespace zv::client {
namespace {

// Vertical tab is not in the set, which is one difference from isspace in the C locale.
bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only the view shrinks, so the result still points into the caller's text. Text made of blanks
// alone is used up by the first loop, and the empty tests keep front() and back() off an empty
// view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The charset parameter of a Content-Type value, lower-cased; empty when there is none.
std::string charset_label(std::string_view content_type) {
  // A single byte outside the range discards the whole value, even when a good charset precedes
  // it. After this loop the only blanks left for trim_ascii to meet are spaces and tabs.
  for (char c : content_type) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
  }
  // What stands before the first semicolon is the media type and is not searched.
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view param = trim_ascii(rest.substr(0, next));
    size_t eq = param.find('=');
    // A parameter without an equals sign is passed over, and the search goes on with the next one.
    if (eq != std::string_view::npos) {
      std::string name = platform::ascii_lower(trim_ascii(param.substr(0, eq)));
      std::string_view value = trim_ascii(param.substr(eq + 1));
      // The size test keeps a lone quote from counting as both the opening and the closing one. A
      // value of "utf-8" in quotes is 7 bytes long and keeps the 5 between them.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // The first charset parameter ends the search, even when its value is empty; a later one is
      // not looked at.
      if (name == "charset") {
        return platform::ascii_lower(trim_ascii(value));
      }
    }
    // next counts from the start of rest, so it is shifted back to an offset in content_type. In
    // "a/b;x=1;charset=l2" pos is 3 and next is 3, which gives 7, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// The encodings of the WHATWG Encoding Standard by their labels, with the converter that decodes
// each. "replacement" and "x-user-defined" are decoded here, not by a converter.
struct Encoding {
  // Either a name for ucnv_open or one of the three constants below, which decode_answer_text must
  // recognise before it reaches ICU.
  std::string_view converter;
  // Written in lower case, because converter_for compares them exactly with a label that
  // charset_label has already lower-cased. A capital letter here would make the label unreachable.
  std::vector<std::string_view> labels;
};

// The table and the tests in decode_answer_text share these constants, so a name changed here
// changes in both places.
constexpr std::string_view kReplacement = "replacement";
constexpr std::string_view kUserDefined = "x-user-defined";
constexpr std::string_view kLatin10 = "ISO-8859-16";  // not among the system's converters

const std::vector<Encoding>& encodings() {
  // Built once, on the first call. The views point at string literals, so they stay valid as long
  // as the program runs. A converter may have several rows: both groups of ISO-8859-8 labels
  // decode with the same one.
  static const std::vector<Encoding> table = {
      {"UTF-8",
       {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
        "x-unicode20utf8"}},
      {"ibm-866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
        "iso_8859-2:1987", "l2", "latin2"}},
      {"ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
        "iso_8859-3:1988", "l3", "latin3"}},
      {"ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
        "iso_8859-4:1988", "l4", "latin4"}},
      {"ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
        "iso_8859-5", "iso_8859-5:1988"}},
      {"ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
        "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
        "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
        "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
        "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      {kLatin10, {"iso-8859-16"}},
      {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252",
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
        "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
        "us-ascii", "windows-1252", "x-cp1252"}},
      {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      {"GBK",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
        "iso-ir-58", "x-gbk"}},
      {"GB18030", {"gb18030"}},
      {"Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
        "x-sjis"}},
      {"windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
        "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
      {kReplacement,
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
        "replacement"}},
      {"UTF-16BE", {"unicodefffe", "utf-16be"}},
      {"UTF-16LE",
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {kUserDefined, {"x-user-defined"}},
  };
  return table;
}

// The converter name of a label; a label that names no encoding gives UTF-8.
std::string converter_for(const std::string& label) {
  // Rows are searched in order and the first equal label wins. The name found can differ from the
  // label: "latin1" gives windows-1252, where byte 0x80 is the euro sign. An empty label equals
  // none in the table and so ends at UTF-8.
  for (const auto& encoding : encodings()) {
    for (std::string_view known : encoding.labels) {
      if (known == label) return std::string(encoding.converter);
    }
  }
  return "UTF-8";
}

// UTF-16 text as UTF-8, unpaired surrogates as U+FFFD.
std::optional<std::string> utf8_of(const UChar* text, int32_t length) {
  // One UTF-16 unit needs at most 3 bytes in UTF-8: a surrogate pair takes 4 bytes for its two
  // units, and a substituted U+FFFD takes 3. The extra byte leaves room for the terminating NUL,
  // so even an empty text has a buffer.
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, text, length, 0xFFFD,
                     nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Cuts off the unused space and the NUL; written counts neither.
  out.resize(static_cast<size_t>(written));
  return out;
}

// ISO-8859-16: bytes below 0xA0 as Latin-1, the upper half from its own table.
std::string decode_latin10(std::string_view body) {
  // Indexed by the byte minus 0xA0, so the 96 entries cover exactly 0xA0 to 0xFF. Byte 0xA1 takes
  // entry 1, U+0104.
  static constexpr unsigned short kUpper[96] = {
      0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218,
      0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D,
      0x00B6, 0x00B7, 0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0,
      0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB,
      0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6,
      0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1,
      0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC,
      0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,
      0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};
  std::vector<UChar> wide;
  wide.reserve(body.size());
  for (char c : body) {
    // Where char is signed, byte 0xA1 would be negative, pass the test below and give a wrong
    // character. The cast makes the comparison and the index work on 0 to 255.
    const auto b = static_cast<unsigned char>(c);
    wide.push_back(b < 0xA0 ? b : kUpper[b - 0xA0]);
  }
  return utf8_of(wide.data(), static_cast<int32_t>(wide.size())).value_or(std::string());
}

// x-user-defined: ASCII as it is, every other byte into the private-use range from U+F780.
std::string decode_user_defined(std::string_view body) {
  std::vector<UChar> wide;
  wide.reserve(body.size());
  for (char c : body) {
    const auto b = static_cast<unsigned char>(c);
    // Byte 0x80 becomes U+F780 and 0xFF becomes U+F7FF, so each byte can be told from its
    // character.
    wide.push_back(static_cast<UChar>(b < 0x80 ? b : 0xF780 + (b - 0x80)));
  }
  return utf8_of(wide.data(), static_cast<int32_t>(wide.size())).value_or(std::string());
}

// Gives no value when ICU cannot open the converter or reports a failure. Malformed input is not
// such a failure: ICU's default callback puts a substitution character in its place and goes on.
std::optional<std::string> decode_with(std::string_view body, const std::string& converter) {
  UErrorCode status = U_ZERO_ERROR;
  // The deleter closes the converter on every return path; unique_ptr does not call it for a null
  // pointer.
  std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(converter.c_str(), &status),
                                                          ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  // Room for two UTF-16 units per input byte and a terminator. If a converter produced more, ICU
  // would report an overflow and the function would return no value, not a cut text.
  std::vector<UChar> wide(body.size() * 2 + 1);
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), body.data(),
                            static_cast<int32_t>(body.size()), &status);
  // The same status went through both calls. A mere warning from ucnv_open does not stop the
  // conversion, because U_FAILURE is true for errors only.
  if (U_FAILURE(status)) return std::nullopt;
  return utf8_of(wide.data(), n);
}

}  // namespace

std::string decode_answer_text(std::string_view body, std::string_view content_type) {
  std::string converter;
  // The mark is looked for before the label, so a body starting with FF FE is read as UTF-16LE
  // even under charset=utf-8. Removing it here keeps U+FEFF out of the text.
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
  // The replacement encoding stands for encodings that are unsafe to decode: one U+FFFD.
  if (converter == kReplacement) return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  // This name and the next are decoded by local code, so they must be caught before decode_with
  // hands the name to ucnv_open.
  if (converter == kUserDefined) return decode_user_defined(body);
  if (converter == kLatin10) return decode_latin10(body);
  // A converter that cannot be opened or that fails leads to a second attempt as UTF-8. If that
  // fails too, the caller gets an empty string and no error.
  if (auto text = decode_with(body, converter)) return *text;
  return decode_with(body, "UTF-8").value_or(std::string());
}

// Errors come in reading order: the first bad character or the first digit that overflows ends the
// parse. A long run of nines followed by "x" is therefore reported as too large, not as an invalid
// digit.
std::expected<int64_t, ClientError> parse_event_count(std::string_view text) {
  text = platform::trim_unicode_space(text);
  if (text.empty())
    return std::unexpected(ClientError::parse("cannot parse integer from empty string"));
  bool negative = text.front() == '-';
  std::string_view digits = text;
  // Just one sign is taken off. A second one, as in "+-5", fails the digit test in the loop, and a
  // sign alone leaves no digits.
  if (text.front() == '+' || text.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(ClientError::parse("invalid digit found in string"));
  // Accumulate toward the sign so that the most negative value fits.
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::unexpected(ClientError::parse("invalid digit found in string"));
    int d = c - '0';
    if (negative) {
      // Tests before multiplying, since signed overflow is undefined. With value
      // -922337203685477580, digit 8 gives the limit -922337203685477580 and passes, while 9 gives
      // -922337203685477579 and fails. Division truncates toward zero, which is the rounding
      // needed here.
      if (value < (std::numeric_limits<int64_t>::min() + d) / 10) {
        return std::unexpected(ClientError::parse("number too small to fit in target type"));
      }
      value = value * 10 - d;
    } else {
      // The mirror case: with value 922337203685477580, digit 7 just fits and 8 lowers the limit
      // to 922337203685477579.
      if (value > (std::numeric_limits<int64_t>::max() - d) / 10) {
        return std::unexpected(ClientError::parse("number too large to fit in target type"));
      }
      value = value * 10 + d;
    }
  }
  return value;
}

}  // namespace zv::client
