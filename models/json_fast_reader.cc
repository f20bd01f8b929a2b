/*
 * Walks the bytes of a JSON text once, either building its Json value or, with nothing built,
 * checking that the text is already in write_json's exact form. A read goes from document to
 * value, which hands brackets to object or array; these call value again for what they hold, so
 * nesting uses the call stack and the depth limit bounds it. The methods share one cursor that
 * moves forward and is not rewound, so the first false ends the whole read. In building mode they
 * also share a running memory estimate.
 */
#include "models/json_fast_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zv::models::internal {
namespace {

// kBuild makes values; kCanonical builds nothing and also requires write_json's exact form.
enum class Mode { kBuild, kCanonical };

// Form feed and vertical tab are not JSON blanks, so a text such as {"a":1} followed by \f is
// refused.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases; the canonical mode rules out upper case itself before it calls this.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `p` (lead byte 0x80 or above), 0 if it is not.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as malformed.
  auto in = [&](size_t k, unsigned char lo, unsigned char hi) {
    return p + k < end && p[k] >= lo && p[k] <= hi;
  };
  unsigned char c = p[0];
  // 0xC0 and 0xC1 reach the final return 0: they could only start an overlong form of a one-byte
  // character.
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  // A second byte below 0xA0 would be an overlong form of a code point under 0x800.
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  // The upper bound 0x9F keeps out the surrogates: ED A0 80 would be U+D800.
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  // A second byte below 0x90 would be an overlong form of a code point under 0x10000.
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  // The bound 0x8F ends the range at U+10FFFF.
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, which unicode_escape ensures.
// U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// One object reads one text once, since neither cursor nor cost is reset. It points into the text,
// which must outlive it. In kCanonical the out pointers are null, so each write through them has
// to stay under kBuild.
template <Mode kMode>
class FastReader {
 public:
  static constexpr bool kBuild = kMode == Mode::kBuild;

  explicit FastReader(std::string_view text, const FastReadLimits& limits = {})
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        limits_(limits) {}

  bool document(Json* out) {
    // The result can be dropped even in canonical mode: a leading blank then fails in value, and a
    // trailing one leaves the cursor short of the end.
    blanks();
    if (!value(out, 0)) return false;
    blanks();
    return p_ == end_;
  }

 private:
  // Blanks are read over when building; write_json writes none.
  bool blanks() {
    if constexpr (kBuild) {
      while (p_ < end_ && is_blank(static_cast<char>(*p_))) ++p_;
      return true;
    } else {
      return p_ == end_ || !is_blank(static_cast<char>(*p_));
    }
  }
  // The full reader's estimate of the values' memory: past the budget, it tells the error.
  bool spend(std::size_t bytes) {
    if constexpr (kBuild) {
      // The estimate only grows; a member later replaced by a repeated key stays counted. {"a":1}
      // costs 48 for the object, 81 for the key and 32 for the number, 161 in all.
      cost_ += bytes;
      return cost_ <= limits_.budget;
    } else {
      return true;
    }
  }

  bool literal(const char* word, size_t n) {
    // The length is compared first so that memcmp stays inside the text. A longer word such as
    // nulll matches here and fails on its leftover letter in the caller.
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  bool value(Json* out, size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        if constexpr (kBuild) {
          std::string s;
          if (!string(&s) || !spend(48 + s.size())) return false;
          *out = Json(std::move(s));
          return true;
        } else {
          return string(nullptr);
        }
      }
      case 't':
        if (!literal("true", 4) || !spend(32)) return false;
        if constexpr (kBuild) *out = Json(true);
        return true;
      case 'f':
        if (!literal("false", 5) || !spend(32)) return false;
        if constexpr (kBuild) *out = Json(false);
        return true;
      case 'n':
        if (!literal("null", 4) || !spend(32)) return false;
        if constexpr (kBuild) *out = Json(nullptr);
        return true;
      default:
        // Any other byte lands here too. The ] in [1,] is refused because number finds no digit,
        // which is how trailing commas are caught.
        return spend(32) && number(out);
    }
  }

