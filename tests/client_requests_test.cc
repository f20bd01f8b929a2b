// The REST client against a fake server of the tests: construction, the lock, every operation's
// request and the mapping of answers to results and errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/zv_client.h"
#include "models/json_forms.h"
#include "platform/env.h"
#include "platform/log.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/fake_http_server.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using zv::testing::FakeHttpServer;
using zv::testing::FakeRequest;
using zv::testing::FakeResponse;
using zv::testing::json_response;
using client::ClientError;
using client::ClientNewError;
using client::SingleInstanceError;
using client::ZvClient;
using namespace std::chrono_literals;

// Every test gets its own local application-data folder, where the client locks lie.
class ClientTest : public ::testing::Test {
 protected:
  // This must run before a client is made, since the client finds its lock folder through this
  // variable. Without it the tests would put their locks in the real cache folder of the user
  // running them.
  void SetUp() override { cache_env_.emplace("XDG_CACHE_HOME", home_.cache().string()); }
  // The variable is put back while home_ still exists, so it does not name a removed folder
  // between tests.
  void TearDown() override { cache_env_.reset(); }
  // The client makes this folder itself when it first takes a lock, so a test may use its absence
  // as proof that no lock was attempted.
  fs::path lock_dir() const { return home_.cache() / "zorvek" / "client_locks"; }

  // Makes a client for a fake server on this machine. It returns a value, so it cannot use the
  // ASSERT macros and throws instead, which gtest reports as a failure of the running test. The
  // lock is held as long as the returned client lives: a second call with the same name and port
  // throws until the first client is gone.
  ZvClient client_for(uint16_t port, std::optional<std::string_view> key = std::nullopt,
                      std::string_view name = "zv-sync") {
    auto c = ZvClient::create("127.0.0.1", port, name, key);
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }

  // Declared before cache_env_ so that it is destroyed after it: the folder outlives the variable
  // that points into it.
  TempHome home_;
  std::optional<zv::testing::ScopedEnv> cache_env_;
};

TEST_F(ClientTest, ConstructionFormsTheBaseUrlAndTakesTheLockNamedAfterNameHostAndPort) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string base;
    std::string lock;
  };
  for (const Case& c : {
           Case{"127.0.0.1", 5600, "http://127.0.0.1:5600/", "zv-sync-at-127.0.0.1-on-5600"},
           Case{"localhost", 5600, "http://localhost:5600/", "zv-sync-at-127.0.0.1-on-5600"},
           Case{"LocalHost", 5600, "http://localhost:5600/", "zv-sync-at-127.0.0.1-on-5600"},
           Case{"localhost.", 5600, "http://localhost.:5600/", "zv-sync-at-localhost.-on-5600"},
           Case{"127.0.0.1", 80, "http://127.0.0.1/", "zv-sync-at-127.0.0.1-on-80"},
           Case{"[::1]", 5666, "http://[::1]:5666/", "zv-sync-at-[::1]-on-5666"},
       }) {
    auto made = ZvClient::create(c.host, c.port, "zv-sync", std::nullopt);
    ASSERT_TRUE(made) << c.host << ": " << made.error().text();
    EXPECT_EQ(made->baseurl_text(), c.base);
    EXPECT_EQ(made->name(), "zv-sync");
    EXPECT_FALSE(made->hostname().empty());
    fs::path lock = lock_dir() / c.lock;
    // The client is still alive here. If the file were missing, file_size below would throw, so
    // this check ends the test first.
    ASSERT_TRUE(fs::exists(lock)) << lock;
    // The file carries no content: what counts is the lock held on it, not anything written in it.
    EXPECT_EQ(fs::file_size(lock), 0u);
  }
  // The loop left this lock file behind. Taking it again works because a leftover file without a
  // living holder does not block.
  auto made = ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->debug_text(),
            "ZvClient(baseurl=Url { scheme: \"http\", cannot_be_a_base: false, username: \"\", "
            "password: None, host: Some(Ipv4(127.0.0.1)), port: Some(5600), path: \"/\", "
            "query: None, fragment: None })");
  // The debug form shows the parsed parts: the upper-case name is lowered and is a Domain rather
  // than an Ipv4, and the default port 80 appears as None, where 5600 above appears as Some(5600).
  auto named = ZvClient::create("LOCALHOST", 80, "zv-sync", std::nullopt);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->debug_text(),
            "ZvClient(baseurl=Url { scheme: \"http\", cannot_be_a_base: false, username: \"\", "
            "password: None, host: Some(Domain(\"localhost\")), port: None, path: \"/\", "
            "query: None, fragment: None })");
}

