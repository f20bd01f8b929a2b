// Runs the URL Standard's conformance cases that parse without a base URL.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "models/json.h"
#include "transform/url/url.h"

namespace zv::transform::url {
namespace {

// Kept in the project (tests/data/, with its licence notice).
const char* const kCasesFile = ZV_SOURCE_DIR "/tests/data/urltestdata.json";

std::string expected_field(const models::Json& test_case, const char* key) {
  const models::Json* it = test_case.find(key);
  return it && it->is_string() ? it->get<std::string>() : std::string();
}

// The input as the parser sees it when resolved against "about:blank": only a lone fragment
// resolves against that base (it keeps the base and replaces its fragment); anything else parses
// as it would without a base.
std::string input_against_about_blank(const std::string& input) {
  std::size_t start = 0;
  while (start < input.size() && static_cast<unsigned char>(input[start]) <= 0x20) ++start;
  if (start < input.size() && input[start] == '#') return "about:blank" + input.substr(start);
  return input;
}

TEST(UrlConformanceTest, CasesWithoutBase) {
  std::ifstream file(kCasesFile);
  ASSERT_TRUE(file) << "conformance cases not found at " << kCasesFile;
  std::stringstream text;
  text << file.rdbuf();
  auto parsed = models::parse_json(text.str());
  ASSERT_TRUE(parsed) << parsed.error().text();
  const models::Json& cases = *parsed;
  ASSERT_TRUE(cases.is_array());

  int run = 0;
  for (const models::Json& test_case : cases) {
    if (!test_case.is_object()) continue;  // comments between the cases
    const models::Json* base = test_case.find("base");
    bool about_blank = base && *base == "about:blank";
    if (base && !base->is_null() && !about_blank) continue;

    std::string input = test_case.at("input").get<std::string>();
    ++run;
    SCOPED_TRACE("input: " + models::json_string_text(input));
    std::expected<Url, UrlError> url =
        parse_url(about_blank ? input_against_about_blank(input) : input);
    if (test_case.value("failure", false)) {
      EXPECT_FALSE(url.has_value()) << "parsed, path " << url->path();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(url->scheme + ":", expected_field(test_case, "protocol"));
    EXPECT_EQ(url->host.value_or(""), expected_field(test_case, "hostname"));
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", expected_field(test_case, "port"));
    EXPECT_EQ(url->path(), expected_field(test_case, "pathname"));
    EXPECT_EQ(url->query && !url->query->empty() ? "?" + *url->query : "",
              expected_field(test_case, "search"));
    EXPECT_EQ(url->username, expected_field(test_case, "username"));
    EXPECT_EQ(url->password, expected_field(test_case, "password"));
    EXPECT_EQ(url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "",
              expected_field(test_case, "hash"));
  }
  EXPECT_GT(run, 0);
}

}  // namespace
}  // namespace zv::transform::url