  // The opening bracket of an object or array at `depth`; `empty` when `close` follows at once.
  bool open_container(size_t depth, char close, bool& empty) {
    // The outermost container has depth 1, so with a limit of 128 the 128th nested bracket is read
    // and the 129th refused.
    if (depth > limits_.max_depth || !spend(48)) return false;
    ++p_;
    if (!blanks()) return false;
    // At the end of the text `empty` stays false, and the caller's loop then fails on the missing
    // member or element.
    empty = p_ < end_ && *p_ == close;
    if (empty) ++p_;
    return true;
  }

  // What follows a member or element: a comma (`more`) or the closing bracket.
  bool next(char close, bool& more) {
    if (!blanks() || p_ == end_) return false;
    more = *p_ == ',';
    if (!more && *p_ != close) return false;
    ++p_;
    return true;
  }

  bool object(Json* out, size_t depth) {
    bool empty = false;
    if (!open_container(depth, '}', empty)) return false;
    Json::object_t* members = nullptr;
    if constexpr (kBuild) {
      *out = Json::object();
      members = &out->get_ref<Json::object_t&>();
    }
    // Keys are local to each object: nested objects have keys of their own.
    std::string key;
    std::string previous;
    bool first = true;
    for (bool more = !empty; more;) {
      if (!blanks() || p_ == end_ || *p_ != '"') return false;
      // string() appends, and the key was moved from or swapped in the round before, so it must be
      // emptied first.
      key.clear();
      if (!string(&key) || !spend(80 + key.size())) return false;
      if constexpr (!kBuild) {
        // Unique and ascending: each key above the one before it.
        if (!first && !(previous < key)) return false;
        // The swap makes this key the one to beat and reuses the old buffer. std::string compares
        // bytes as unsigned, so the order is ascending byte order.
        previous.swap(key);
      }
      first = false;
      if (!blanks() || p_ == end_ || *p_ != ':') return false;
      ++p_;
      if (!blanks()) return false;
      if constexpr (kBuild) {
        Json member;
        if (!value(&member, depth)) return false;
        members->append(std::move(key), std::move(member));
      } else {
        if (!value(nullptr, depth)) return false;
      }
      if (!next('}', more)) return false;
    }
    // Members go in key order; a repeated key keeps its last value.
    if constexpr (kBuild) {
      // finish stands first so that it runs for each object built; with the operands swapped it
      // would be skipped whenever unique_keys is off.
      if (!members->finish() && limits_.unique_keys) return false;
    }
    return true;
  }

  bool array(Json* out, size_t depth) {
    bool empty = false;
    if (!open_container(depth, ']', empty)) return false;
    Json::array_t* elements = nullptr;
    if constexpr (kBuild) {
      *out = Json::array();
      elements = &out->get_ref<Json::array_t&>();
    }
    for (bool more = !empty; more;) {
      if (!blanks()) return false;
      if constexpr (kBuild) {
        elements->emplace_back();
        // The pointer is taken after the append, which may move the elements, and is done with
        // before the next one.
        if (!value(&elements->back(), depth)) return false;
      } else {
        if (!value(nullptr, depth)) return false;
      }
      if (!next(']', more)) return false;
    }
    return true;
  }

  // The string at the opening quote; its text is appended to `s` when given.
  bool string(std::string* s) {
    ++p_;
    // `run` marks the first byte not yet copied, so plain stretches are appended in one piece. For
    // ab\ncd, ab is flushed at the backslash, escape adds the newline, and cd is flushed at the
    // closing quote.
    const unsigned char* run = p_;
    auto flush = [&] {
      if (s) s->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
    };
    while (true) {
      if (p_ == end_) return false;
      unsigned char c = *p_;
      if (c == '"') {
        flush();
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c < 0x80 && c != '\\') {
        ++p_;
        continue;
      }
      if (c >= 0x80) {
        size_t n = utf8_length(p_, end_);
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      // Must come before escape, which moves the cursor that ends the run.
      flush();
      if (!escape(s)) return false;
      run = p_;
    }
  }

  // The escape at the backslash.
  bool escape(std::string* s) {
    ++p_;
    if (p_ == end_) return false;
    char c = static_cast<char>(*p_++);
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
        plain = c;
        break;
      case '/':
        if constexpr (!kBuild) return false;  // written as a plain '/'
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return unicode_escape(s);
      default:
        return false;
    }
    if (s) s->push_back(plain);
    return true;
  }

