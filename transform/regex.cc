#include "transform/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <utility>

namespace zv::transform {
namespace {

// Heap budget of one interpreted search, in KiB.
constexpr unsigned kRegexHeapLimitKib = 20'000;
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string error_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("regular expression error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread search state, reused by every search on the thread so that a search allocates
// nothing: the match data (only whether there is a match matters, so one pair), the limits and
// the stack of the compiled matcher.
class SearchState {
 public:
  SearchState()
      : match_data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        jit_stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (context_ != nullptr) {
      pcre2_set_match_limit(context_, kRegexMatchLimit);
      pcre2_set_depth_limit(context_, kRegexDepthLimit);
      pcre2_set_heap_limit(context_, kRegexHeapLimitKib);
      if (jit_stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
  }
  ~SearchState() {
    pcre2_jit_stack_free(jit_stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(match_data_);
  }
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  bool ok() const { return match_data_ != nullptr && context_ != nullptr; }
  pcre2_match_data* match_data() { return match_data_; }
  pcre2_match_context* context() { return context_; }

 private:
  pcre2_match_data* match_data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* jit_stack_;
};

}  // namespace

struct Regex::Code {
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  pcre2_code* code;
};

std::string RegexError::text() const {
  if (kind == Kind::kParse)
    return fmt::format("Parsing error at position {}: {}", position, description);
  return description;
}

Regex::Regex(Key, std::string pattern, std::unique_ptr<Code> code)
    : pattern_(std::move(pattern)), code_(std::move(code)) {}

Regex::~Regex() = default;

std::expected<std::shared_ptr<const Regex>, RegexError> Regex::compile(std::string_view pattern) {
  // UTF and UCP: texts are UTF-8 and classes such as \w follow Unicode. Invalid UTF-8 in a
  // subject is tolerated (it never matches a character). \C could split a character and is
  // refused.
  constexpr uint32_t kOptions =
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kOptions, &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return std::unexpected(RegexError{RegexError::Kind::kParse,
                                      static_cast<std::size_t>(error_offset),
                                      error_message(error_code)});
  }
  auto owned = std::make_unique<Code>(code);
  // Without JIT support the interpreter runs the same pattern, under the same limits.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return std::make_shared<const Regex>(Key{}, std::string(pattern), std::move(owned));
}

std::expected<bool, RegexError> Regex::search(std::string_view text) const {
  thread_local SearchState state;
  if (!state.ok()) {
    return std::unexpected(
        RegexError{RegexError::Kind::kRuntime, 0, error_message(PCRE2_ERROR_NOMEMORY)});
  }
  const char* subject = text.empty() ? "" : text.data();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0,
                       state.match_data(), state.context());
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return std::unexpected(RegexError{RegexError::Kind::kRuntime, 0, error_message(rc)});
}

}  // namespace zv::transform
