/*
 * Drives handle_intake directly, without a server or socket, through the post helper, and checks
 * status, body text, queued content and log lines. Each test owns its queue, so what one leaves
 * waiting cannot fill another's. Where entries are taken out again, next needs the receiver of a
 * shutdown channel, which is why those tests create one.
 */
#include "notify/intake.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace zv::notify {
namespace {

// The defaults describe a request that is accepted, so a test names only what it changes. The
// request holds views of the arguments, which is enough because handle_intake is done with them
// before post returns.
IntakeAnswer post(NotificationQueue* queue, std::string_view body,
                  std::string_view target = "/notify", std::string_view method = "POST",
                  std::optional<std::string_view> host = "127.0.0.1:5667", bool origin = false) {
  IntakeRequest r;
  r.method = method;
  r.target = target;
  r.host = host;
  r.has_origin = origin;
  r.body = body;
  return handle_intake(r, queue);
}

// Rows differ from an accepted request in one respect each where they expect a refusal. The two
// long bodies show the cut at 65536 bytes: 70000 bytes that are mostly trailing spaces still hold
// the full object, while a title of 65536 letters loses its closing quote and becomes invalid
// JSON.
TEST(IntakeTest, AnswerTable) {
  NotificationQueue queue;
  auto [tx, rx] = shutdown_channel();
  const std::string ok = R"({"title":"T","message":"M"})";
  struct Case {
    std::string method, target, body;
    int status;
    const char* text;
  } cases[] = {
      {"GET", "/notify", ok, 404, "Not Found"},
      {"HEAD", "/notify", ok, 404, "Not Found"},
      {"OPTIONS", "/notify", ok, 404, "Not Found"},
      {"post", "/notify", ok, 404, "Not Found"},
      {"POST", "/notify/", ok, 404, "Not Found"},
      {"POST", "/Notify", ok, 404, "Not Found"},
      {"POST", "http://127.0.0.1/notify", ok, 404, "Not Found"},
      {"POST", "/notify?x=1", ok, 200, "OK"},
      {"POST", "/notify", "\xff", 400, "Failed to read body"},
      {"POST", "/notify", "", 400, "Invalid JSON"},
      {"POST", "/notify", R"({"title":"T"})", 400, "Invalid JSON"},
      {"POST", "/notify", R"({"title":1,"message":"M"})", 400, "Invalid JSON"},
      {"POST", "/notify", R"({"title":"T","message":null})", 400, "Invalid JSON"},
      {"POST", "/notify", ok + "x", 400, "Invalid JSON"},
      {"POST", "/notify", R"({"title":"T","message":"M","sender":"a","watcher":"b"})", 400,
       "Invalid JSON"},
      {"POST", "/notify", R"({"title":"T","title":"U","message":"M"})", 400, "Invalid JSON"},
      {"POST", "/notify", R"({"title":"T","message":"M","x":[1,{"y":null}],"x":2})", 200, "OK"},
      {"POST", "/notify", ok + std::string(70000 - ok.size(), ' '), 200, "OK"},
      {"POST", "/notify", R"({"title":")" + std::string(65536, 'a') + R"(","message":"M"})", 400,
       "Invalid JSON"},
  };
  for (const Case& c : cases) {
    IntakeAnswer a = post(&queue, c.body, c.target, c.method);
    // Only an accepted request has put an entry on the queue, so only then is one taken out.
    if (a.status == 200) queue.next(rx);  // keeps the queue below its limit
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60);
    EXPECT_EQ(a.body, c.text);
  }
}