TEST_F(ClientTest, BadHostsAndKeysFailBeforeAnyLockIsTaken) {
  struct Case {
    std::string host;
    std::optional<std::string> key;
    ClientNewError::Kind kind;
    std::string text;
  };
  // The ending shared by the messages for hosts that contain a character which does not belong in
  // a host alone.
  const std::string alone = ": give a host name or an IP address alone";
  // Hosts fail as kUrl and keys as kHeaderValue. In the message the host is quoted and escaped, so
  // one backslash shows as two and a NUL byte as \0. The host with the NUL is built with its
  // length, 3, because a plain literal would end at the NUL and test just "a". "h:1" is refused
  // with the text for a bad port, not with the one that quotes the host.
  for (const Case& c : {
           Case{"", std::nullopt, ClientNewError::Kind::kUrl, "empty host"},
           Case{"h:1", std::nullopt, ClientNewError::Kind::kUrl, "invalid port number"},
           Case{"a/b", std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"a/b\"" + alone},
           Case{"..\\x", std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"..\\\\x\"" + alone},
           Case{std::string("a\0b", 3), std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"a\\0b\"" + alone},
           Case{"user@h", std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"user@h\"" + alone},
           Case{"h?q", std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"h?q\"" + alone},
           Case{"h#f", std::nullopt, ClientNewError::Kind::kUrl,
                "Invalid server host \"h#f\"" + alone},
           Case{"127.0.0.1", std::string("a\nb"), ClientNewError::Kind::kHeaderValue,
                "failed to parse header value"},
           Case{"127.0.0.1", std::string("a\x7f"), ClientNewError::Kind::kHeaderValue,
                "failed to parse header value"},
       }) {
    auto made = ZvClient::create(c.host, 5600, "zv-sync", c.key);
    ASSERT_FALSE(made) << c.host;
    EXPECT_EQ(made.error().kind, c.kind) << c.host;
    EXPECT_EQ(made.error().text(), c.text);
  }
  // Not even the folder exists after ten refusals, which shows that host and key are checked
  // before the lock is touched. This must stay ahead of the successful create below, which makes
  // the folder.
  EXPECT_FALSE(fs::exists(lock_dir()));
  // A tab is a valid header byte, and so is every byte from 0x80 up.
  EXPECT_TRUE(ZvClient::create("127.0.0.1", 5600, "zv-sync", "a\tb\xe9"));
}

TEST_F(ClientTest, ASecondClientOfTheSameNameHostAndPortIsRefusedWhileTheFirstLives) {
  // The capture starts before the first client and at debug level, because the line that names the
  // lock file is logged at debug. The pattern puts level and logger name in front, so the checks
  // at the end can tell which logger wrote each line.
  zv::testing::LogCapture log("[%l][%n] %v", spdlog::level::debug);
  {
    auto first = ZvClient::create("localhost", 5600, "zv-sync", std::nullopt);
    ASSERT_TRUE(first);
    auto second = ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ClientNewError::Kind::kLock);
    // The lock error is an optional part of the client error, so it has to be present before the
    // next lines look into it.
    ASSERT_TRUE(second.error().lock);
    EXPECT_EQ(second.error().lock->kind, SingleInstanceError::Kind::kAlreadyRunning);
    EXPECT_EQ(second.error().lock->debug_text(), "AlreadyRunning");
    EXPECT_EQ(second.error().text(), "Another instance is already running");
    // Another port, another name: other locks.
    EXPECT_TRUE(ZvClient::create("127.0.0.1", 5666, "zv-sync", std::nullopt));
    // The clients of these two checks are temporaries, so their locks are free again at the end of
    // each statement, while the first client's lock stays held to the end of the block.
    EXPECT_TRUE(ZvClient::create("127.0.0.1", 5600, "zv-notify", std::nullopt));
  }
  // Released with the client, the file left in place.
  EXPECT_TRUE(fs::exists(lock_dir() / "zv-sync-at-127.0.0.1-on-5600"));
  // The same name, host and port that were refused inside the block succeed once the first client
  // is destroyed.
  EXPECT_TRUE(ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt));
  // The text is read once, after the clients are made, and is printed in full if either of the
  // searched lines is missing.
  std::string lines = log.text();
  EXPECT_NE(lines.find("[debug][zv_client_core::single_instance] SingleInstance lockfile: \"" +
                       (lock_dir() / "zv-sync-at-127.0.0.1-on-5600").string() + "\""),
            std::string::npos)
      << lines;
  EXPECT_NE(
      lines.find("[error][zv_client_core::single_instance] Another instance is already running"),
      std::string::npos)
      << lines;
}

