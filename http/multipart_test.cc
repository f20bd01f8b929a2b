/*
 * Pins down which bodies the multipart parser accepts, what it extracts and what it refuses. The
 * bodies use the short boundary b, and a small helper assembles the well-formed parts.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

namespace zv::http {
namespace {

TEST(Multipart, Boundary) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("multipart/form-data;boundary=\"a b;c\""), "a b;c");
  // Covers both skipping an earlier parameter and matching the name without regard to case.
  EXPECT_EQ(multipart_boundary("multipart/form-data; charset=utf-8; BOUNDARY=x1"), "x1");
  EXPECT_EQ(multipart_boundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary="), std::nullopt);
}

// Each header line in fields must bring its own line break; the one added after fields forms the
// blank line, and the last one belongs to the next delimiter.
std::string part(const std::string& fields, const std::string& content) {
  return "--b\r\n" + fields + "\r\n" + content + "\r\n";
}

TEST(Multipart, PartsInOrder) {
  const std::string body =
      "preamble\r\n" + part("Content-Disposition: form-data; name=\"z\"\r\n", "1") +
      part(
          "content-disposition: form-data; name=\"f.json\"; filename=\"a;b.json\"\r\n"
          "Content-Type: application/json\r\n",
          "{\"a\":\"--b\"}\r\nmore") +
      part("Content-Disposition: form-data; name=\"empty\"\r\n", "") + "--b--\r\n";
  auto parts = parse_multipart(body, "b");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "z");
  EXPECT_EQ((*parts)[0].content, "1");
  EXPECT_EQ((*parts)[1].name, "f.json");
  EXPECT_EQ((*parts)[1].filename, "a;b.json");
  EXPECT_EQ((*parts)[1].content_type, "application/json");
  EXPECT_EQ((*parts)[1].content, "{\"a\":\"--b\"}\r\nmore");
  EXPECT_EQ((*parts)[2].content, "");
  // A form closed at once is valid and yields an empty list, unlike a malformed body, which yields
  // no list.
  auto none = parse_multipart("--b--\r\n", "b");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(Multipart, MalformedBodiesAreRefused) {
  // In the third case the missing blank line makes "value" read as a header, and it is refused for
  // lacking a colon.
  const char* cases[] = {
      "no boundary here",
      "x--b\r\n\r\nvalue\r\n--b--",  // no line break before
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nvalue\r\n--b--",  // no blank line
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue",       // never closed
      "--b\r\nno colon\r\n\r\nvalue\r\n--b--",
  };
  for (const char* body : cases) EXPECT_FALSE(parse_multipart(body, "b")) << body;
}

}  // namespace
}  // namespace zv::http
