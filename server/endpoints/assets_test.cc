/*
 * Tests the dashboard files from single functions up to whole requests. The first tests call the
 * lookup, content type and trailing path functions directly. The later ones fill temporary
 * folders, start a server over them and send requests through a client, so they show what routing,
 * segment refusal and file lookup give together.
 */
#include "server/endpoints/assets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/endpoints/webui_table.h"
#include "server/testing/temp_dir.h"
#include "server/testing/test_server.h"

namespace zv::server::endpoints {
namespace {

using testing::TempDir;
using testing::TestServer;
using testing::TestServerOptions;
using testing::write_file;

// The order matters because embedded_asset finds its entry by binary search.
TEST(Assets, TheTableHoldsEveryDashboardFileInPathOrder) {
  auto files = embedded_files();
  ASSERT_FALSE(files.empty());
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  for (const char* path : {"index.html", "dark.css", "logo.png", "manifest.json"}) {
    auto content = embedded_asset(path);
    ASSERT_TRUE(content.has_value()) << path;
    // The table is compared with the files in the source tree, so that tree must be present when
    // the test runs, and a table that no longer matches it fails here. Binary mode keeps line
    // endings as they are on disk.
    std::ifstream in(std::string(ZV_SOURCE_DIR) + "/webui/" + path, std::ios::binary);
    std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*content, want) << path;
  }
  // A SHA-256 digest has 32 bytes, so 64 characters in hex. Only the length is checked, not
  // whether the digest fits the content.
  for (const auto& f : files) EXPECT_EQ(f.sha256.size(), 64u) << f.path;
  // Paths match exactly: a leading slash or a different case finds nothing.
  EXPECT_FALSE(embedded_asset("/index.html").has_value());
  EXPECT_FALSE(embedded_asset("INDEX.HTML").has_value());
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // "logo.PNG" shows that the extension is lowered before the lookup. "js/x.js.map" goes by its
  // last extension, "map", which has no row, rather than by "js".
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"css/a.b.css", "text/css; charset=utf-8"},
      {"js/x.js", "text/javascript"},
      {"js/x.js.map", "application/octet-stream"},
      {"logo.PNG", "image/png"},
      {"fonts/f.woff2", "font/woff2"},
      {"fonts/f.woff", "application/font-woff"},
      {"noext", "application/octet-stream"},
      {"a.d/noext", "application/octet-stream"},
      {"manifest.json", "application/json"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Assets, TrailingPaths) {
  struct Case {
    std::vector<std::string> segments;
    std::optional<std::string> want;
  };
  // A ".." with nothing left to drop is ignored, so two of them before "x" still give "js/x" and
  // never leave the folder. The empty list gives the folder name alone.
  const Case cases[] = {
      {{"a", "..", "b.js"}, "js/b.js"},
      {{"..", "index.html"}, "js/index.html"},
      {{"..", "..", "x"}, "js/x"},
      {{".hidden"}, std::nullopt},
      {{"a:b.css"}, std::nullopt},
      {{"*x"}, std::nullopt},
      {{"x<"}, std::nullopt},
      {{"a\\b"}, std::nullopt},
      {{}, "js"},
  };
  for (const auto& c : cases) EXPECT_EQ(trailing_relative_path("js", c.segments), c.want);
}

TEST(Assets, RoutesServeTheFolderFirstThenTheTable) {
  TempDir folder;
  write_file(folder.path() / "index.html", "<p>override</p>");
  write_file(folder.path() / "js" / "b.js", "b()");
  write_file(folder.path() / "static" / "LOGO.PNG", "png");
  TestServerOptions options;
  options.asset_path = folder.path();
  TestServer server{options};
  ASSERT_TRUE(server.ok()) << server.build_error();
  auto client = server.client();
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;  // checked when not null
  };
  // "/js/../index.html" stays inside the route's folder and becomes "js/index.html", which exists
  // in neither place, so it gives 404 and not the override's index page. "/js/b.js%00.png" must
  // not be cut at the NUL, or it would serve b.js. "/favicon.ico" has a route but no file behind
  // it. "/logo.png" is not in the folder and comes from the table.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<p>override</p>"},
      {"/js/a/../b.js", 200, "text/javascript", "b()"},
      {"/js/../index.html", 404, nullptr, nullptr},
      {"/js/.hidden", 422, nullptr, nullptr},
      {"/css/a:b.css", 422, nullptr, nullptr},
      {"/static/LOGO.PNG", 200, "image/png", "png"},
      {"/static/other.png", 404, nullptr, nullptr},
      {"/js/b.js%00.png", 404, nullptr, nullptr},
      {"/favicon.ico", 404, nullptr, nullptr},
      {"/logo.png", 200, "image/png", nullptr},
      {"/dark.css", 200, "text/css; charset=utf-8", nullptr},
      {"/manifest.json", 200, "application/json", nullptr},
      {"/no-such-route", 404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    }
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.path;
    }
    // Without either header a client has no validator to send back, so it cannot be told that its
    // copy is still current.
    if (c.status == 200) {
      EXPECT_FALSE(r->has_header("ETag"));
      EXPECT_FALSE(r->has_header("Last-Modified"));
    }
  }
  // Files changed in the folder are served at once.
  write_file(folder.path() / "index.html", "<p>newer</p>");
  EXPECT_EQ(client->Get("/")->body, "<p>newer</p>");
}

// An API key is set but the client sends none, so the 200 answers also show that pages under
// "/pages/" are served without it.
TEST(Assets, CustomStaticFolders) {
  TempDir pages;
  write_file(pages.path() / "index.html", "custom index");
  write_file(pages.path() / "sub" / "page.html", "sub page");
  write_file(pages.path() / ".secret", "hidden");
  TestServer server{TestServerOptions{[&](ZVConfig& c) {
    c.custom_static = {{"mine", pages.path().string()}};
    c.auth.api_key = "k";
  }}};
  ASSERT_TRUE(server.ok()) << server.build_error();
  auto client = server.client();
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  // The ".." segments are refused as dot segments, just like ".secret", and the encoded NUL is
  // refused by the file read; each gives the same 404 as a missing file or an unknown folder name.
  const Case cases[] = {
      {"/pages/mine/", 200, "custom index"},
      {"/pages/mine/sub/page.html", 200, "sub page"},
      {"/pages/mine/.secret", 404, nullptr},
      {"/pages/mine/missing.html", 404, nullptr},
      {"/pages/mine/sub/page.html%00.png", 404, nullptr},
      {"/pages/mine/../../etc/passwd", 404, nullptr},
      {"/pages/other/", 404, nullptr},
  };
  for (const auto& c : cases) {
    auto r = client->Get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.path;
    }
  }
}

}  // namespace
}  // namespace zv::server::endpoints