  // Leaves the cursor in place; the callers step over the four digits themselves.
  bool hex4(uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(static_cast<char>(p_[i]));
      if (h < 0) return false;
      cp = (cp << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  bool unicode_escape(std::string* s) {
    if constexpr (!kBuild) {
      // write_json_string escapes only control characters without a short escape, as \u00xx.
      if (end_ - p_ < 4 || p_[0] != '0' || p_[1] != '0') return false;
      int hi = p_[2] == '0' ? 0 : p_[2] == '1' ? 1 : -1;
      char low = static_cast<char>(p_[3]);
      bool lower_hex = (low >= '0' && low <= '9') || (low >= 'a' && low <= 'f');
      if (hi < 0 || !lower_hex) return false;
      int cp = hi * 16 + hex_value(low);
      if (cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
      p_ += 4;
      if (s) s->push_back(static_cast<char>(cp));
      return true;
    } else {
      uint32_t cp = 0;
      if (!hex4(cp)) return false;
      p_ += 4;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        uint32_t low = 0;
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
        p_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
        p_ += 4;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      if (s) append_utf8(*s, cp);
      return true;
    }
  }

  bool digits() {
    if (p_ == end_ || !is_digit(static_cast<char>(*p_))) return false;
    while (p_ < end_ && is_digit(static_cast<char>(*p_))) ++p_;
    return true;
  }

  bool number(Json* out) {
    const unsigned char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return false;
    // A leading zero stands alone: of 01 only the 0 is taken, and the 1 left over is refused by
    // the caller.
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      is_float = true;
    }
    std::string_view token(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
    if (!is_float) {
      // An integer that fits keeps its class; one that does not is read as floating point.
      uint64_t magnitude = 0;
      bool fits = true;
      for (char d : token.substr(negative ? 1 : 0)) {
        uint64_t digit = static_cast<uint64_t>(d - '0');
        // Tests for overflow before it happens. With 1844674407370955161 read so far, a digit 5
        // still fits (UINT64_MAX exactly), while for 6 the bound drops to 1844674407370955160 and
        // the number becomes a float.
        if (magnitude > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
      // Leading zeros are already ruled out, so a fitting integer has one spelling and is
      // canonical as it stands.
      if (fits && !negative) {
        if constexpr (kBuild) *out = Json(magnitude);
        return true;
      }
      // 2^63 gets its own case because it has no positive int64_t to negate. When building, -0
      // becomes the integer 0.
      if (fits && negative && magnitude <= (uint64_t{1} << 63)) {
        if constexpr (kBuild) {
          *out = Json(magnitude == (uint64_t{1} << 63) ? INT64_MIN
                                                        : -static_cast<int64_t>(magnitude));
          return true;
        } else {
          return magnitude != 0;  // -0 is written 0
        }
      }
    }
    // Out of range either way (overflow, or underflow to zero or a subnormal) is left to the full
    // reader, which tells the one and reads the other.
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return false;
    if (!std::isfinite(value)) return false;
    if constexpr (kBuild) {
      *out = Json(value);
      return true;
    } else {
      // Refuses 1.50, which is written 1.5, and integers too large for their classes, whose float
      // text has a point or an exponent.
      return json_float_text(value) == token;
    }
  }

  // The next unread byte; it may equal end_, so that has to be checked before reading through it.
  const unsigned char* p_;
  const unsigned char* end_;
  FastReadLimits limits_;
  std::size_t cost_ = 0;
};

}  // namespace

bool fast_parse_json(std::string_view text, Json& out, const FastReadLimits& limits) {
  // A byte order mark is read over by the full reader; it is rare enough to leave to it.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) return false;
  return FastReader<Mode::kBuild>(text, limits).document(&out);
}

// The default depth limit applies here as well, so a text nested past it is not canonical; the
// memory budget is not counted in this mode.
bool fast_is_canonical_json(std::string_view text) {
  return FastReader<Mode::kCanonical>(text).document(nullptr);
}

}  // namespace zv::models::internal
