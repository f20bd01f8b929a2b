// Compiled patterns of the engine with look-around. A Regex is immutable after compilation and
// may be searched from any number of threads at once. Every search runs with a match limit and a
// depth limit, so a pattern that backtracks catastrophically ends with an error instead of
// holding its thread. Patterns and texts are UTF-8; character classes follow Unicode.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zv::transform {

// An error of the pattern engine: a pattern that does not compile (kind kParse, with the byte
// offset in the pattern where it was found) or a search that failed while running (kind
// kRuntime, for instance a limit that was hit).
struct RegexError {
  enum class Kind { kParse, kRuntime };
  Kind kind = Kind::kParse;
  std::size_t position = 0;
  std::string description;

  // The diagnostic text: "Parsing error at position N: DESCRIPTION" for a parse error, the
  // description alone for a run-time error.
  std::string text() const;
};

// Backtracking budget of one search (steps of the matcher) and its nesting depth.
inline constexpr unsigned kRegexMatchLimit = 1'000'000;
inline constexpr unsigned kRegexDepthLimit = 10'000;

class Regex {
 public:
  // Compiles `pattern` case-sensitively, with no flags but those the pattern itself carries
  // (for example a leading "(?i)").
  static std::expected<std::shared_ptr<const Regex>, RegexError> compile(std::string_view pattern);

  // Only compile() builds one; the key keeps the constructor out of other hands.
  class Key {
    friend class Regex;
    Key() = default;
  };
  struct Code;
  Regex(Key, std::string pattern, std::unique_ptr<Code> code);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Searches the pattern anywhere in `text` (unanchored). A limit hit or any other failure of
  // the matcher is a kRuntime error; a text that is not valid UTF-8 is searched only in its
  // valid parts.
  std::expected<bool, RegexError> search(std::string_view text) const;

  // The pattern text as compiled.
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
  std::unique_ptr<Code> code_;
};

}  // namespace zv::transform