TEST_F(ClientTest, TheLockOfAKilledProcessIsFreeAgain) {
  Process holder(fs::path(ZV_TEST_BIN_DIR) / "zv-test-lock-holder",
                 {"localhost", "5600", "zv-sync"}, home_.environment(), home_.root());
  // The helper prints "locked" once it holds the lock. Its output is polled every 10 ms for at
  // most 10 seconds, so a helper that fails to start ends in the failed check below and not in an
  // endless wait.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (holder.out().find("locked") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(holder.out(), "locked\n");
  // Shows that the lock is really held by the other process. Without this step the success at the
  // end would prove nothing.
  auto refused = ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().lock);
  EXPECT_EQ(refused.error().lock->kind, SingleInstanceError::Kind::kAlreadyRunning);
  // SIGKILL cannot be caught, so no cleanup code of the holder runs and the operating system alone
  // gives the lock back.
  holder.signal(SIGKILL);
  // The wait has to come before the next create, because the lock may last until the process has
  // ended. Death by a signal is reported in the shell's way, as 128 plus the signal number: 128 +
  // 9 = 137.
  ASSERT_EQ(holder.wait(10s), 128 + SIGKILL);
  EXPECT_TRUE(ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt));
}

TEST_F(ClientTest, AFileThatCannotBeTheLockIsAnIoError) {
  fs::create_directories(lock_dir());
  // A symbolic link to a file that does not exist stands where the lock file belongs. Opening it
  // in the usual way with permission to create would make the file "elsewhere".
  fs::create_symlink(home_.root() / "elsewhere", lock_dir() / "zv-sync-at-127.0.0.1-on-5600");
  auto made = ZvClient::create("127.0.0.1", 5600, "zv-sync", std::nullopt);
  ASSERT_FALSE(made);
  ASSERT_TRUE(made.error().lock);
  EXPECT_EQ(made.error().lock->kind, SingleInstanceError::Kind::kIo);
  EXPECT_TRUE(made.error().text().starts_with("IO error: ")) << made.error().text();
  // The link was not followed: its target has not been created.
  EXPECT_FALSE(fs::exists(home_.root() / "elsewhere"));

  // A lock folder that cannot be made.
  fs::remove_all(home_.cache() / "zorvek");
  // A plain file now takes the name of the parent folder, so the folder for the locks cannot be
  // made beneath it. The remove_all above is needed first, since the earlier part of the test made
  // a real folder there.
  std::ofstream(home_.cache() / "zorvek") << "a file";
  auto blocked = ZvClient::create("127.0.0.1", 5601, "zv-sync", std::nullopt);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), "Failed to create lock directory");
}

// The event with its optional parts filled in. It serves both as an answer of the fake server and,
// through sample_event, as the event that is sent.
constexpr std::string_view kEvent =
    R"({"id":7,"timestamp":"2024-05-01T12:00:00Z","duration":1.5,"data":{"a":1}})";
// A bucket as a server may send it, with nulls for "events" and "last_updated". Its "metadata"
// holds a start time that the client is expected to drop when it reads the bucket.
constexpr std::string_view kBucket =
    R"({"id":"b","type":"t","client":"c","hostname":"h","created":"2024-05-01T12:00:00Z","data":{},)"
    R"("metadata":{"start":"2024-05-01T12:00:00Z","end":null},"events":null,"last_updated":null})";

// The result is dereferenced without a check, so kEvent must remain a valid event if it is edited.
models::Event sample_event() {
  auto e = models::read_event_json(kEvent);
  return *e;
}

