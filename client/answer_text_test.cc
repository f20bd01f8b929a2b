#include "client/answer_text.h"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(DecodeAnswerText, EveryEncodingOfTheLabelTableDecodes) {
  struct Case {
    std::string label;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"utf8", "\xC3\xA9", "\xC3\xA9"},
      {"CP866", "\x80", "\xD0\x90"},             // А
      {"latin2", "\xA1", "\xC4\x84"},            // Ą
      {"iso-8859-8-i", "\xE0", "\xD7\x90"},      // א
      {"iso-8859-16", "a\x9F\xA1\xFE", "a\xC2\x9F\xC4\x84\xC8\x9B"},  // Ą ț
      {"koi8-u", "\xA4", "\xD1\x94"},            // є
      {"mac", "\x80", "\xC3\x84"},               // Ä
      {"tis-620", "\xA1", "\xE0\xB8\x81"},       // ก
      {"latin1", "\x80", "\xE2\x82\xAC"},        // € as windows-1252
      {"iso-8859-9", "\xD0", "\xC4\x9E"},        // Ğ as windows-1254
      {"x-mac-ukrainian", "\x80", "\xD0\x90"},   // А
      {"gb2312", "\xB0\xA1", "\xE5\x95\x8A"},    // 啊
      {"gb18030", "\x81\x30\x81\x30", "\xC2\x80"},
      {"big5", "\xA4\x40", "\xE4\xB8\x80"},      // 一
      {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"},    // あ
      {"csiso2022jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},
      {"sjis", "\x82\xA0", "\xE3\x81\x82"},      // あ
      {"korean", "\xB0\xA1", "\xEA\xB0\x80"},    // 가
      {"iso-2022-kr", "anything", "\xEF\xBF\xBD"},
      {"utf-16be", std::string("\0A", 2), "A"},
      {"ucs-2", std::string("A\0", 2), "A"},
      {"x-user-defined", "A\x80\xFF", "A\xEF\x9E\x80\xEF\x9F\xBF"},
      // A label that names no encoding, even one a decoder knows by another table, is UTF-8.
      {"ebcdic-cp-us", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_answer_text(c.body, "text/plain; charset=" + c.label), c.text) << c.label;
  }
}

}  // namespace
}  // namespace zv::client
