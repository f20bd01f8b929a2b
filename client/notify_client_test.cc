#include "client/notify_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "client/testing/fake_server.h"
#include "platform/env.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace zv::client::notify {
namespace {

namespace fs = std::filesystem;

// The lock folder is looked up while a client is being created, so the variable has to be set
// before a test's first client() call.
class NotifyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.emplace("zv-notify-client-").path();
    cache_env_.emplace("XDG_CACHE_HOME", dir_.string());
  }
  void TearDown() override {
    // Dropped before the folder that its variable names.
    cache_env_.reset();
    tmp_.reset();
  }
  ZvClient client(uint16_t port, std::string name = "zv-notify") {
    auto c = ZvClient::create(port, std::move(name));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The error text is read only on failure; value() then throws,
    // which ends the test.
    EXPECT_TRUE(c.has_value()) << c.error().text();
    return std::move(c.value());
  }

  std::optional<zv::testing::TempDir> tmp_;
  fs::path dir_;
  std::optional<zv::testing::ScopedEnv> cache_env_;
};

TEST_F(NotifyClient, LockPerNameAndPort) {
  fs::path locks = dir_ / "zorvek" / "client_locks";
  {
    ZvClient first = client(5600);
    EXPECT_EQ(first.baseurl(), "http://127.0.0.1:5600");
    EXPECT_EQ(first.name(), "zv-notify");
    EXPECT_FALSE(first.hostname().empty());
    EXPECT_TRUE(fs::exists(locks / "zv-notify-at-127.0.0.1-on-5600"));

    // Both clients live in this one process and the second is still refused, so the lock has to
    // belong to the open file and not to the process.
    auto second = ZvClient::create(5600, "zv-notify");
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().lock->kind, SingleInstanceError::Kind::kAlreadyRunning);
    EXPECT_EQ(second.error().text(), "Another instance is already running");

    // A different name or a different port alone makes another lock file, so both of these start
    // while the first client still holds its lock.
    ZvClient checkin = client(5600, "zv-notify-checkin");
    ZvClient other_port = client(5666);
  }
  // Released on destruction; the file stays and the next client starts normally.
  EXPECT_TRUE(fs::exists(locks / "zv-notify-at-127.0.0.1-on-5600"));
  // Would fail if the end of the block above had not released the lock, or if a leftover file
  // counted as a holder.
  ZvClient again = client(5600);
}

TEST_F(NotifyClient, LockFolderThatCannotBeCreated) {
  fs::path file = dir_ / "plain-file";
  { std::ofstream(file) << "x"; }
  // The base folder is now a regular file, so no folder can be created below it and acquire()
  // stops before it tries any lock.
  zv::platform::set_env("XDG_CACHE_HOME", file.c_str());
  auto c = ZvClient::create(5600, "zv-notify");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().lock->kind, SingleInstanceError::Kind::kLockDirCreation);
  EXPECT_EQ(c.error().text(), "Failed to create lock directory");
}

TEST_F(NotifyClient, InfoReadWhateverTheStatus) {
  test_support::FakeServer server;
  ZvClient c = client(server.port());
  // Members that the record does not have, here profile and the nested x, are passed over, and the
  // order of the members is free.
  server.answer(200, R"({"profile": "p", "device_id": "d", "x": {"y": [1, {}]},
                         "testing": false, "version": "v1", "hostname": "h"})");
  auto info = c.get_info();
  ASSERT_TRUE(info.has_value()) << info.error().text();
  EXPECT_EQ(server.last_path(), "/api/0/info");
  EXPECT_EQ(info->hostname, "h");
  EXPECT_EQ(info->version, "v1");
  EXPECT_EQ(info->device_id, "d");

  // A complete record counts as success even under status 500, because the body is tried before
  // the status matters.
  server.answer(500, R"({"hostname": "h", "version": "v", "testing": true, "device_id": "d"})");
  EXPECT_TRUE(c.get_info().has_value());
  // The server's profile is not this record's: skipped whatever it holds.
  server.answer(200, R"({"hostname": "h", "version": "v", "testing": true, "device_id": "d",
                         "profile": [null, {"x": 1}]})");
  EXPECT_TRUE(c.get_info().has_value());
  // The record may also come as an array, its values in the order hostname, version, testing,
  // device_id.
  server.answer(200, R"(["h", "v", false, "d"])");
  EXPECT_EQ(c.get_info().value().device_id, "d");
  server.answer(200, R"(["h", "v", false])");
  // Column 17 is the closing bracket, the point where the fourth element turns out to be missing.
  EXPECT_EQ(c.get_info().error().cause,
            "invalid length 3, expected struct Info with 4 elements at line 1 column 17");

  struct Case {
    int status;
    const char* body;
    const char* cause_start;
  };
  // None of these bodies is the server's error object: the 404 carries "error" where that object
  // has "message", so it is read as a record and fails on its first missing field. In the last
  // case the record closes at column 68, a space follows, and the stray x stands at column 70.
  for (const Case& k : {
           Case{404, R"({"error": "nope"})", "missing field `hostname`"},
           Case{200, R"({"hostname": "h", "version": "v", "testing": true})",
                "missing field `device_id`"},
           Case{200, R"({"testing": true, "device_id": "d"})", "missing field `hostname`"},
           Case{200, R"({"version": "a", "version": "a"})", "duplicate field `version`"},
           Case{200, R"({"hostname": null})", "invalid type: null"},
           Case{200, R"({"hostname": "h", "version": "v", "testing": "yes", "device_id": "d"})",
                "invalid type: string"},
           Case{200, "", "EOF while parsing a value at line 1 column 0"},
           Case{200, R"({"hostname": "h", "version": "v", "testing": true, "device_id": "d"} x)",
                "trailing characters at line 1 column 70"},
       }) {
    server.answer(k.status, k.body);
    auto r = c.get_info();
    ASSERT_FALSE(r.has_value()) << k.body;
    EXPECT_EQ(r.error().kind, ClientError::Kind::kDecode);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest of the text.
    EXPECT_EQ(r.error().text().rfind("error decoding response body: ", 0), 0u) << r.error().text();
    EXPECT_EQ(r.error().cause.rfind(k.cause_start, 0), 0u) << r.error().cause;
    // Each cause must also give a position, which the shortened texts in the table leave out.
    EXPECT_NE(r.error().cause.find(" at line "), std::string::npos) << r.error().cause;
  }
  // The server's error object is its reason, not a record missing its fields.
  server.answer(404, R"({"message": "nope"})");
  auto r = c.get_info();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::kStatus);
  EXPECT_EQ(r.error().text(), "error status 404 for url (" + c.baseurl() + "/api/0/info): nope");
}

