// The export document is read on two paths: whole, by the fast reader, and event by event by the
// record readers. A byte order mark sends a text to the second path without changing what it
// holds, so each document here is read both ways and must come out the same.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "models/json_forms.h"

namespace zv::models {
namespace {

void expect_same_element(const TryParse& a, const TryParse& b) {
  ASSERT_EQ(a.index(), b.index());
  if (const auto* e = std::get_if<Event>(&a)) {
    const auto& f = std::get<Event>(b);
    EXPECT_EQ(e->id, f.id);
    EXPECT_TRUE(event_equals(*e, f)) << event_debug_text(*e) << " / " << event_debug_text(f);
  } else if (const auto* u = std::get_if<TryParseUnparsed>(&a)) {
    const auto& v = std::get<TryParseUnparsed>(b);
    EXPECT_TRUE(json_equals(u->value, v.value));
    EXPECT_EQ(u->value.type(), v.value.type());
  }
}

void expect_both_paths_agree(const std::string& text) {
  SCOPED_TRACE(text);
  auto fast = read_buckets_export_json(text);
  auto full = read_buckets_export_json("\xEF\xBB\xBF" + text);
  ASSERT_EQ(fast.has_value(), full.has_value());
  if (!fast) {
    EXPECT_EQ(fast.error().description, full.error().description);
    return;
  }
  ASSERT_EQ(fast->buckets.size(), full->buckets.size());
  for (const auto& [id, a] : fast->buckets) {
    ASSERT_TRUE(full->buckets.contains(id)) << id;
    const Bucket& b = full->buckets.at(id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.client, b.client);
    EXPECT_EQ(a.hostname, b.hostname);
    EXPECT_EQ(a.created, b.created);
    EXPECT_EQ(a.last_updated, b.last_updated);
    EXPECT_TRUE(json_equals(a.data, b.data));
    ASSERT_EQ(a.events.has_value(), b.events.has_value());
    if (!a.events) continue;
    ASSERT_EQ(a.events->inner.size(), b.events->inner.size());
    for (size_t i = 0; i < a.events->inner.size(); ++i) {
      expect_same_element(a.events->inner[i], b.events->inner[i]);
    }
  }
}

TEST(BucketsExportReadTest, BothPathsReadTheSame) {
  const std::string head = R"({"type":"t","client":"c","hostname":"h")";
  const std::vector<std::string> documents = {
      R"({"buckets":{}})",
      R"({"buckets":{"a":)" + head + R"(}}})",
      R"({"buckets":{"a":)" + head + R"(,"events":null}}})",
      R"({"buckets":{"a":)" + head +
          R"(,"id":"x","created":"2024-01-01T00:00:00Z","last_updated":null,"data":{"k":[1,-1,1.5]},"metadata":{"start":null},"events":[]}}})",
      // Events as the export writes them, in another key order, in the array form, with unknown
      // keys, and elements that are no events.
      R"({"buckets":{"a":)" + head +
          R"(,"events":[{"id":1,"timestamp":"2024-01-01T10:00:00Z","duration":1.5,"data":{"app":"x"}},)"
          R"({"data":{"b":2,"a":1},"duration":0,"timestamp":"2024-01-01T10:00:00.5+01:00"},)"
          R"([3,"2024-01-01T10:00:00Z",2,{"x":null}],)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":{},"extra":[1,{"y":2}]},)"
          R"(null,5,-5,"text",true,1.25,)"
          R"({"timestamp":"not a time","data":{}},)"
          R"({"timestamp":"2024-01-01T10:00:00Z"},)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":[]},)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":{},"id":-7},)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":{},"id":18446744073709551615},)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":{},"duration":"1"},)"
          R"({"timestamp":"2024-01-01T10:00:00Z","data":{},"duration":-3},)"
          R"([],[1],{}]}}})",
      // Record errors: each is told by the record readers.
      R"({"buckets":{"a":{"client":"c","hostname":"h"}}})",
      R"({"buckets":{"a":)" + head + R"(,"data":[]}}})",
      R"({"buckets":{"a":)" + head + R"(,"events":{}}}})",
      R"({"buckets":{"a":)" + head + R"(,"created":"yesterday"}}})",
      R"({"buckets":{"a":)" + head + R"(,"type":1}}})",
      R"({"buckets":[]})",
      R"({"other":{}})",
      R"([{}])",
      R"({"buckets":{"a":)" + head + R"(,"type":"again"}}})",
      R"({"buckets":{"a":)" + head + R"(},"a":)" + head + R"(,"client":"second"}}})",
      R"({"buckets":{"a":)" + head +
          R"(,"events":[{"timestamp":"2024-01-01T10:00:00Z","data":{"k":1,"k":2}}]}}})",
  };
  for (const std::string& d : documents) expect_both_paths_agree(d);
}

}  // namespace
}  // namespace zv::models