TEST_F(ClientTest, EachOperationSendsItsMethodPathAndBody) {
  // One handler answers for all the operations, and the order of its tests matters. A count is
  // asked for at ".../events/count", which also contains "/events", so "/count" has to be tested
  // first. The list of buckets has to be picked out before the general GET, which answers with a
  // single bucket.
  FakeHttpServer server([](const FakeRequest& r) {
    if (r.target.ends_with("/info")) {
      return json_response(R"({"hostname":"h","version":"v","testing":true,"device_id":"d"})");
    }
    if (r.target == "/api/0/buckets/")
      return json_response(std::string("{\"b\":") + std::string(kBucket) + "}");
    if (r.target.ends_with("/count")) return json_response(" 17\n");
    // The second event has neither an id nor a duration, so the test also covers an answer with
    // these fields left out.
    if (r.method == "GET" && r.target.find("/events") != std::string::npos) {
      return json_response("[" + std::string(kEvent) + "," +
                           R"({"timestamp":"2024-05-01T11:00:00Z","data":{}}])");
    }
    if (r.method == "GET") return json_response(std::string(kBucket));
    // POST and DELETE get text that is not JSON. Those calls succeed all the same, which shows
    // that they do not decode the answer.
    return json_response("whatever the server says");
  });
  ZvClient c = client_for(server.port(), "s3cret");
  std::string base = "/api/0/buckets/";

  auto info = c.get_info();
  ASSERT_TRUE(info) << info.error().text();
  // The answer carries no profile, so this is the value filled in by default.
  EXPECT_EQ(info->profile, "default");
  auto buckets = c.get_buckets();
  ASSERT_TRUE(buckets) << buckets.error().text();
  ASSERT_EQ(buckets->count("b"), 1u);
  // The server did send a start time in the metadata, but it is not taken over.
  EXPECT_FALSE(buckets->at("b").metadata.start);
  auto bucket = c.get_bucket("my bucket/1");
  ASSERT_TRUE(bucket) << bucket.error().text();
  EXPECT_EQ(bucket->id, "b");

  models::Bucket to_create = *bucket;
  to_create.id = "x y";
  ASSERT_TRUE(c.create_bucket(to_create));
  // Saved at once, because last_request changes with the next call. It is compared at the end with
  // the bucket as the JSON writer gives it.
  std::string created = server.last_request().body;

  // The bucket id ".." must go out as it is. If the path were normalised, the request would go to
  // "/api/0/events" and no longer name a bucket.
  auto events = c.get_events("..", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(events) << events.error().text();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].id, 7);
  EXPECT_FALSE((*events)[1].id);
  // The fraction of a second must survive. In the query the time is written with the offset
  // +00:00, whose plus sign becomes %2B and whose colons become %3A; a bare plus would often be
  // read as a space.
  auto start = models::datetime_parse_relaxed("2024-05-01T12:00:00.250Z");
  auto end = models::datetime_parse_relaxed("2024-05-02T00:00:00Z");
  ASSERT_TRUE(c.get_events("b", *start, *end, 5000));
  // Fields that are not given are left out of the query altogether, not sent empty: here there is
  // a start and a limit but no end.
  ASSERT_TRUE(c.get_events("b", *end, std::nullopt, 1));

  std::vector<models::Event> none;
  // An empty list still makes a request, with "[]" as its body.
  ASSERT_TRUE(c.insert_events("b", none));
  std::vector<models::Event> two{sample_event(), sample_event()};
  ASSERT_TRUE(c.insert_events("b", two));
  ASSERT_TRUE(c.heartbeat("b", sample_event(), 60));
  // So small a number is easily printed with an exponent; the expected query has it in plain
  // decimals.
  ASSERT_TRUE(c.heartbeat("b", sample_event(), 0.0000001));
  ASSERT_TRUE(c.delete_event("b", 42));
  ASSERT_TRUE(c.delete_event("b", -5));
  // The accented letter is sent as its two UTF-8 bytes, %C3%A9, while the four signs after it need
  // no escaping in a URL and stay as they are.
  auto count = c.get_event_count("é~_.-");
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 17);
  // The stored events: the same request with "unclipped=true" after the other fields.
  ASSERT_TRUE(c.get_events_unclipped("b", *start, *end, 5000));
  ASSERT_TRUE(c.get_events_unclipped("b", std::nullopt, std::nullopt, std::nullopt));

  struct Sent {
    std::string method, target;
  };
  // One entry for each call above, in the same order. The body checks at the end use fixed
  // positions: 7 is the empty list, 8 the two events and 9 the first heartbeat. A call added
  // before those moves them, so both places must change together.
  std::vector<Sent> expected = {
      {"GET", "/api/0/info"},
      {"GET", base},
      {"GET", base + "my%20bucket%2F1"},
      {"POST", base + "x%20y"},
      {"GET", base + "../events"},
      {"GET", base + "b/"
                     "events?start=2024-05-01T12%3A00%3A00.250%2B00%3A00&end=2024-05-02T00%3A00%"
                     "3A00%2B00%3A00&limit=5000"},
      {"GET", base + "b/events?start=2024-05-02T00%3A00%3A00%2B00%3A00&limit=1"},
      {"POST", base + "b/events"},
      {"POST", base + "b/events"},
      {"POST", base + "b/heartbeat?pulsetime=60"},
      {"POST", base + "b/heartbeat?pulsetime=0.0000001"},
      {"DELETE", base + "b/events/42"},
      {"DELETE", base + "b/events/-5"},
      {"GET", base + "%C3%A9~_.-/events/count"},
      {"GET", base + "b/"
                     "events?start=2024-05-01T12%3A00%3A00.250%2B00%3A00&end=2024-05-02T00%3A00%"
                     "3A00%2B00%3A00&limit=5000&unclipped=true"},
      {"GET", base + "b/events?unclipped=true"},
  };
  auto requests = server.requests();
  // This has to stop the test on a mismatch, since the loop indexes both lists by the same number.
  // It also shows that each call sends exactly one request.
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const FakeRequest& r = requests[i];
    EXPECT_EQ(r.method, expected[i].method) << i;
    EXPECT_EQ(r.target, expected[i].target) << i;
    // The key goes with every request, also with the one for the server's information.
    EXPECT_EQ(r.header("authorization"), "Bearer s3cret") << i;
    // The POST requests here all have a JSON body. GET and DELETE must have no body and also no
    // content type.
    if (r.method == "POST") {
      EXPECT_EQ(r.header("content-type"), "application/json") << i;
    } else {
      EXPECT_TRUE(r.body.empty()) << i;
      EXPECT_FALSE(r.has_header("content-type")) << i;
    }
  }
  std::string bucket_body;
  models::write_bucket_json(bucket_body, to_create);
  EXPECT_EQ(created, bucket_body);
  EXPECT_EQ(requests[7].body, "[]");
  std::string two_body;
  models::write_event_list_json(two_body, two);
  EXPECT_EQ(requests[8].body, two_body);
  EXPECT_EQ(requests[9].body, models::event_to_json(sample_event()));
}

