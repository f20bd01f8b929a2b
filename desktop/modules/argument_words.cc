/*
 * Walks the text once, adding characters to the current word and moving that word to the list at
 * an unquoted blank or at the end. Quoted and bare pieces that touch join into one word, so a"b"c
 * gives abc.
 */
#include "desktop/modules/argument_words.h"

namespace zv::desktop {

std::expected<std::vector<std::string>, DesktopError> split_argument_words(std::string_view text) {
  const std::string kOpen = "missing closing quote";
  std::vector<std::string> words;
  std::string word;
  // Kept apart from whether word is empty, so that '' still yields an empty word.
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    if (c == '\\') {
      if (++i == text.size()) return std::unexpected(kOpen);
      // Backslash-newline joins lines; between words it starts none.
      if (text[i] == '\n') continue;
      word += text[i];
      in_word = true;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::unexpected(kOpen);
      word.append(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::unexpected(kOpen);
        char d = text[i];
        if (d == '"') break;
        // Inside double quotes a backslash escapes only these five characters; before another one,
        // such as n, both the backslash and the character are kept.
        if (d == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
             text[i + 1] == '`' || text[i + 1] == '\n')) {
          if (text[++i] != '\n') word += text[i];
        } else {
          word += d;
        }
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace zv::desktop