TEST_F(NotifyClient, SettingValues) {
  test_support::FakeServer server;
  ZvClient c = client(server.port());
  server.answer(200, "null");
  auto v = c.get_setting("zv-notify");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_TRUE(v->is_null());
  EXPECT_EQ(server.last_path(), "/api/0/settings/zv-notify");

  // White space around the value is allowed, line ends included; a second value after it is not,
  // as the first bad case below shows.
  server.answer(200, " true \r\n");
  EXPECT_EQ(c.get_setting("k").value(), true);
  server.answer(200, R"({"a": "x\"y", "b": [1]})");
  EXPECT_EQ(c.get_setting("k").value()["a"], "x\"y");
  // 127 nested arrays are the deepest value accepted. The same text with 128 is refused further
  // down, so the two together pin the limit.
  server.answer(200, std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(c.get_setting("k").has_value());

  struct Bad {
    const char* body;
    const char* cause;
  };
  // The column is that of the first character that does not fit: in "true false" the value takes
  // columns 1 to 4 and the space 5, so the f is at 6. An empty body has no character to point at
  // and gives column 0.
  for (const Bad& bad : {Bad{"true false", "trailing characters at line 1 column 6"},
                         Bad{"", "EOF while parsing a value at line 1 column 0"},
                         Bad{"<html>oops</html>", "expected value at line 1 column 1"}}) {
    server.answer(200, bad.body);
    auto r = c.get_setting("k");
    ASSERT_FALSE(r.has_value()) << bad.body;
    EXPECT_EQ(r.error().kind, ClientError::Kind::kDecode) << bad.body;
    EXPECT_EQ(r.error().text(), std::string("error decoding response body: ") + bad.cause);
  }
  server.answer(200, std::string(128, '[') + std::string(128, ']'));
  EXPECT_FALSE(c.get_setting("k").has_value());

  // An error answer is an error carrying the server's message.
  server.answer(500, R"({"message": "Failed to read the setting"})");
  // Under this status even valid JSON is not taken as the setting's value, unlike the info record
  // and the query's array.
  auto r = c.get_setting("classes");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::kStatus);
  EXPECT_EQ(r.error().text(), "error status 500 for url (" + c.baseurl() +
                                  "/api/0/settings/classes): Failed to read the setting");
}

