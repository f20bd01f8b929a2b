/*
 * Checks which bytes encode_path_segment leaves alone, and how an IPv6 host appears in the base
 * URL and its debug form.
 */
#include "client/base_url.h"

#include <gtest/gtest.h>

namespace zv::client {
namespace {

TEST(BaseUrl, PathSegmentsKeepOnlyTheUnreservedCharacters) {
  EXPECT_EQ(encode_path_segment("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode_path_segment("my bucket/1"), "my%20bucket%2F1");
  EXPECT_EQ(encode_path_segment(".."), "..");
  EXPECT_EQ(encode_path_segment("?#%+:@\\"), "%3F%23%25%2B%3A%40%5C");
  // The explicit length keeps the NUL in the input, so both ends of the byte range are covered.
  EXPECT_EQ(encode_path_segment(std::string("\0\xff", 2)), "%00%FF");
}

// The address is given in a longer spelling to show that the parser's short form is used. Port 80
// is the default, so it is missing from both texts.
TEST(BaseUrl, Ipv6HostsShowTheirAddressInTheDebugForm) {
  auto base = make_base_url("[0:0::1]", 80);
  ASSERT_TRUE(base) << base.error().text();
  EXPECT_EQ(base->text, "http://[::1]/");
  EXPECT_EQ(url_debug_text(base->url),
            "Url { scheme: \"http\", cannot_be_a_base: false, username: \"\", password: None, "
            "host: Some(Ipv6(::1)), port: None, path: \"/\", query: None, fragment: None }");
}

}  // namespace
}  // namespace zv::client