TEST_F(ClientTest, WithoutAKeyNoAuthorizationIsSentAndAnEmptyKeyIsSentEmpty) {
  // "{}" is the smallest valid answer to get_buckets: a map without buckets.
  FakeHttpServer server([](const FakeRequest&) { return json_response("{}"); });
  {
    ZvClient c = client_for(server.port());
    ASSERT_TRUE(c.get_buckets());
    EXPECT_FALSE(server.last_request().has_header("authorization"));
  }
  // The block above has ended, so the first client's lock is free; otherwise client_for would
  // throw here for the same name and port.
  ZvClient c = client_for(server.port(), "");
  ASSERT_TRUE(c.get_buckets());
  EXPECT_TRUE(server.last_request().has_header("authorization"));
  // An empty key differs from no key: the header is sent, with nothing after the space.
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer ");
}

// Builds an answer with the given status and reason. The body has a message of its own, so a test
// that compares the whole error text also shows that the server's words are not copied into it.
FakeResponse status(int code, std::string reason) {
  FakeResponse r;
  r.status = code;
  r.reason = std::move(reason);
  r.body = R"({"message":"the server's words"})";
  return r;
}

TEST_F(ClientTest, ErrorStatusesAreStatusErrorsWithTheAnswersUrl) {
  FakeResponse next;
  // The handler reads `next` by reference, so each call gets what was assigned just before it.
  // That works because a call returns only after its answer, so no request is under way while
  // `next` is changed.
  FakeHttpServer server([&](const FakeRequest&) { return next; });
  ZvClient c = client_for(server.port());
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/0/buckets/example";
  struct Case {
    int code;
    std::string reason;
    std::string text;
  };
  // Codes from 400 are called client errors and those from 500 server errors. The last two rows
  // send no reason: 400 still reads "Bad Request", as the code has a standard name, while 599 has
  // none and gets a placeholder.
  for (const Case& k : {
           Case{404, "Not Found", "HTTP status client error (404 Not Found) for url (" + url + ")"},
           Case{401, "Unauthorized",
                "HTTP status client error (401 Unauthorized) for url (" + url + ")"},
           Case{500, "Internal Server Error",
                "HTTP status server error (500 Internal Server Error) for url (" + url + ")"},
           Case{599, "",
                "HTTP status server error (599 <unknown status code>) for url (" + url + ")"},
           Case{400, "", "HTTP status client error (400 Bad Request) for url (" + url + ")"},
       }) {
    next = status(k.code, k.reason);
    auto read = c.get_bucket("example");
    ASSERT_FALSE(read) << k.code;
    EXPECT_EQ(read.error().kind, ClientError::Kind::kStatus);
    EXPECT_EQ(read.error().status, k.code);
    EXPECT_EQ(read.error().text(), k.text);
    // Operations that drop their answer fail alike.
    auto deleted = c.delete_event("example", 1);
    ASSERT_FALSE(deleted) << k.code;
    EXPECT_EQ(deleted.error().status, k.code);
  }
  // Below 400 and above 599 no status is an error by itself.
  for (int code : {204, 304, 399, 600}) {
    next = status(code, "Whatever");
    // The body is emptied because 204 and 304 answers carry none. create_bucket drops its answer
    // and so succeeds, whereas get_bucket gets past the status and then fails in decoding the
    // empty text.
    next.body.clear();
    EXPECT_TRUE(c.create_bucket(models::Bucket{})) << code;
    auto read = c.get_bucket("example");
    ASSERT_FALSE(read) << code;
    EXPECT_EQ(read.error().kind, ClientError::Kind::kDecode) << code;
    EXPECT_EQ(read.error().text(), "error decoding response body");
  }
  // Such an answer is read like any other.
  next = status(600, "Whatever");
  // With a body that can be read, even the status 600 gives a normal result.
  next.body = "17";
  auto count = c.get_event_count("example");
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 17);
}

