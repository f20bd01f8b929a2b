/*
 * Runs the host parser over tables of inputs, each paired with either the serialised host or the
 * error it must give. One table holds domains, the other addresses and opaque hosts, and both go
 * through the same checking helper.
 */
#include "transform/url/host.h"

#include <gtest/gtest.h>

#include <variant>

namespace zv::transform::url {
namespace {

// The alternative held by `expected` decides the kind of check: a string means the parse must
// succeed with that text, a UrlError means it must fail with that error.
struct Case {
  std::string input;
  bool opaque;
  std::variant<std::string, UrlError> expected;
};

// The ASSERT lines guard the reads of the value or error that follow. On failure they return from
// this helper only, so the calling loop still runs the remaining cases.
void check(const Case& c) {
  std::expected<std::string, UrlError> host = parse_host(c.input, c.opaque);
  if (const auto* text = std::get_if<std::string>(&c.expected)) {
    ASSERT_TRUE(host.has_value()) << c.input << ": " << host.error().text();
    EXPECT_EQ(*host, *text) << c.input;
  } else {
    ASSERT_FALSE(host.has_value()) << c.input << " gave " << *host;
    EXPECT_EQ(host.error(), std::get<UrlError>(c.expected)) << c.input;
  }
}

TEST(HostTest, Domains) {
  // "exa%25mple" decodes to "exa%mple", and the "%" that is left is refused in a domain. "a..b"
  // and "-x-.com" are plain ASCII without an "xn--" label, so they are only lower-cased and
  // checked for forbidden characters.
  const Case cases[] = {
      {"Example.COM", false, "example.com"},
      {"ex%41mple.com", false, "example.com"},  // percent-decoded before mapping
      {"b\xC3\xBC"
       "cher.de",
       false, "xn--bcher-kva.de"},
      {"B\xC3\x9C"
       "CHER.de",
       false, "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", false, "xn--fa-hia.de"},          // non-transitional: sharp s is kept
      {"\xE2\x84\xAA.com", false, "k.com"},               // KELVIN SIGN maps to k
      {"\xEF\xBC\xA1\xEF\xBC\xA2.com", false, "ab.com"},  // full-width letters
      {"xn--bcher-kva.de", false, "xn--bcher-kva.de"},
      {"-x-.com", false, "-x-.com"},  // hyphen placement is not checked
      {"a..b", false, "a..b"},        // nor empty labels
      {"example.com.", false, "example.com."},
      {"a_b.com", false, "a_b.com"},
      {"xn--zz.com", false, UrlError::kDomainToAscii},  // broken punycode
      {"%C3%28.com", false, UrlError::kDomainToAscii},  // ill-formed UTF-8 after decoding
      {"\xF0\x9F\x92\xA9.la", false, "xn--ls8h.la"},
      {"\xC2\xAD", false, UrlError::kDomainToAscii},  // maps to nothing at all
      {"exa mple", false, UrlError::kDomainInvalidCodePoint},
      {"exa%20mple", false, UrlError::kDomainInvalidCodePoint},
      {"exa%25mple", false, UrlError::kDomainInvalidCodePoint},
      {"a<b", false, UrlError::kDomainInvalidCodePoint},
      {"a%7Fb", false, UrlError::kDomainInvalidCodePoint},
      {"", false, UrlError::kHostMissing},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostTest, AddressesAndOpaqueHosts) {
  // 2130706433 is 127 * 2^24 + 1, hence 127.0.0.1. "example.123" ends in a number, so it must be
  // an IPv4 address and fails at "example", while "123.example" stays a domain. "1.2.3.4.5" fails
  // as a domain but passes as an opaque host, where numbers have no meaning.
  const Case cases[] = {
      {"0x7F.0.0.1", false, "127.0.0.1"},
      {"%30x7f.1", false, "127.0.0.1"},
      {"2130706433", false, "127.0.0.1"},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.1", false, "127.0.0.1"},  // full-width digits
      {"1.2.3.4.5", false, UrlError::kIpv4Invalid},
      {"example.123", false, UrlError::kIpv4Invalid},
      {"123.example", false, "123.example"},
      {"[::1]", false, "[::1]"},
      {"[0:0:0:0:0:0:0:1]", true, "[::1]"},
      {"[::1", false, UrlError::kIpv6Unclosed},
      {"[", true, UrlError::kIpv6Unclosed},
      {"[::1.2.3]", false, UrlError::kIpv6Invalid},
      {"[%3A%3A1]", false, UrlError::kIpv6Invalid},  // no decoding inside brackets
      {"Ex%41mple.COM", true, "Ex%41mple.COM"},      // kept as written
      {"caf\xC3\xA9", true, "caf%C3%A9"},
      {"1.2.3.4.5", true, "1.2.3.4.5"},
      {"", true, ""},
      {"a b", true, UrlError::kHostInvalidCodePoint},
      {"a^b", true, UrlError::kHostInvalidCodePoint},
      {"a%b", true, "a%b"},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace zv::transform::url
