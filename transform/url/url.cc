/*
 * Parses a URL with a state machine that reads prepared input byte by byte. parse_url cleans the
 * text and gives it to a Parser, whose run loop calls step at the current position. Each step acts
 * on the current state, mostly gathering bytes in one shared buffer until a delimiter closes the
 * component and its text moves into the Url. A state that must leave a byte to its successor moves
 * the position back by one, which the loop's increment undoes. The end of input is a step of its
 * own, so the last component is flushed like the others, and the first failure ends the parse.
 */
#include "transform/url/url.h"

#include <cstddef>

#include "platform/ascii_case.h"
#include "platform/percent_encode.h"
#include "platform/utf8.h"
#include "transform/url/host.h"

namespace zv::transform::url {

using platform::EncodeSet;
using platform::percent_encode_append;

namespace {

// Lies outside 0 to 255, the range at() gives for real bytes, so no input byte can be mistaken for
// the end.
constexpr int kEof = -1;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kPathOrAuthority,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return platform::ascii_lower(static_cast<char>(c)); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// Escaped dots count too, because the path buffer keeps a "%2e" from the input as written.
bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || platform::ascii_iequals(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || platform::ascii_iequals(segment, ".%2e") ||
         platform::ascii_iequals(segment, "%2e.") || platform::ascii_iequals(segment, "%2e%2e");
}

// The input as the parser reads it: well-formed UTF-8, without leading or trailing C0 controls
// and spaces, without tabs and newlines.
std::string prepare_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    auto cp = platform::decode_utf8(raw, i);
    if (!cp) {
      out += "\xEF\xBF\xBD";
      i += platform::ill_formed_utf8_length(raw, i);
      continue;
    }
    std::size_t length = cp->length;
    char ch = raw[i];
    // Only one-byte characters can be a tab or newline, so longer sequences are copied whole.
    if (length > 1 || (ch != '\t' && ch != '\n' && ch != '\r')) out.append(raw.substr(i, length));
    i += length;
  }
  return out;
}

// Works on single bytes, so a multi-byte character becomes one escape per byte: C3 A9 gives
// "%C3%A9".
void encode_byte(int c, EncodeSet set, std::string& out) {
  char ch = static_cast<char>(c);
  percent_encode_append(std::string_view(&ch, 1), set, out);
}

// Good for one parse: run() moves the result out, and the flags are not reset.
class Parser {
 public:
  explicit Parser(std::string input)
      : input_(std::move(input)), size_(static_cast<std::ptrdiff_t>(input_.size())) {}

  std::expected<Url, UrlError> run();

 private:
  // Gives kEof on both sides of the input, so a look ahead at ptr_ + 1 needs no bounds check.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < size_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
                               : kEof;
  }
  // The scheme and special_ must change together, since later states test the flag and not the
  // scheme's text.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  void shorten_path();

  std::expected<void, UrlError> step(int c);

  // Must stay declared before size_, which is initialised from it after the move.
  std::string input_;
  std::ptrdiff_t size_;
  // Signed, because a state may set it to -1 to have the loop start again at 0.
  std::ptrdiff_t ptr_ = 0;
  State state_ = State::kSchemeStart;
  // Text of the component being read. States clear it before moving on, except where the next one
  // continues it: the first scheme letter, and a drive letter found in the host place.
  std::string buffer_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  // Keeps the colons of "[::1]:8080" in the host; only the one after "]" starts the port.
  bool inside_brackets_ = false;
  // Stays set across "@" signs, so only the first ":" of the user information splits name from
  // password.
  bool password_token_seen_ = false;
  Url url_;
};

