/*
 * Checks parse_url against tables of inputs, one for URLs that parse and one for failures with
 * their exact kind. User information and the fragment, which the first table does not compare,
 * have a test of their own, and a last test feeds in long components. Results are read through the
 * public Url fields and path(), so the parser's states are exercised only from outside.
 */
#include "transform/url/url.h"

#include <gtest/gtest.h>

#include <optional>

namespace zv::transform::url {
namespace {

struct Parts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> query;
};

TEST(UrlTest, ParsesComponents) {
  struct Case {
    std::string input;
    Parts expected;
  };
  // The port cases pair up: 80 vanishes for http and 443 for https, but 443 stays for http. In
  // "/x/%2E/y/.%2e/z" the first escape is dropped and the second removes y, leaving "/x/z". The
  // bücher literal is split because a hex escape would otherwise swallow the "c" after it as
  // another digit.
  const Case cases[] = {
      {"https://www.example.com/a/b?x=1&y=2#frag",
       {"https", "www.example.com", std::nullopt, "/a/b", "x=1&y=2"}},
      {"HTTP://EXAMPLE.COM", {"http", "example.com", std::nullopt, "/", std::nullopt}},
      {"  \x01http://a.b/\tc\nd\r  \x1f", {"http", "a.b", std::nullopt, "/cd", std::nullopt}},
      {"http:\\\\a.b\\c\\d", {"http", "a.b", std::nullopt, "/c/d", std::nullopt}},
      {"https:a.b///c", {"https", "a.b", std::nullopt, "///c", std::nullopt}},
      {"http://a.b:80/", {"http", "a.b", std::nullopt, "/", std::nullopt}},
      {"https://a.b:443", {"https", "a.b", std::nullopt, "/", std::nullopt}},
      {"http://a.b:443", {"http", "a.b", 443, "/", std::nullopt}},
      {"http://a.b:00080/", {"http", "a.b", std::nullopt, "/", std::nullopt}},
      {"ws://a.b:/", {"ws", "a.b", std::nullopt, "/", std::nullopt}},
      {"http://[::1]:8080/x", {"http", "[::1]", 8080, "/x", std::nullopt}},
      {"http://u:p@h/", {"http", "h", std::nullopt, "/", std::nullopt}},
      {"http://a.b/x/./y/../../z/..", {"http", "a.b", std::nullopt, "/", std::nullopt}},
      {"http://a.b/x/%2E/y/.%2e/z", {"http", "a.b", std::nullopt, "/x/z", std::nullopt}},
      {"http://a.b/ \"<>`{}^|?'q' #f",
       {"http", "a.b", std::nullopt, "/%20%22%3C%3E%60%7B%7D%5E|", "%27q%27%20"}},
      {"foo://a.b/ 'q'?'q'", {"foo", "a.b", std::nullopt, "/%20'q'", "'q'"}},
      {"http://a.b/?", {"http", "a.b", std::nullopt, "/", ""}},
      {"about:blank", {"about", std::nullopt, std::nullopt, "blank", std::nullopt}},
      {"mailto:Joe@Example.COM?subject=Hi",
       {"mailto", std::nullopt, std::nullopt, "Joe@Example.COM", "subject=Hi"}},
      {"data:text/plain,a\x01 b",
       {"data", std::nullopt, std::nullopt, "text/plain,a%01 b", std::nullopt}},
      {"foo://Host.Name:99/p", {"foo", "Host.Name", 99, "/p", std::nullopt}},
      {"foo:///p/../q", {"foo", "", std::nullopt, "/q", std::nullopt}},
      {"foo:/p", {"foo", std::nullopt, std::nullopt, "/p", std::nullopt}},
      {"file:///C|/x/../..", {"file", "", std::nullopt, "/C:/", std::nullopt}},
      {"file://localhost/etc", {"file", "", std::nullopt, "/etc", std::nullopt}},
      {"FILE://Server/share", {"file", "server", std::nullopt, "/share", std::nullopt}},
      {"http://b\xC3\xBC"
       "cher.de/caf\xC3\xA9",
       {"http", "xn--bcher-kva.de", std::nullopt, "/caf%C3%A9", std::nullopt}},
      {"http://a.b/\xFF\xC3", {"http", "a.b", std::nullopt, "/%EF%BF%BD%EF%BF%BD", std::nullopt}},
  };
  for (const Case& c : cases) {
    // Adds the input to failure messages, as the cases have no names.
    SCOPED_TRACE(c.input);
    std::expected<Url, UrlError> url = parse_url(c.input);
    // Must be an ASSERT: the checks below read through url, which is only valid when it holds a
    // value.
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(url->scheme, c.expected.scheme);
    EXPECT_EQ(url->host, c.expected.host);
    // Widened to int so that both sides have the same optional type.
    EXPECT_EQ(url->port ? std::optional<int>(*url->port) : std::nullopt, c.expected.port);
    EXPECT_EQ(url->path(), c.expected.path);
    EXPECT_EQ(url->query, c.expected.query);
  }
}

// Covers a second ":" and a second "@" in the user information. Both end up escaped in the
// password, and only the text after the last "@" is the host. The closing "#" shows that the
// fragment keeps later ones.
TEST(UrlTest, UserinfoAndFragment) {
  std::expected<Url, UrlError> url = parse_url("http://us er:pa:ss@x@h/#a b`#");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "pa%3Ass%40x");
  EXPECT_EQ(url->host, "h");
  EXPECT_EQ(url->fragment, "a%20b%60#");
}