TEST_F(ClientTest, AnswersMustBeExactlyOneJsonValueOfTheRightShape) {
  std::string body;
  // The handler looks at `body` anew for each request, so changing the string changes the next
  // answer.
  FakeHttpServer server([&](const FakeRequest&) { return json_response(body); });
  ZvClient c = client_for(server.port());
  // Builds an answer nested exactly `levels` deep: the object is the first level and the arrays in
  // "x" are the others. For 127 that is one object and 126 arrays. "x" is a field the client does
  // not know, so the depth alone decides between success and failure.
  auto nested = [](size_t levels) {
    return R"({"hostname":"h","version":"v","testing":false,"device_id":"d","x":)" +
           std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  struct Case {
    std::string body;
    bool ok;
  };
  // White space after the value is allowed, but another character or a second value is not. A byte
  // order mark in front is refused here, although the event count accepts one, because that answer
  // is read as text. A missing field, an empty body and an array fail too. The last two rows fix
  // the depth limit: 127 levels pass and 128 do not.
  for (const Case& k : {
           Case{R"({"hostname":"h","version":"v","testing":false,"device_id":"d"})"
                "\n \t\r",
                true},
           Case{R"({"hostname":"h","version":"v","testing":false,"device_id":"d"}x)", false},
           Case{R"({"hostname":"h","version":"v","testing":false,"device_id":"d"}{})", false},
           Case{"\xEF\xBB\xBF"
                R"({"hostname":"h","version":"v","testing":false,"device_id":"d"})",
                false},
           Case{R"({"version":"v","testing":false,"device_id":"d"})", false},
           Case{"", false},
           Case{"[]", false},
           Case{nested(127), true},
           Case{nested(128), false},
       }) {
    body = k.body;
    auto info = c.get_info();
    // The body is cut to 80 characters in the message, since the nested ones are long.
    EXPECT_EQ(info.has_value(), k.ok) << k.body.substr(0, 80);
    if (!info) {
      EXPECT_EQ(info.error().kind, ClientError::Kind::kDecode);
      EXPECT_EQ(info.error().text(), "error decoding response body");
    }
  }
  // A bucket map where one bucket is expected, and a repeated key in a map.
  body = std::string("{\"b\":") + std::string(kBucket) + "}";
  // The answer is valid JSON but its one key is "b", so the fields that a bucket must have are
  // missing at the top.
  EXPECT_EQ(c.get_bucket("b").error().kind, ClientError::Kind::kDecode);
  body =
      R"({"b":{"type":"1","client":"c","hostname":"h"},"b":{"type":"2","client":"c","hostname":"h"}})";
  auto map = c.get_buckets();
  ASSERT_TRUE(map);
  // The later of two equal keys wins. The buckets in this answer also leave out their id and
  // creation time, which does not make the map fail.
  EXPECT_EQ(map->at("b").type, "2");
}

TEST_F(ClientTest, TheEventCountIsReadAsTextAndParsedAsASigned64BitInteger) {
  FakeResponse next;
  FakeHttpServer server([&](const FakeRequest&) { return next; });
  ZvClient c = client_for(server.port());
  // Makes an answer with a content type of its own choosing, as the charset in it decides how the
  // bytes become text. The default names no charset.
  auto text = [](std::string body, std::string type = "application/json") {
    FakeResponse r;
    r.headers.emplace_back("Content-Type", type);
    r.body = std::move(body);
    return r;
  };
  struct Case {
    FakeResponse answer;
    std::optional<int64_t> count;
    std::string error;
  };
  const std::string bad = "could not parse get_event_count response: ";
  // The text is decoded first, then trimmed, then parsed. Bytes starting FF FE are UTF-16 with the
  // low byte first, and "UTF-16BE" in the header gives the other order; these strings have
  // explicit lengths, 6 and 4, because they contain NUL bytes. Byte A0 is a no-break space in
  // latin1 and is trimmed, but without a charset it is not valid UTF-8 and the parse fails. The
  // smallest 64-bit number passes, while one less, or one more than the largest, is out of range.
  for (const Case& k : {
           Case{text(" 17\n"), 17, ""},
           Case{text("+17"), 17, ""},
           Case{text("-9223372036854775808"), INT64_MIN, ""},
           Case{text("\xEF\xBB\xBF"
                     "42"),
                42, ""},
           Case{text(std::string("\xFF\xFE"
                                 "4\0"
                                 "2\0",
                                 6)),
                42, ""},
           Case{text(std::string("\0"
                                 "4\0"
                                 "2",
                                 4),
                     "text/plain; charset=\"UTF-16BE\""),
                42, ""},
           Case{text("\xA0"
                     "5",
                     "text/plain; charset=latin1"),
                5, ""},
           Case{text("\xE2\x80\x83"
                     "5"),
                5, ""},
           Case{text(""), std::nullopt, bad + "cannot parse integer from empty string"},
           Case{text("-"), std::nullopt, bad + "invalid digit found in string"},
           Case{text("17.0"), std::nullopt, bad + "invalid digit found in string"},
           Case{text("\xA0"
                     "5"),
                std::nullopt, bad + "invalid digit found in string"},
           Case{text("9223372036854775808"), std::nullopt,
                bad + "number too large to fit in target type"},
           Case{text("-9223372036854775809"), std::nullopt,
                bad + "number too small to fit in target type"},
       }) {
    next = k.answer;
    auto count = c.get_event_count("b");
    if (k.count) {
      ASSERT_TRUE(count) << k.answer.body << ": " << count.error().text();
      EXPECT_EQ(*count, *k.count);
    } else {
      ASSERT_FALSE(count) << k.answer.body;
      // A kind of its own: the same bad text would be a decode error in the operations that expect
      // JSON.
      EXPECT_EQ(count.error().kind, ClientError::Kind::kParse);
      EXPECT_EQ(count.error().text(), k.error);
    }
  }
}

TEST_F(ClientTest, AServerThatIsNotListeningIsARequestErrorWithTheRequestUrl) {
  uint16_t port = free_port();
  // Making the client succeeds although nothing listens on the port, so the failure shows up at
  // the first request.
  ZvClient c = client_for(port);
  auto info = c.get_info();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().kind, ClientError::Kind::kRequest);
  EXPECT_EQ(info.error().text(), "error sending request for url (http://127.0.0.1:" +
                                     std::to_string(port) + "/api/0/info)");
  // The next call works once a server is there: a failure leaves nothing behind.
  FakeHttpServer late([](const FakeRequest&) { return json_response("{}"); });
  // Another name gives this client a lock of its own whatever the port, as the first client is
  // still alive.
  ZvClient d = client_for(late.port(), std::nullopt, "other");
  EXPECT_TRUE(d.get_buckets());
  // An answer cut short inside its head is a request error too.
  FakeHttpServer broken([](const FakeRequest&) {
    FakeResponse r;
    // The raw text ends in the middle of a header name, before the empty line that closes the
    // head, so there is never a complete status and header block to report.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Le";
    return r;
  });
  ZvClient e = client_for(broken.port(), std::nullopt, "third");
  // It counts as a failed request and not as a decode error, because the answer's body was never
  // reached.
  EXPECT_EQ(e.get_buckets().error().kind, ClientError::Kind::kRequest);
}

