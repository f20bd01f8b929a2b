/*
 * Parses and writes IPv4 and IPv6 hosts. For IPv4, the text is split on dots, each part is read in
 * its own radix, and the parts are then range-checked and added into one 32-bit number. For IPv6,
 * a single cursor fills eight 16-bit pieces from the left, and pieces after a "::" are moved to
 * the right end once the input is used up. Serialising works from the numbers alone, so different
 * spellings of an address give the same text.
 */
#include "transform/url/ip_address.h"

#include <optional>
#include <utility>
#include <vector>

namespace zv::transform::url {
namespace {

// Any value above this is out of range for every part; larger inputs saturate here so that
// arbitrarily long digit strings cannot overflow.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 32;

// Returns one part more than there are dots, so the result is never empty and callers may use
// back(). The parts are views into `input`, which must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// Letters get values from 10 up, so the final comparison rejects them for radix 8 and 10, just as
// it rejects "8" for radix 8.
int digit_value(char ch, int radix) {
  int value = -1;
  if (ch >= '0' && ch <= '9') value = ch - '0';
  if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;
  return value < radix ? value : -1;
}

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after "0x".
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal. "0x" has no digits left after the prefix and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    int digit = digit_value(ch, radix);
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // The largest product before this cap is 2^32 * 16 + 15, which fits 64 bits. A capped value
    // cannot drop below the cap again.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_hex_digit(char ch) { return digit_value(ch, 16) >= 0; }

}  // namespace

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
    // Digits alone are enough, even if they do not parse: "09" is not valid octal but still counts
    // as a number, so "example.09" is rejected as an address and not accepted as a domain.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // Only one trailing dot is forgiven. "1.2.3.4.." still has five parts and fails below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(UrlError::kIpv4Invalid);
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::unexpected(UrlError::kIpv4Invalid);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(UrlError::kIpv4Invalid);
  }
  // The last part fills the bytes the earlier parts leave: 4, 3, 2 or 1 of them.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  // For "1.2.65535" there are three parts, so the limit is 2^16 and 65535 just fits. The loop
  // below then adds 1 << 24 and 2 << 16, giving 1.2.255.255.
  if (numbers.back() >= limit) return std::unexpected(UrlError::kIpv4Invalid);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
  return out;
}

// `piece` is the next slot to fill and `compress` the slot just after the "::". Slots not written
// stay zero, which the final move relies on.
std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(UrlError::kIpv6Invalid);
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Gives -1 past the end, so lookahead needs no bounds checks. The unsigned char cast keeps a
  // 0xFF byte distinct from that.
  auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    // The "::" takes up one zero piece itself, so it stands for at least one.
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    // Also keeps the writes to `address` in bounds, as each pass fills at most one slot outside
    // the IPv4 tail.
    if (piece == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + digit_value(static_cast<char>(at(p)), 16);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // A dotted IPv4 tail fills the last two pieces.
      if (length == 0) return fail;
      // The digits were read as hex, so the cursor goes back to read them as decimal. The tail
      // needs two slots, so it may start at slot 6 at the latest.
      p -= length;
      if (piece > 6) return fail;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return fail;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A further digit after a leading zero is refused, so "0" is fine and "01" is not.
            return fail;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail;
          ++p;
        }
        // Two numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xc0a8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails.
      if (at(p) == -1) return fail;
    } else if (at(p) != -1) {
      return fail;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the slots are 1, 0, 2 with `compress` at 2 and `piece` at 3. One swap exchanges
    // slots 7 and 2, leaving zeros between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting at 1 excludes single zeros, and the strict comparison below keeps the earlier of two
  // equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      // The other zeros of the run are then skipped.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::uint16_t value = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (value >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is written even when it is 0.
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace zv::transform::url