TEST(UrlTest, Failures) {
  struct Case {
    std::string input;
    UrlError expected;
  };
  // "example.com/path" reads as a scheme up to the "/", since dots are allowed there, and only
  // then starts over and fails. "a b" fails with a different kind under http and foo, because the
  // scheme decides how the host is parsed. The port of many nines is refused at its fifth digit,
  // 99999, before the sum could overflow.
  const Case cases[] = {
      {"", UrlError::kMissingScheme},
      {"   \t", UrlError::kMissingScheme},
      {"example.com/path", UrlError::kMissingScheme},
      {"/just/a/path", UrlError::kMissingScheme},
      {"1http://a.b", UrlError::kMissingScheme},
      {"http://", UrlError::kHostMissing},
      {"http://u@/", UrlError::kHostMissing},
      {"http://:80/", UrlError::kHostMissing},
      {"foo://u@", UrlError::kHostMissing},
      {"http://a.b:65536/", UrlError::kPortOutOfRange},
      {"http://a.b:99999999999999999999999/", UrlError::kPortOutOfRange},
      {"http://a.b:8o/", UrlError::kPortInvalid},
      {"http://a b/", UrlError::kDomainInvalidCodePoint},
      {"foo://a b/", UrlError::kHostInvalidCodePoint},
      {"http://xn--/", UrlError::kDomainToAscii},
      {"http://1.2.3.4.5/", UrlError::kIpv4Invalid},
      {"http://[::1/", UrlError::kIpv6Unclosed},
      {"http://[1::2::3]/", UrlError::kIpv6Invalid},
      {"file://a b/", UrlError::kDomainInvalidCodePoint},
  };
  for (const Case& c : cases) {
    std::expected<Url, UrlError> url = parse_url(c.input);
    // The message may call path() because it is built only when the check fails, that is, when url
    // holds a value.
    ASSERT_FALSE(url.has_value()) << c.input << " gave path " << url->path();
    EXPECT_EQ(url.error(), c.expected) << c.input << ": " << url.error().text();
  }
}

// Uses 100000 bytes each for path and query, which take different routes: path bytes are encoded
// one by one, the query in a single call at its end.
TEST(UrlTest, LongInputParsesInOnePass) {
  std::string input = "http://a.b/" + std::string(100000, 'x') + "?" + std::string(100000, 'y');
  std::expected<Url, UrlError> url = parse_url(input);
  ASSERT_TRUE(url.has_value());
  // One more than the segment's length, for the "/" that path() puts before it.
  EXPECT_EQ(url->path().size(), 100001u);
  EXPECT_EQ(url->query->size(), 100000u);
}

}  // namespace
}  // namespace zv::transform::url
