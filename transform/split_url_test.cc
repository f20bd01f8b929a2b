/*
 * Checks split_url_events on addresses that parse, on data it must leave alone, and on a list.
 * Whole data objects or whole events are compared in the first two tests, so a stray extra key or
 * a lost one fails too. The expected values also depend on how the URL parser normalises hosts,
 * paths and queries.
 */
#include "transform/split_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "models/json.h"

namespace zv::transform {
namespace {

using models::Json;

// The id and duration are set to values of their own so that an unwanted change to them can be
// noticed.
models::Event event_with(Json data) {
  models::Event e;
  e.id = 7;
  e.duration = models::duration_from_secs(3);
  e.data = std::move(data);
  return e;
}

// The values expected under the four added keys, in the order in which the cases list them.
struct Split {
  std::string protocol, domain, path, params;
};

TEST(SplitUrlTest, AddsTheAddressParts) {
  struct Case {
    std::string url;
    Split expected;
  };
  const Case cases[] = {
      {"https://www.example.com/a/b?x=1&y=2#frag", {"https", "example.com", "/a/b", "x=1&y=2"}},
      {"HTTP://WWW.EXAMPLE.COM", {"http", "example.com", "/", ""}},
      {"http://www.www.example.com/", {"http", "example.com", "/", ""}},
      {"http://www.www.www/", {"http", "www", "/", ""}},
      {"http://wwwexample.com/", {"http", "wwwexample.com", "/", ""}},
      {"http://example.com/www.x", {"http", "example.com", "/www.x", ""}},
      {"http://example.com:80/x", {"http", "example.com", "/x", ""}},
      {"https://example.com:443/", {"https", "example.com", "/", ""}},
      {"https://u:pw@example.com:8443/", {"https", "example.com", "/", ""}},
      {"http://example.com/?", {"http", "example.com", "/", ""}},
      {"about:blank", {"about", "about", "blank", ""}},
      {"mailto:someone@example.com?subject=hi",
       {"mailto", "mailto", "someone@example.com", "subject=hi"}},
      {"http://[2001:DB8:0:0::1]:8080/p", {"http", "[2001:db8::1]", "/p", ""}},
      {"https://www.b\xC3\xBC"
       "cher.de/caf\xC3\xA9",
       {"https", "xn--bcher-kva.de", "/caf%C3%A9", ""}},
      {"http://0x7f.1/", {"http", "127.0.0.1", "/", ""}},
      {"http://example.com/a b?q r", {"http", "example.com", "/a%20b", "q%20r"}},
      {"file:///C:/dir/file.txt", {"file", "", "/C:/dir/file.txt", ""}},
      {"chrome-extension://abc/options.html", {"chrome-extension", "abc", "/options.html", ""}},
      {"foo://www.Host.Name/x", {"foo", "Host.Name", "/x", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The old "$domain" shows that an existing value is replaced, and "title" that unrelated keys
    // stay.
    models::Event e = event_with(Json{{"url", c.url}, {"title", "t"}, {"$domain", "old"}});
    split_url_events(e);
    Json expected = {{"url", c.url},
                     {"title", "t"},
                     {"$protocol", c.expected.protocol},
                     {"$domain", c.expected.domain},
                     {"$path", c.expected.path},
                     {"$params", c.expected.params}};
    EXPECT_TRUE(models::json_equals(e.data, expected)) << e.data.dump();
    EXPECT_EQ(e.id, 7);
  }
}

TEST(SplitUrlTest, LeavesTheEventUnchangedWithoutAParsableAddress) {
  // The strings fail to parse: no scheme, empty text, no host, a space in the host, and a port
  // above 65535. The number, null and array are not strings, and a nested "url" is not looked for.
  // The "kept" domain shows that a failed parse does not clear earlier values.
  const Json datas[] = {
      Json{{"url", "example.com/path"}, {"$domain", "kept"}},
      Json{{"url", ""}},
      Json{{"url", "http://"}},
      Json{{"url", "http://exa mple.com/"}},
      Json{{"url", "https://example.com:99999/"}},
      Json{{"url", 42}},
      Json{{"url", nullptr}},
      Json{{"url", Json::array({"http://example.com/"})}},
      Json{{"title", "no url"}},
      Json{{"nested", {{"url", "http://example.com/"}}}},
      Json::object(),
  };
  for (const Json& data : datas) {
    models::Event e = event_with(data);
    // The copy is taken before the call, since the event is changed in place.
    models::Event before = e;
    split_url_events(e);
    EXPECT_TRUE(models::event_equals(e, before)) << data.dump() << " became " << e.data.dump();
  }
}

TEST(SplitUrlTest, ListKeepsOrderAndLength) {
  // The middle event has a number as its address, so it is skipped without being removed and
  // without stopping the loop before the third.
  std::vector<models::Event> events = {event_with(Json{{"url", "http://a.example/"}}),
                                       event_with(Json{{"url", 1}}),
                                       event_with(Json{{"url", "https://b.example/x"}})};
  split_url_events(events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].data["$domain"], "a.example");
  EXPECT_FALSE(events[1].data.contains("$domain"));
  EXPECT_EQ(events[2].data["$domain"], "b.example");
  EXPECT_EQ(events[2].data["$path"], "/x");
}

}  // namespace
}  // namespace zv::transform