TEST_F(ClientTest, TheKeyIsNeverSentOnARedirectToAnotherHost) {
  FakeHttpServer other([](const FakeRequest&) { return json_response("{}"); }, "127.0.0.2");
  std::string target = "http://127.0.0.2:" + std::to_string(other.port()) + "/api/0/buckets/";
  // There are two routes. The request for the information goes to "/loop", which redirects to
  // itself without end; anything else is sent to the other host.
  FakeHttpServer server([&](const FakeRequest& r) {
    if (r.target == "/loop") {
      FakeResponse loop = status(302, "Found");
      loop.headers.emplace_back("Location", "/loop");
      return loop;
    }
    FakeResponse moved = status(307, "Temporary Redirect");
    moved.headers.emplace_back("Location", r.target.ends_with("/info") ? "/loop" : target);
    return moved;
  });
  ZvClient c = client_for(server.port(), "s3cret");
  auto followed = c.get_buckets();
  ASSERT_TRUE(followed) << followed.error().text();
  // The redirect was really followed. Without this the missing header below could just mean that
  // no request came.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.last_request().has_header("authorization"));
  // The first server did get the key, so its absence at the other host comes from the redirect.
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer s3cret");

  // The client gives up on the endless redirect with an error of its own kind, instead of
  // returning the 302 as a status.
  auto looped = c.get_info();
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ClientError::Kind::kRedirect);
  EXPECT_TRUE(
      looped.error().text().starts_with("error following redirect for url (http://127.0.0.1:"))
      << looped.error().text();
  // The error text may end up in a log, so the key must not be part of it.
  EXPECT_EQ(looped.error().text().find("s3cret"), std::string::npos);
}