// First the three spellings of the sender, then the two ways a queue can refuse.
TEST(IntakeTest, SenderWatcherAndQueueLimits) {
  auto [tx, rx] = shutdown_channel();
  NotificationQueue queue;
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b","watcher":"w"})").status, 200);
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b","sender":null})").status, 200);
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b","sender":""})").status, 200);
  // Entries come out in the order posted: "watcher" filled the sender, null left it unset, and the
  // empty string stayed a value.
  auto first = queue.next(rx);
  EXPECT_EQ(first->sender, std::optional<std::string>("w"));
  EXPECT_FALSE(queue.next(rx)->sender);
  EXPECT_EQ(queue.next(rx)->sender, std::optional<std::string>(""));

  // Sent straight to the queue, past the intake's limit check. The queue is empty at this point,
  // so nine plus the next post make exactly ten.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(queue.send({"t", "m", std::nullopt}));
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b"})").status, 200);  // now 10 waiting
  IntakeAnswer full = post(&queue, R"({"title":"a","message":"b"})");
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.body, "Too Many Requests (Buffer Full)");

  queue.close_receiver();
  // The length check comes before the send, so expecting 503 here and not 429 also means that
  // closing the receiver leaves fewer than ten waiting.
  IntakeAnswer gone = post(&queue, R"({"title":"a","message":"b"})");
  EXPECT_EQ(gone.status, 503);
  // No queue at all gives the same status as a closed one.
  EXPECT_EQ(post(nullptr, R"({"title":"a","message":"b"})").status, 503);
}

TEST(IntakeTest, LogLines) {
  auto [tx, rx] = shutdown_channel();
  NotificationQueue queue;
  // The pattern "%v" keeps the bare message, so the lines compare without time or level.
  zv::testing::LogCapture log("%v");
  EXPECT_EQ(post(&queue, R"({"title":"Build \"7\"","message":"b","sender":"ci"})").status, 200);
  // In the raw string \n is a JSON escape: parsing turns it into a real line break, and the log
  // shows it as a backslash and an n again.
  EXPECT_EQ(post(&queue, R"({"title":"x\ny","message":"b"})").status, 200);
  // Two posts are already waiting, so eight more reach the limit of ten.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(queue.send({"t", "m", std::nullopt}));
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b","sender":"c i"})").status, 429);
  queue.close_receiver();
  EXPECT_EQ(post(&queue, R"({"title":"a","message":"b","sender":"a\nb"})").status, 503);
  // Outside text stands as sent, only a line break is escaped, so it cannot forge a line.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(Successfully queued HTTP notification request from "ci": Build "7")",
                             R"(Successfully queued HTTP notification request from "unknown": x\ny)",
                             "Failed to queue HTTP notification: queue full (len: 10, sender: c i)",
                             R"(Failed to queue HTTP notification: channel disconnected (sender: a\nb))",
                         }));
}

// The three accepted posts are never taken out, which is fine as they stay below the limit; the
// refused ones do not reach the queue.
TEST(IntakeTest, OnlyLoopbackHostsAndNoOrigin) {
  NotificationQueue queue;
  const char* body = R"({"title":"a","message":"b"})";
  EXPECT_EQ(post(&queue, body, "/notify", "POST", "localhost:5667").status, 200);
  EXPECT_EQ(post(&queue, body, "/notify", "POST", "127.0.0.1").status, 200);
  EXPECT_EQ(post(&queue, body, "/notify", "POST", "[::1]:5667").status, 200);
  // In turn: a foreign name, an IPv4-mapped IPv6 address, a bracket left open, a loopback address
  // used as a prefix of a longer name, a port that is not a number, and no Host header.
  for (std::optional<std::string_view> host :
       {std::optional<std::string_view>("evil.example:5667"),
        std::optional<std::string_view>("[::ffff:127.0.0.1]:5667"),
        std::optional<std::string_view>("[::1"),
        std::optional<std::string_view>("127.0.0.1.evil.example"),
        std::optional<std::string_view>("127.0.0.1:x"), std::optional<std::string_view>()}) {
    IntakeAnswer a = post(&queue, body, "/notify", "POST", host);
    EXPECT_EQ(a.status, 403) << host.value_or("(none)");
  }
  // A loopback host does not help once an Origin header is present.
  EXPECT_EQ(post(&queue, body, "/notify", "POST", "127.0.0.1:5667", true).status, 403);
  // Refused before anything else is looked at, the path included.
  EXPECT_EQ(post(&queue, body, "/other", "GET", "evil.example").status, 403);
}

}  // namespace
}  // namespace zv::notify