// Removes the last segment, if any, but a file URL keeps a lone drive: ".." on "/C:" leaves "/C:".
void Parser::shorten_path() {
  std::vector<std::string>& path = url_.path_segments;
  if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

std::expected<Url, UrlError> Parser::run() {
  for (;; ++ptr_) {
    std::expected<void, UrlError> result = step(at(ptr_));
    if (!result) return std::unexpected(result.error());
    if (ptr_ >= size_) break;
  }
  return std::move(url_);
}

std::expected<void, UrlError> Parser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (is_alpha(c)) {
        buffer_ += to_lower(c);
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --ptr_;
      }
      break;

    case State::kScheme:
      if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += to_lower(c);
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        // A moved-from string has unspecified contents, so it is cleared before reuse.
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special_) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (at(ptr_ + 1) == '/') {
          state_ = State::kPathOrAuthority;
          ++ptr_;
        } else {
          // Set even if nothing follows the colon, since path() decides by its presence.
          url_.opaque_path.emplace();
          state_ = State::kOpaquePath;
        }
      } else {
        // Not a scheme after all: read the input again from its start as a relative reference.
        buffer_.clear();
        state_ = State::kNoScheme;
        ptr_ = -1;
      }
      break;

    case State::kNoScheme:
      // Only a base URL could resolve a reference without a scheme, and there is none.
      return std::unexpected(UrlError::kMissingScheme);

    // The slashes after a special scheme are optional: in "https:a.b" the "a" is read again by the
    // next state, which also skips surplus slashes.
    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && at(ptr_ + 1) == '/') {
        ++ptr_;
      } else {
        --ptr_;
      }
      break;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --ptr_;
      }
      break;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --ptr_;
      }
      break;

    case State::kAuthority:
      if (c == '@') {
        // Everything up to the last "@" is user information; earlier ones are kept encoded.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        // For "us er:pa:ss@x@h" the first "@" yields "us%20er" and "pa%3Ass"; the second appends
        // "%40x" to the password, as the flag is already set.
        for (char ch : buffer_) {
          if (ch == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          encode_byte(static_cast<unsigned char>(ch), EncodeSet::kUserinfo,
                      password_token_seen_ ? url_.password : url_.username);
        }
        buffer_.clear();
      } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        if (at_sign_seen_ && buffer_.empty()) return std::unexpected(UrlError::kHostMissing);
        ptr_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::kHost;
      } else {
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        // A port needs a host under any scheme, so this check does not look at special_.
        if (buffer_.empty()) return std::unexpected(UrlError::kHostMissing);
        std::expected<std::string, UrlError> host = parse_host(buffer_, !special_);
        if (!host) return std::unexpected(host.error());
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPort;
      } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        // Leaves the delimiter for the path start state, which decides by it what comes next.
        --ptr_;
        if (special_ && buffer_.empty()) return std::unexpected(UrlError::kHostMissing);
        std::expected<std::string, UrlError> host = parse_host(buffer_, !special_);
        if (!host) return std::unexpected(host.error());
        url_.host = std::move(*host);
        buffer_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::kPort:
      if (is_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            // Checking after each digit keeps the sum from overflowing: port is at most 65535
            // before a step, so at most 655359 after it, however many digits follow.
            if (port > 0xffff) return std::unexpected(UrlError::kPortOutOfRange);
          }
          // A scheme without a default gives an empty optional, which equals no number, so its
          // port is kept.
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::kPathStart;
        --ptr_;
      } else {
        return std::unexpected(UrlError::kPortInvalid);
      }
      break;

    case State::kFile:
      // A file URL has a host from here on, empty unless one is read, so it never looks like a URL
      // without an authority.
      url_.host.emplace();
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else {
        state_ = State::kPath;
        --ptr_;
      }
      break;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        state_ = State::kPath;
        --ptr_;
      }
      break;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --ptr_;
        // buffer_ is left filled on purpose: the path state meets the delimiter next and stores
        // the drive as the first segment.
        if (is_windows_drive_letter(buffer_)) {
          // "file://C:/" names a drive, not a host; the path state takes the letter over.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host.emplace();
          state_ = State::kPathStart;
        } else {
          std::expected<std::string, UrlError> host = parse_host(buffer_, false);
          if (!host) return std::unexpected(host.error());
          if (*host == "localhost") host->clear();
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::kPathStart:
      if (special_) {
        state_ = State::kPath;
        // A leading slash is consumed here because path() writes one before each segment. For
        // special schemes the path state runs even at the end of input and adds an empty segment,
        // giving "/".
        if (c != '/' && c != '\\') --ptr_;
      } else if (c == '?') {
        url_.query.emplace();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --ptr_;
      }
      break;

    case State::kPath:
      if (c == kEof || is_slash(c) || c == '?' || c == '#') {
        std::vector<std::string>& path = url_.path_segments;
        bool slash = is_slash(c);
        if (is_double_dot_segment(buffer_)) {
          shorten_path();
          // A final dot segment leaves an empty one behind to keep the trailing slash.
          // "/x/./y/../../z/.." pops y, x and z in turn, then ends as "/".
          if (!slash) path.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) path.emplace_back();
        } else {
          // Only the first segment can be a drive; "C|" is stored as "C:", the form shorten_path
          // looks for.
          if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_)) {
            buffer_[1] = ':';
          }
          // Empty segments are kept, so the path "///c" is stored as "", "" and "c".
          path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query.emplace();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        }
      } else {
        encode_byte(c, EncodeSet::kPath, buffer_);
      }
      break;

    case State::kOpaquePath:
      if (c == '?') {
        url_.query.emplace();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::kFragment;
      } else if (c == ' ') {
        // A space that would end the path is encoded so that it survives as written.
        int next = at(ptr_ + 1);
        *url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != kEof) {
        encode_byte(c, EncodeSet::kC0Control, *url_.opaque_path);
      }
      break;

    case State::kQuery:
      if (c == '#' || c == kEof) {
        // Encoded in one go at the end. The special set also escapes "'", so "'q'" becomes
        // "%27q%27" for http but stays as it is for foo. Every way into this state must have
        // created url_.query first.
        percent_encode_append(buffer_, special_ ? EncodeSet::kSpecialQuery : EncodeSet::kQuery,
                              *url_.query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment.emplace();
          state_ = State::kFragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::kFragment:
      // A further "#" is ordinary text here, as no state follows the fragment.
      if (c != kEof) encode_byte(c, EncodeSet::kFragment, *url_.fragment);
      break;
  }
  return {};
}

}  // namespace

// Compares exactly, so upper case must be lowered first, as the scheme state does.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::path() const {
  if (opaque_path) return *opaque_path;
  // No segments give "", while one empty segment gives "/".
  std::string out;
  for (const std::string& segment : path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

std::expected<Url, UrlError> parse_url(std::string_view input) {
  // The cleaning has to come first: the states have no case for tabs or newlines and would take
  // them as content.
  return Parser(prepare_input(input)).run();
}

}  // namespace zv::transform::url
