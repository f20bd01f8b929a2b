/*
 * Exercises the `Datastore` handle without a database: a call on the handle sends a request with a
 * reply slot through a channel, and `FakeWorker` answers it on its own thread with a function the
 * test supplies. The tests check what the caller gets when the send fails, when the slot is
 * dropped, when the reply is an error or of the wrong kind, and when it fits. Two further tests
 * need no worker: one compares the read-only URIs built from paths, the other the text forms of
 * replies.
 */
#include "datastore/datastore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace zv::datastore {
namespace {

struct UriCase {
  std::string path;
  std::string uri;
};

class ReadOnlyUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(ReadOnlyUriTest, EscapesAndPlacesThePath) {
  EXPECT_EQ(read_only_uri(GetParam().path), GetParam().uri);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadOnlyUriTest,
    ::testing::Values(UriCase{"C:\\data\\db", "file:C:\\data\\db?mode=ro&immutable=1"},
                      UriCase{"\\\\host\\share\\a.db",
                              "file:\\\\host\\share\\a.db?mode=ro&immutable=1"},
                      UriCase{"rel\\a#1.db", "file:rel\\a%231.db?mode=ro&immutable=1"},
                      UriCase{"/tmp/sync/peer.db", "file:/tmp/sync/peer.db?mode=ro&immutable=1"},
                      UriCase{"/a%3F?#.db", "file:/a%253F%3F%23.db?mode=ro&immutable=1"},
                      UriCase{"//srv/x", "file:////srv/x?mode=ro&immutable=1"},
                      UriCase{"a", "file:a?mode=ro&immutable=1"},
                      UriCase{"", "file:?mode=ro&immutable=1"}));

// A stand-in worker: answers each request with `answer` until the channel ends.
class FakeWorker {
 public:
  using Answer = std::function<void(RequestMessage&)>;
  // The sender goes into the handle and the receiver into the thread, so the handle's lifetime
  // decides when the loop ends.
  explicit FakeWorker(Answer answer) {
    auto [sender, receiver] = make_channel<RequestMessage>();
    handle_.emplace(std::move(sender));
    thread_ = std::thread([receiver = std::move(receiver), answer = std::move(answer)]() mutable {
      while (auto message = receiver.recv()) answer(*message);
    });
  }
  ~FakeWorker() {
    // The handle must go before the join: destroying it ends the channel, `recv` then returns
    // nothing and the loop stops. Joining first would wait forever.
    handle_.reset();
    thread_.join();
  }
  const Datastore& handle() const { return *handle_; }

 private:
  std::optional<Datastore> handle_;
  std::thread thread_;
};

TEST(DatastoreHandleTest, WorkerGoneGivesTheSendText) {
  auto [sender, receiver] = make_channel<RequestMessage>();
  Datastore store(std::move(sender));
  // With the receiving end closed before the call, the send itself fails and no reply is awaited.
  receiver.close();
  auto buckets = store.get_buckets();
  ASSERT_FALSE(buckets.has_value());
  EXPECT_EQ(buckets.error(), DatastoreError::internal_error(
                                 "Failed to send request, datastore worker is gone: SendError"));
}

TEST(DatastoreHandleTest, ReplySlotDroppedGivesTheReceiveText) {
  // Moving the slot into a local destroys it unanswered when the lambda returns, while the thread
  // itself lives on. The waiting caller must get an error then, not hang.
  FakeWorker worker([](RequestMessage& message) { auto dropped = std::move(message.second); });
  auto result = worker.handle().delete_bucket("b");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            DatastoreError::internal_error("Failed to receive response, datastore worker died "
                                           "while handling request: RecvError"));
}

TEST(DatastoreHandleTest, ErrorRepliesPassUnchangedAndWrongKindsAreInternalErrors) {
  FakeWorker worker([](RequestMessage& message) {
    if (std::holds_alternative<request::GetBucket>(message.first)) {
      message.second.send(std::unexpected(DatastoreError::no_such_bucket("b")));
    } else {
      // A count is a valid reply, but not one that any of the other three calls below accepts, and
      // its text must appear in their errors.
      message.second.send(response::Count{3});
    }
  });
  const Datastore& store = worker.handle();
  EXPECT_EQ(store.get_bucket("b").error(), DatastoreError::no_such_bucket("b"));
  EXPECT_EQ(store.get_buckets().error(),
            DatastoreError::internal_error("Invalid response: Count(3)"));
  EXPECT_EQ(store.set_key_value("k", "v").error(),
            DatastoreError::internal_error("Invalid response: Count(3)"));
  EXPECT_EQ(store.close().error(), DatastoreError::internal_error("Invalid response: Count(3)"));
}

TEST(DatastoreHandleTest, OperationsSendTheirRequestsAndReadTheirReplies) {
  FakeWorker worker([](RequestMessage& message) {
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          // Replies carry a trace of the request, so the assertions also prove what was sent: id 2
          // stands for an unclipped read and 1 for a clipped one, and a count of 5 shows that the
          // start time arrived.
          if constexpr (std::is_same_v<T, request::GetEvents>) {
            models::Event e;
            e.id = r.unclipped ? 2 : 1;
            message.second.send(response::EventList{{e}});
          } else if constexpr (std::is_same_v<T, request::Heartbeat>) {
            message.second.send(response::Event{r.event});
          } else if constexpr (std::is_same_v<T, request::GetKeyValue>) {
            message.second.send(response::KeyValue{"value of " + r.key});
          } else if constexpr (std::is_same_v<T, request::GetEventCount>) {
            message.second.send(response::Count{r.start ? 5 : 6});
          } else {
            message.second.send(response::Empty{});
          }
        },
        message.first);
  });
  const Datastore& store = worker.handle();
  EXPECT_EQ(store.get_events("b", {}, {}, {})->at(0).id, 1);
  EXPECT_EQ(store.get_events_unclipped("b", {}, {}, {})->at(0).id, 2);
  models::Event heartbeat;
  heartbeat.id = 9;
  EXPECT_EQ(store.heartbeat("b", heartbeat, 1.0)->id, 9);
  EXPECT_EQ(store.get_key_value("k"), "value of k");
  EXPECT_EQ(store.get_event_count("b", models::DateTime{}, {}), 5);
  EXPECT_TRUE(store.force_commit().has_value());
  EXPECT_TRUE(store.close().has_value());
  EXPECT_EQ(store.debug_string(), "Datastore()");
}

TEST(DatastoreHandleTest, ReplyTextForms) {
  EXPECT_EQ(response_to_string(response::Empty{}), "Empty");
  EXPECT_EQ(response_to_string(response::Count{-4}), "Count(-4)");
  EXPECT_EQ(response_to_string(response::KeyValue{"a\"b"}), "KeyValue(\"a\\\"b\")");
  // The file pointer is null here: the text only says that a file is present in the reply and must
  // not depend on its content.
  EXPECT_EQ(response_to_string(response::Export{"b", nullptr}), "Export(Some(\"b\"), File)");
}

}  // namespace
}  // namespace zv::datastore
