/*
 * Drives one Transfer per test against a fake HTTP server on loopback and checks what perform
 * reports. The handler lambda picks each answer by the request's target, so a redirect and its
 * destination come from the same server. The first test follows one redirect to its end. The
 * second sends four requests over one handle and changes a single request object between them, so
 * fields set for one step stay in force for the next.
 */
#include "client/transfer.h"

#include <gtest/gtest.h>

#include "testing/fake_http_server.h"

namespace zv::client {
namespace {

using zv::testing::FakeRequest;
using zv::testing::FakeResponse;

FakeResponse answer(int status, std::string reason,
                    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  FakeResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

std::string url_of(const zv::testing::FakeHttpServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

TEST(TransferTest, SendsTheRequestAndTracksTheLastHead) {
  zv::testing::FakeHttpServer server([](const FakeRequest& request) {
    if (request.target == "/moved") return answer(302, "Found", {{"Location", "/gone"}}, "");
    return answer(404, "Not Here", {{"Content-Type", "text/plain"}}, "missing");
  });
  Transfer transfer(TlsUse::kVerified);
  ASSERT_TRUE(transfer.ready());
  std::string body = "{\"a\":1}";
  TransferRequest request;
  request.url = url_of(server, "/moved");
  request.method = "PUT";
  // The request holds only a pointer, so body must outlive perform.
  request.body = &body;
  request.headers = {"Content-Type: application/json", "X-Test: yes"};
  request.redirect_protocols = "http";
  request.max_redirects = 2;
  request.no_proxy = true;
  std::string received;
  request.on_body = [&](std::string_view piece, const AnswerHead& head, std::optional<uint64_t>) {
    // The 302 carries no body, so the receiver first runs with the 404 head.
    EXPECT_EQ(head.status, 404);
    received.append(piece);
    return true;
  };
  TransferResult done = transfer.perform(request);
  // A 404 is no transfer failure: ok() speaks of curl's outcome, and the status stands apart in
  // the head.
  ASSERT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.head.status, 404);
  EXPECT_EQ(done.head.reason, "Not Here");
  EXPECT_TRUE(done.head.complete);
  EXPECT_EQ(done.effective_url, url_of(server, "/gone"));
  EXPECT_EQ(done.content_type, "text/plain");
  EXPECT_EQ(received, "missing");
  FakeRequest first = server.requests().front();
  EXPECT_EQ(first.method, "PUT");
  EXPECT_EQ(first.body, body);
  EXPECT_EQ(first.header("x-test"), "yes");
}

TEST(TransferTest, FailuresAreToldApart) {
  zv::testing::FakeHttpServer server([](const FakeRequest& request) {
    if (request.target == "/loop") return answer(302, "Found", {{"Location", "/loop"}}, "");
    return answer(200, "OK", {}, std::string(1000, 'x'));
  });
  Transfer transfer(TlsUse::kVerified);
  TransferRequest request;
  request.no_proxy = true;

  request.url = url_of(server, "/big");
  request.on_body = [](std::string_view, const AnswerHead&, std::optional<uint64_t> announced) {
    EXPECT_EQ(announced, 1000u);
    return false;
  };
  EXPECT_EQ(transfer.perform(request).failure, TransferResult::Failure::kAborted);

  // Cleared because the receiver above would end the last /big request too.
  request.on_body = nullptr;
  request.url = url_of(server, "/loop");
  request.redirect_protocols = "http";
  // /loop points to itself, so the limit is bound to run out; here the fourth redirect is refused.
  request.max_redirects = 3;
  EXPECT_EQ(transfer.perform(request).failure, TransferResult::Failure::kRedirect);

  // protocols still has its default of http,https, so ftp is refused before a connection is tried.
  request.url = "ftp://127.0.0.1/";
  EXPECT_EQ(transfer.perform(request).failure, TransferResult::Failure::kBuilder);

  // The handle is reused after failures.
  request.url = url_of(server, "/big");
  TransferResult done = transfer.perform(request);
  EXPECT_TRUE(done.ok()) << done.error;
  EXPECT_EQ(done.head.status, 200);
}

}  // namespace
}  // namespace zv::client