TEST_F(ClientTest, LoopbackHostsAreReachedWithoutTheProxy) {
  // The proxy would answer 502, so a request that went through it would fail and also be recorded
  // in its list.
  FakeHttpServer proxy([](const FakeRequest&) { return status(502, "Bad Gateway"); });
  FakeHttpServer server([](const FakeRequest&) { return json_response("{}"); });
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Set before the clients are made, so that they are in place whether a client reads them when it
  // is built or when it sends.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    zv::platform::set_env(name, proxy_url.c_str());
  // With both spellings of the exception list removed, going around the proxy has to be the
  // client's own rule for loopback hosts.
  zv::platform::unset_env("no_proxy");
  zv::platform::unset_env("NO_PROXY");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    // The host is part of the client's name, so the two clients use different lock files even
    // though both hosts stand for the same address in a lock's name.
    auto c = ZvClient::create(host, server.port(), "zv-sync-" + host, std::nullopt);
    ASSERT_TRUE(c);
    auto answer = c->get_buckets();
    EXPECT_TRUE(answer) << host << ": " << answer.error().text();
  }
  // These were set without a ScopedEnv, so they are removed by hand, or later tests in this
  // process would find a proxy that no longer runs.
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "ALL_PROXY"}) zv::platform::unset_env(name);
  EXPECT_TRUE(proxy.requests().empty());
  // One request for each of the two hosts, both sent directly.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(PulseTime, IsWrittenInPlainDecimalWithTheFewestDigits) {
  EXPECT_EQ(client::pulsetime_text(60), "60");
  EXPECT_EQ(client::pulsetime_text(0.5), "0.5");
  EXPECT_EQ(client::pulsetime_text(0.0000001), "0.0000001");
  EXPECT_EQ(client::pulsetime_text(-2.25), "-2.25");
  // A large value is written out in full, a 1 and 21 zeros, where the usual shortest form would
  // switch to an exponent.
  EXPECT_EQ(client::pulsetime_text(1e21), "1000000000000000000000");
  // Values that are not finite still give a text, in this exact spelling: "NaN" with capitals, the
  // infinities in small letters.
  EXPECT_EQ(client::pulsetime_text(std::nan("")), "NaN");
  EXPECT_EQ(client::pulsetime_text(INFINITY), "inf");
  EXPECT_EQ(client::pulsetime_text(-INFINITY), "-inf");
}

}  // namespace
}  // namespace zv::e2e