TEST_F(NotifyClient, QueryRequestAndAnswer) {
  test_support::FakeServer server;
  ZvClient c = client(server.port());
  auto at = [](int y, unsigned mo, unsigned d, unsigned h, uint32_t nanos) {
    return *models::datetime_from_civil(y, mo, d, h, 0, 0, nanos);
  };
  server.answer(200, " [1, null, {\"a\": [2]}] \n");
  // The text is cut at line feeds only. The carriage return stays in the first line, and the final
  // line feed leaves an empty third line, as the expected body shows. The second period differs by
  // 100 microseconds, so that its two ends need fractions of different length.
  auto r = c.run_query("a = 1;\r\nRETURN = a;\n",
                       {{at(2024, 5, 1, 0, 0), at(2024, 5, 2, 0, 0)},
                        {at(2024, 5, 1, 12, 250'000'000), at(2024, 5, 1, 12, 250'100'000)}});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[1].is_null());
  EXPECT_EQ(server.last_path(), "/api/0/query");
  EXPECT_EQ(server.last_header("content-type"), "application/json");
  // A fraction is written with as few groups of three digits as hold it: none for whole seconds,
  // .250 for 250,000,000 nanoseconds, .250100 for 250,100,000.
  EXPECT_EQ(server.last_body(),
            R"({"query":["a = 1;\r","RETURN = a;",""],"timeperiods":[)"
            R"("2024-05-01T00:00:00+00:00/2024-05-02T00:00:00+00:00",)"
            R"("2024-05-01T12:00:00.250+00:00/2024-05-01T12:00:00.250100+00:00"]})");

  // A large query goes out at once, without asking the server to continue first.
  std::string large(100'000, 'x');
  // The array set above is still the answer. The text has no line feed, so it goes out as a single
  // line of 100,000 characters.
  EXPECT_TRUE(c.run_query(large, {}).has_value());
  EXPECT_EQ(server.last_body(), query_request_body(large, {}));
  // FakeServer gives an empty string for an absent header, so this shows that no Expect header was
  // sent.
  EXPECT_EQ(server.last_header("expect"), "");

  // An array is the answer whatever the status; the server's error object is an error carrying
  // its message; anything else is a decode error.
  server.answer(500, "[]");
  // An empty query is still one line, the empty one, as the body checked next shows.
  EXPECT_EQ(c.run_query("", {}).value().size(), 0u);
  EXPECT_EQ(server.last_body(), R"({"query":[""],"timeperiods":[]})");
  server.answer(400, R"({"message": "Failed to find bucket 'w'"})");
  auto failed = c.run_query("x", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ClientError::Kind::kStatus);
  EXPECT_EQ(failed.error().text(),
            "error status 400 for url (" + c.baseurl() + "/api/0/query): Failed to find bucket 'w'");
  struct Case {
    int status;
    const char* body;
  };
  // A message object under status 200 is no error answer, and an error member is not a message, so
  // the first two are decode errors. The others are an empty body, HTML, a trailing comma, a
  // second value, and JSON that is not an array.
  for (const Case& k : {Case{200, R"({"message": "not an array"})"}, Case{400, R"({"error": 1})"},
                        Case{400, ""}, Case{500, "<html>oops</html>"}, Case{400, "[1,]"},
                        Case{400, "[1] [2]"}, Case{400, "null"}}) {
    server.answer(k.status, k.body);
    auto e = c.run_query("x", {});
    ASSERT_FALSE(e.has_value()) << k.body;
    EXPECT_EQ(e.error().kind, ClientError::Kind::kDecode) << k.body;
  }
}

TEST(QueryRequestBody, PeriodTexts) {
  auto at = [](int64_t y, uint32_t nanos) {
    return *models::datetime_from_civil(y, 1, 1, 12, 0, 0, nanos);
  };
  // Years above 9999 get a plus sign and years below 0 a minus, both with at least four digits.
  // One nanosecond needs all nine fraction digits. The second period ends before it starts and is
  // written just as given.
  EXPECT_EQ(query_request_body("q", {{at(2024, 1), at(10000, 0)}, {at(0, 0), at(-1, 0)}}),
            R"({"query":["q"],"timeperiods":[)"
            R"("2024-01-01T12:00:00.000000001+00:00/+10000-01-01T12:00:00+00:00",)"
            R"("0000-01-01T12:00:00+00:00/-0001-01-01T12:00:00+00:00"]})");
  // The accented letter goes out as it is, not as an escape, while the quote is escaped. The line
  // feed separates lines and appears in neither.
  EXPECT_EQ(query_request_body("\u00e9\n\"", {}),
            "{\"query\":[\"\u00e9\",\"\\\"\"],\"timeperiods\":[]}");
}

TEST_F(NotifyClient, NoServerNoProxyAndParallelCalls) {
  uint16_t port;
  {
    // Started only to learn a port that nothing listens on once the block ends.
    test_support::FakeServer gone;
    port = gone.port();
  }
  ZvClient c = client(port);
  auto r = c.get_info();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ClientError::Kind::kRequest);
  // Only the start is compared; the reason after it is left open.
  EXPECT_EQ(r.error().text().rfind("error sending request for url (http://127.0.0.1:" +
                                       std::to_string(port) + "/api/0/info): ",
                                   0),
            0u)
      << r.error().text();

  // A proxy in the environment is never used for the local server.
  test_support::FakeServer server;
  // The client c still holds the lock of "zv-notify" on the old port, and the system may give that
  // port to this server again. Another name rules out a clash.
  ZvClient d = client(server.port(), "zv-notify-checkin");
  // Set before the calling threads start and removed after they are joined, since changing the
  // environment while another thread reads it is a data race.
  zv::platform::set_env("http_proxy", "http://127.0.0.1:9");
  zv::platform::set_env("HTTP_PROXY", "http://127.0.0.1:9");
  server.answer(200, R"({"hostname": "h", "version": "v", "testing": true, "device_id": "d"})");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // One client is shared by four threads with ten calls each, so 40 successes mean that no
      // call was lost, failed or went to the proxy. The counter is atomic because the threads add
      // to it together.
      for (int j = 0; j < 10; ++j) ok += d.get_info().has_value() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  zv::platform::unset_env("http_proxy");
  zv::platform::unset_env("HTTP_PROXY");
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace zv::client::notify
