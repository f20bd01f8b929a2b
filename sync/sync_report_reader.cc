// The reader of the report file: strict about the shapes of the records, lenient about their
// layout (keys in any order, unknown keys passed over, an array form of every record).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/text.h"
#include "sync/sync_report.h"

namespace zv::sync {

namespace {

constexpr int kDepthAllowance = 128;

struct Fail {
  std::string message;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<SyncReport, SyncError> run() {
    SyncReport report;
    if (!read_sync_report(report)) return std::unexpected(located());
    skip_ws();
    if (pos_ < text_.size()) {
      error_ = "trailing characters";
      return std::unexpected(located());
    }
    return report;
  }

 private:
  // --- the low level -------------------------------------------------------------------------
  void skip_ws() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool eof() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }
  std::string located() const {
    size_t line = 1, column = 0;
    size_t end = std::min(pos_, text_.size());
    for (size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    if (pos_ < text_.size()) ++column;
    return error_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  bool enter() {
    if (--depth_ == 0) return fail("recursion limit exceeded");
    return true;
  }
  void leave() { ++depth_; }

  // What the value ahead is, for invalid-type messages; consumes it.
  bool describe_value(std::string& found) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    if (c == '"') {
      std::string s;
      if (!read_string(s)) return false;
      found = "string " + platform::debug_quote(s);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!read_number(n)) return false;
      found = n.describe();
      return true;
    }
    if (literal("true")) return (found = "boolean `true`", true);
    if (literal("false")) return (found = "boolean `false`", true);
    if (literal("null")) return (found = "null", true);
    if (c == '[') return (found = "sequence", true);
    if (c == '{') return (found = "map", true);
    return fail("expected value");
  }
  bool invalid_type(std::string_view expected) {
    std::string found;
    size_t start = pos_;
    if (!describe_value(found)) return false;
    if (found == "sequence" || found == "map") pos_ = start, skip_ws();
    return fail("invalid type: " + found + ", expected " + std::string(expected));
  }
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  struct Number {
    bool integer = true;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    double value = 0;
    std::string text;
    std::string describe() const {
      if (integer && !overflow) {
        return "integer `" + (negative ? "-" : std::string()) + std::to_string(magnitude) + "`";
      }
      std::string t = std::to_string(value);
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, value);
      t.assign(buf, res.ptr);
      if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
      return "floating point `" + t + "`";
    }
  };
  bool read_number(Number& n) {
    size_t start = pos_;
    if (peek() == '-') n.negative = true, ++pos_;
    if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && peek() == '.') {
      n.integer = false;
      ++pos_;
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      n.integer = false;
      ++pos_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++pos_;
      if (eof() || !(peek() >= '0' && peek() <= '9')) return fail("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    n.text = std::string(text_.substr(start, pos_ - start));
    if (n.integer) {
      std::string_view digits = std::string_view(n.text).substr(n.negative ? 1 : 0);
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n.magnitude);
      if (res.ec == std::errc::result_out_of_range) n.overflow = true;
    }
    n.value = std::strtod(n.text.c_str(), nullptr);
    if (!n.integer && std::isinf(n.value)) return fail("number out of range");
    return true;
  }
  bool read_hex4(unsigned& out) {
    if (pos_ + 4 > text_.size()) return (pos_ = text_.size(), fail("EOF while parsing a string"));
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("invalid escape");
    }
    return true;
  }
  static void append_utf8(std::string& s, char32_t cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool read_string(std::string& out) {
    ++pos_;  // the opening quote
    out.clear();
    while (true) {
      if (eof()) return fail("EOF while parsing a string");
      char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (eof()) return fail("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned hi;
          if (!read_hex4(hi)) return false;
          char32_t cp = hi;
          if (hi >= 0xD800 && hi <= 0xDBFF) {
            unsigned lo;
            if (!literal("\\u")) return fail("unexpected end of hex escape");
            if (!read_hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
          } else if (hi >= 0xDC00 && hi <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }
  // Passes over one well-formed value of any depth, iteratively (no recursion).
  bool skip_value() {
    std::string closers;
    while (true) {
      skip_ws();
      if (eof()) return fail("EOF while parsing a value");
      char c = peek();
      if (c == '{' || c == '[') {
        closers += c == '{' ? '}' : ']';
        ++pos_;
        skip_ws();
        if (!eof() && peek() == closers.back()) {
          ++pos_;
          closers.pop_back();
        } else {
          if (closers.back() == '}' && !skip_key()) return false;
          continue;
        }
      } else {
        std::string ignored;
        if (!describe_value(ignored)) return false;
      }
      // After a value: close containers or go to the next element.
      while (true) {
        if (closers.empty()) return true;
        skip_ws();
        if (eof()) {
          return fail(closers.back() == '}' ? "EOF while parsing an object"
                                            : "EOF while parsing a list");
        }
        char d = peek();
        if (d == closers.back()) {
          ++pos_;
          closers.pop_back();
          continue;
        }
        if (d != ',')
          return fail(closers.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (!eof() && peek() == closers.back()) return fail("trailing comma");
        if (closers.back() == '}' && !skip_key()) return false;
        break;
      }
    }
  }
  bool skip_key() {
    std::string key;
    return read_key(key);
  }
  bool read_key(std::string& key) {
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail("key must be a string");
    if (!read_string(key)) return false;
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    ++pos_;
    return true;
  }

  // Reads the members of an object whose "{" is consumed, up to and with its "}"; `on_member`
  // reads each value after its key.
  template <class OnMember>
  bool read_members(OnMember on_member) {
    skip_ws();
    if (!eof() && peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      std::string key;
      if (!read_key(key) || !on_member(key)) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (!eof() && peek() == '}') return fail("trailing comma");
    }
  }

  // --- records -------------------------------------------------------------------------------
  // Reads an object or array record. `on_key` reads a field by name (returns false on error;
  // sets `known` false for keys the record does not have); `on_element` reads the i-th field.
  template <class OnKey, class OnElement, class Finish>
  bool read_record(std::string_view expecting, std::string_view array_expecting, size_t fields,
                   size_t required_in_array, OnKey on_key, OnElement on_element, Finish finish) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    if (c != '{' && c != '[') return invalid_type(expecting);
    ++pos_;
    if (!enter()) return false;
    if (c == '{') {
      std::vector<std::string> seen;
      bool read = read_members([&](const std::string& key) {
        bool known = true;
        bool duplicate = std::find(seen.begin(), seen.end(), key) != seen.end();
        if (!on_key(key, known, duplicate)) return false;
        if (known) seen.push_back(key);
        return true;
      });
      if (!read) return false;
      leave();
      // A missing field is reported at the closing brace.
      --pos_;
      bool ok = finish(seen);
      ++pos_;
      return ok;
    }
    size_t count = 0;
    while (count < fields) {
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        if (count < required_in_array) {
          return fail("invalid length " + std::to_string(count) + ", expected " +
                      std::string(array_expecting));
        }
        break;
      }
      if (count > 0) {
        if (peek() != ',') return fail("expected `,` or `]`");
        ++pos_;
        skip_ws();
        if (!eof() && peek() == ']') return fail("trailing comma");
      }
      if (!on_element(count)) return false;
      ++count;
      skip_ws();
      if (!eof() && peek() == ']') break;
      if (count == fields) {
        if (eof()) return fail("EOF while parsing a list");
        if (peek() == ',') {
          ++pos_;
          skip_ws();
          if (!eof() && peek() == ']') return fail("trailing comma");
        }
        return fail("trailing characters");
      }
    }
    if (count < required_in_array) {
      return fail("invalid length " + std::to_string(count) + ", expected " +
                  std::string(array_expecting));
    }
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    ++pos_;  // ']'
    leave();
    return true;
  }

  bool missing(const std::vector<std::string>& seen, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
      if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
        return fail("missing field `" + std::string(key) + "`");
      }
    }
    return true;
  }

  bool read_text(std::string& out, std::string_view expecting = "a string") {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() != '"') return invalid_type(expecting);
    return read_string(out);
  }
  bool read_i64(std::int64_t& out) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type("i64");
    size_t start = pos_;
    Number n;
    if (!read_number(n)) return false;
    if (!n.integer || (n.overflow && !n.negative)) {
      pos_ = start;
      // A positive integer beyond u64 reads as a float.
      Number m = n;
      m.integer = false;
      pos_ = start + n.text.size();
      return fail("invalid type: " + m.describe() + ", expected i64");
    }
    if (n.negative) {
      if (n.overflow || n.magnitude > static_cast<std::uint64_t>(1) << 63) {
        return fail("invalid value: integer `" + n.text + "`, expected i64");
      }
      out = static_cast<std::int64_t>(0 - n.magnitude);
    } else {
      if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("invalid value: integer `" + n.text + "`, expected i64");
      }
      out = static_cast<std::int64_t>(n.magnitude);
    }
    return true;
  }
  bool read_time(models::DateTime& out) {
    std::string text;
    if (!read_text(text, "an RFC 3339 formatted date and time string")) return false;
    auto t = models::datetime_parse_strict(text);
    if (!t) return fail(std::string(models::parse_failure_text(t.error())));
    out = *t;
    return true;
  }
  bool read_optional_time(std::optional<models::DateTime>& out) {
    skip_ws();
    if (literal("null")) {
      out.reset();
      return true;
    }
    models::DateTime t;
    if (!read_time(t)) return false;
    out = t;
    return true;
  }
  bool read_mode(SyncMode& out) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    std::string word;
    if (peek() == '"') {
      if (!read_string(word)) return false;
    } else if (peek() == '{') {
      ++pos_;
      if (!read_key(word)) return false;
      skip_ws();
      if (!literal("null")) return fail("expected value");
      skip_ws();
      if (eof() || peek() != '}') return fail("expected value");
      ++pos_;
    } else {
      return fail("expected value");
    }
    auto mode = sync_mode_from_text(word);
    if (!mode) {
      return fail("unknown variant `" + word + "`, expected one of `push`, `pull`, `both`");
    }
    out = *mode;
    return true;
  }
  template <class ReadOne>
  bool read_list(ReadOne read_one) {
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    if (peek() != '[') return invalid_type("a sequence");
    ++pos_;
    if (!enter()) return false;
    skip_ws();
    if (!eof() && peek() == ']') {
      ++pos_;
      leave();
      return true;
    }
    while (true) {
      if (!read_one()) return false;
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (peek() == ']') {
        ++pos_;
        leave();
        return true;
      }
      if (peek() != ',') return fail("expected `,` or `]`");
      ++pos_;
      skip_ws();
      if (!eof() && peek() == ']') return fail("trailing comma");
    }
  }

  bool read_outcome(PeerOutcome& result) {
    enum class Kind { kImported, kSkipped, kFailed };
    struct {
      Kind kind = Kind::kImported;
      std::string text;
    } out;
    auto done = [&] {
      if (out.kind == Kind::kSkipped)
        result = PeerSkipped{out.text};
      else if (out.kind == Kind::kFailed)
        result = PeerFailedOutcome{out.text};
      else
        result = PeerImported{};
    };
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    constexpr std::string_view kExpect = "internally tagged enum PeerOutcome";
    auto kind_of = [&](const std::string& word) -> bool {
      if (word == "imported")
        out.kind = Kind::kImported;
      else if (word == "skipped")
        out.kind = Kind::kSkipped;
      else if (word == "failed")
        out.kind = Kind::kFailed;
      else
        return fail("unknown variant `" + word +
                    "`, expected one of `imported`, `skipped`, `failed`");
      return true;
    };
    if (peek() == '[') {
      ++pos_;
      if (!enter()) return false;
      skip_ws();
      if (!eof() && peek() == ']') return fail("missing field `kind`");
      std::string word;
      if (!read_text(word) || !kind_of(word)) return false;
      skip_ws();
      if (out.kind != Kind::kImported) {
        if (eof() || peek() != ',') {
          return fail(std::string("invalid length 0, expected struct variant PeerOutcome::") +
                      (out.kind == Kind::kSkipped ? "Skipped" : "Failed") + " with 1 element");
        }
        ++pos_;
        if (!read_text(out.text)) return false;
        skip_ws();
      }
      if (eof()) return fail("EOF while parsing a list");
      if (peek() != ']') return fail("trailing characters");
      ++pos_;
      leave();
      done();
      return true;
    }
    if (peek() != '{') return invalid_type(kExpect);
    ++pos_;
    if (!enter()) return false;
    std::optional<std::string> kind, reason, error;
    bool read = read_members([&](const std::string& key) {
      std::optional<std::string>* slot = key == "kind"     ? &kind
                                         : key == "reason" ? &reason
                                         : key == "error"  ? &error
                                                           : nullptr;
      if (!slot) return skip_value();
      if (slot->has_value()) return fail("duplicate field `" + key + "`");
      std::string value;
      if (!read_text(value)) return false;
      *slot = value;
      return true;
    });
    if (!read) return false;
    leave();
    --pos_;
    bool ok = [&] {
      if (!kind) return fail("missing field `kind`");
      if (!kind_of(*kind)) return false;
      if (out.kind == Kind::kSkipped) {
        if (!reason) return fail("missing field `reason`");
        out.text = *reason;
      }
      if (out.kind == Kind::kFailed) {
        if (!error) return fail("missing field `error`");
        out.text = *error;
      }
      return true;
    }();
    ++pos_;
    if (ok) done();
    return ok;
  }

  // The object-form reader of a record whose field names are `keys`, in field order.
  template <size_t N, class Field>
  auto by_name(const char* const (&keys)[N], Field& field) {
    return [this, &keys, &field](const std::string& key, bool& known, bool duplicate) {
      for (size_t i = 0; i < N; ++i) {
        if (key == keys[i]) {
          if (duplicate) return fail("duplicate field `" + key + "`");
          return field(i);
        }
      }
      known = false;
      return skip_value();
    };
  }

  bool read_bucket(BucketReport& b) {
    auto field = [&](size_t i) -> bool {
      if (i == 0) return read_text(b.bucket_id);
      if (i == 1) return read_i64(b.events_new);
      return read_optional_time(b.resumed_at);
    };
    static const char* kKeys[] = {"bucket_id", "events_new", "resumed_at"};
    return read_record("struct BucketReport", "struct BucketReport with 3 elements", 3, 3,
                       by_name(kKeys, field), field, [&](const std::vector<std::string>& seen) {
                         return missing(seen, {"bucket_id", "events_new"});
                       });
  }

  bool read_peer(PeerReport& p) {
    auto field = [&](size_t i) -> bool {
      switch (i) {
        case 0:
          return read_text(p.device_id);
        case 1:
          return read_text(p.hostname);
        case 2: {
          std::string path;
          if (!read_text(path, "path string")) return false;
          p.path = path;
          return true;
        }
        case 3:
          return read_outcome(p.outcome);
        default:
          return read_list([&] {
            p.buckets.emplace_back();
            return read_bucket(p.buckets.back());
          });
      }
    };
    static const char* kKeys[] = {"device_id", "hostname", "path", "outcome", "buckets"};
    return read_record(
        "struct PeerReport", "struct PeerReport with 5 elements", 5, 5, by_name(kKeys, field),
        field, [&](const std::vector<std::string>& seen) {
          return missing(seen, {"device_id", "hostname", "path", "outcome", "buckets"});
        });
  }

  bool read_sync_report(SyncReport& r) {
    auto field = [&](size_t i) -> bool {
      switch (i) {
        case 0:
          return read_time(r.started);
        case 1:
          return read_time(r.finished);
        case 2:
          return read_mode(r.mode);
        case 3:
          return read_list([&] {
            r.peers.emplace_back();
            return read_peer(r.peers.back());
          });
        case 4:
          return read_list([&] {
            r.pushed.emplace_back();
            return read_bucket(r.pushed.back());
          });
        default:
          return read_list([&] {
            r.warnings.emplace_back();
            return read_text(r.warnings.back());
          });
      }
    };
    static const char* kKeys[] = {"started", "finished", "mode", "peers", "pushed", "warnings"};
    return read_record("struct SyncReport", "struct SyncReport with 6 elements", 6, 5,
                       by_name(kKeys, field), field, [&](const std::vector<std::string>& seen) {
                         return missing(seen, {"started", "finished", "mode", "peers", "pushed"});
                       });
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = kDepthAllowance;
  std::string error_;
};

}  // namespace

std::expected<SyncReport, SyncError> parse_sync_report(std::string_view text) {
  return Reader(text).run();
}

}  // namespace zv::sync
