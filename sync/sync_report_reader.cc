// The reader of the report file: strict about the shapes of the records, lenient about their
// layout (keys in any order, unknown keys passed over, an array form of every record). It is made
// of the models' record-reader kit.
#include <array>
#include <memory>
#include <string>

#include "models/record_reader.h"
#include "sync/sync_report.h"

namespace zv::sync {

namespace {

using models::SaxEvent;
using models::Step;
using models::ValueReader;
using Type = SaxEvent::Type;

// The report is a stored document: short syntax texts, 127 levels of records, and values of
// unknown keys passed over at any depth.
constexpr models::ReadOptions kReportOptions{
    .max_depth = 127, .limit_skipped = false, .texts = models::ErrorTexts::kShort};

// Passed to the record readers below, so an array form with too many elements fails as "trailing
// characters"; a report array of seven elements is such a case.
constexpr auto kTrailing = models::ExtraElements::kTrailingCharacters;

// A time in the strict RFC 3339 form the report is written in.
Step read_time_field(const SaxEvent& ev, models::DateTime& out) {
  // The text is dereferenced only once the event is known to be a string; null, a number or an
  // opening bracket ends here with the type error.
  if (ev.type != Type::kString) {
    return models::invalid_type(ev, "an RFC 3339 formatted date and time string");
  }
  // The offset is required: "2024-01-01T00:00:00" fails with "premature end of input", while
  // "2024-01-01T12:00:00+02:00" is read as 10:00 UTC.
  auto t = models::datetime_parse_strict(*ev.text);
  if (!t) return Step::fail(std::string(t.error().text()));
  out = *t;
  return Step::more();
}

// Null clears the time and counts as a value; anything else must pass read_time_field, so a
// malformed time is a fault and not an empty optional.
Step read_optional_time_field(const SaxEvent& ev, std::optional<models::DateTime>& out) {
  if (ev.type == Type::kNull) {
    out.reset();
    return Step::more();
  }
  // Parsed into a local first, so that a failed read leaves the caller's optional as it was.
  models::DateTime t;
  Step s = read_time_field(ev, t);
  if (s.kind == Step::Kind::kMore) out = t;
  return s;
}

// The position of a name is the index given to read_field and seen, and also its place in the
// array form, so reordering the names changes which member a value lands in.
constexpr std::array<std::string_view, 3> kBucketFields = {"bucket_id", "events_new", "resumed_at"};

// The object form may leave out resumed_at, but the array form needs all three elements:
// {"bucket_id":"a","events_new":1} reads, while ["a",1] fails with "invalid length 2".
class BucketReader : public models::RecordReader {
 public:
  BucketReader()
      : RecordReader(kBucketFields, "struct BucketReport", "struct BucketReport with 3 elements",
                     kTrailing) {}
  BucketReport take() { return std::move(bucket_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    if (index == 0) return models::read_text_field(ev, bucket_.bucket_id);
    if (index == 1) return models::read_i64_field(ev, bucket_.events_new);
    return read_optional_time_field(ev, bucket_.resumed_at);
  }
  Step finish(std::optional<size_t> length) override {
    // A length is present only for the array form. Just the short case is tested here, because
    // surplus elements fall under kTrailing.
    if (length) return *length < kBucketFields.size() ? short_array(*length) : Step::done();
    if (!seen(0)) return models::missing_field("bucket_id");
    if (!seen(1)) return models::missing_field("events_new");
    return Step::done();
  }

 private:
  BucketReport bucket_;
};

using BucketListReader = models::ListReader<BucketReader, BucketReport>;

// In the array form the second element lands in the reason slot whatever the kind is, so finish
// has to sort out the text of a failed peer.
constexpr std::array<std::string_view, 3> kOutcomeFields = {"kind", "reason", "error"};

// What became of a peer: {"kind": "skipped", "reason": …} with the kind's one field, or the array
// form ["skipped", …].
class OutcomeReader : public models::RecordReader {
 public:
  OutcomeReader()
      : RecordReader(kOutcomeFields, "internally tagged enum PeerOutcome",
                     "internally tagged enum PeerOutcome", kTrailing) {}
  // The kind alone picks the variant, and a text that belongs to another kind is dropped:
  // {"kind":"imported","reason":"r"} gives a plain PeerImported. Call it once, after finish has
  // accepted the record, since the text is moved out.
  PeerOutcome take() {
    if (kind_ == Kind::kSkipped) return PeerSkipped{std::move(reason_)};
    if (kind_ == Kind::kFailed) return PeerFailedOutcome{std::move(error_)};
    return PeerImported{};
  }

 protected:
  // Keys come in any order, so a reason or error may be stored before the kind is known. Whether
  // the text fits the kind is decided in finish.
  Step read_field(size_t index, const SaxEvent& ev) override {
    if (index == 1) return models::read_text_field(ev, reason_);
    if (index == 2) return models::read_text_field(ev, error_);
    std::string word;
    Step s = models::read_text_field(ev, word);
    // A value that is not a string must return its own fault here; otherwise the empty word would
    // be reported as an unknown variant.
    if (s.kind != Step::Kind::kMore) return s;
    if (word == "imported") {
      kind_ = Kind::kImported;
    } else if (word == "skipped") {
      kind_ = Kind::kSkipped;
    } else if (word == "failed") {
      kind_ = Kind::kFailed;
    } else {
      return Step::fail("unknown variant `" + word +
                        "`, expected one of `imported`, `skipped`, `failed`");
    }
    return Step::more();
  }
  Step finish(std::optional<size_t> length) override {
    // Tested before the length, so an empty array reports the missing kind and not a length.
    if (!seen(0)) return models::missing_field("kind");
    if (length) {
      // The kind, then the one field of its variant (in the reason slot).
      if (kind_ == Kind::kImported)
        return *length > 1 ? Step::fail("trailing characters") : Step::done();
      if (*length < 2) {
        // The length in the message leaves out the kind itself, so ["failed"] is reported as
        // "invalid length 0".
        return models::invalid_length(0, kind_ == Kind::kSkipped
                                             ? "struct variant PeerOutcome::Skipped with 1 element"
                                             : "struct variant PeerOutcome::Failed with 1 element");
      }
      // Three elements still fit kOutcomeFields, so kTrailing does not stop them; without this
      // test ["skipped","old","x"] would be accepted.
      if (*length > 2) return Step::fail("trailing characters");
      // For ["failed","gone"] the text "gone" was read into the reason slot; take looks for it in
      // error_.
      if (kind_ == Kind::kFailed) error_ = std::move(reason_);
      return Step::done();
    }
    if (kind_ == Kind::kSkipped && !seen(1)) return models::missing_field("reason");
    if (kind_ == Kind::kFailed && !seen(2)) return models::missing_field("error");
    return Step::done();
  }

 private:
  enum class Kind { kImported, kSkipped, kFailed };
  Kind kind_ = Kind::kImported;
  std::string reason_;
  std::string error_;
};

constexpr std::array<std::string_view, 5> kPeerFields = {"device_id", "hostname", "path", "outcome",
                                                         "buckets"};

// Reads the three texts in place and leaves the outcome and the buckets to child readers, whose
// results field_done collects. All five fields are required in both forms.
class PeerReader : public models::RecordReader {
 public:
  PeerReader()
      : RecordReader(kPeerFields, "struct PeerReport", "struct PeerReport with 5 elements",
                     kTrailing) {}
  PeerReport take() { return std::move(peer_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return models::read_text_field(ev, peer_.device_id);
      case 1:
        return models::read_text_field(ev, peer_.hostname);
      case 2:
        return models::read_text_field(ev, peer_.path, "path string");
      case 3:
        // The child reader takes over this value, and its result comes back through field_done
        // under the same index.
        return Step::push(std::make_unique<OutcomeReader>());
      default:
        return Step::push(std::make_unique<BucketListReader>());
    }
  }
  // The casts are unchecked: the type for an index must be the one that read_field pushed for it,
  // or the behavior is undefined.
  void field_done(size_t index, ValueReader& child) override {
    if (index == 3) {
      peer_.outcome = static_cast<OutcomeReader&>(child).take();
    } else {
      peer_.buckets = static_cast<BucketListReader&>(child).take();
    }
  }
  Step finish(std::optional<size_t> length) override {
    if (length) return *length < kPeerFields.size() ? short_array(*length) : Step::done();
    // Goes in the order of kPeerFields, so with several fields absent the first one in that order
    // is named.
    for (size_t i = 0; i < kPeerFields.size(); ++i) {
      if (!seen(i)) return models::missing_field(kPeerFields[i]);
    }
    return Step::done();
  }

 private:
  PeerReport peer_;
};

// The order must match the enumerators of SyncMode, because mode() casts the position of the name
// to the enum.
constexpr std::array<std::string_view, 3> kModeNames = {"push", "pull", "both"};

// Accepts "pull" as well as {"pull":null}. The override of feed watches the event count to replace
// some of the base reader's faults with "expected value".
class ModeReader : public models::UnitVariantReader {
 public:
  ModeReader() : UnitVariantReader(kModeNames, "one of `push`, `pull`, `both`", "enum SyncMode") {}
  SyncMode mode() const { return static_cast<SyncMode>(take()); }

  // A value that is neither the word nor the one-key object, or an object that goes on after its
  // word, is no value of the mode at all.
  Step feed(const SaxEvent& ev) override {
    // The events of {"pull":null} are the opening brace, the key, the null and the closing brace,
    // so a fourth event other than the closing brace means a second key.
    ++events_;
    if (events_ == 1 && ev.type != SaxEvent::Type::kString &&
        ev.type != SaxEvent::Type::kStartObject) {
      return Step::fail("expected value");
    }
    if (events_ == 4 && ev.type != SaxEvent::Type::kEndObject) return Step::fail("expected value");
    return UnitVariantReader::feed(ev);
  }

 private:
  int events_ = 0;
};

// The warnings must stay last: finish treats the first five names as required and the sixth as
// optional.
constexpr std::array<std::string_view, 6> kReportFields = {"started", "finished", "mode",
                                                           "peers",   "pushed",   "warnings"};

using PeerListReader = models::ListReader<PeerReader, PeerReport>;
using TextListReader = models::ScalarListReader<std::string, models::read_text_field>;

class SyncReportReader : public models::RecordReader {
 public:
  SyncReportReader()
      : RecordReader(kReportFields, "struct SyncReport", "struct SyncReport with 6 elements",
                     kTrailing) {}
  SyncReport take() { return std::move(report_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_time_field(ev, report_.started);
      case 1:
        return read_time_field(ev, report_.finished);
      case 2:
        return Step::push(std::make_unique<ModeReader>());
      case 3:
        return Step::push(std::make_unique<PeerListReader>());
      case 4:
        return Step::push(std::make_unique<BucketListReader>());
      default:
        return Step::push(std::make_unique<TextListReader>());
    }
  }
  // Only indexes 2 to 5 arrive here, since the two times are read in place without a child. As in
  // PeerReader, each cast must agree with the reader pushed in read_field.
  void field_done(size_t index, ValueReader& child) override {
    switch (index) {
      case 2:
        report_.mode = static_cast<ModeReader&>(child).mode();
        break;
      case 3:
        report_.peers = static_cast<PeerListReader&>(child).take();
        break;
      case 4:
        report_.pushed = static_cast<BucketListReader&>(child).take();
        break;
      default:
        report_.warnings = static_cast<TextListReader&>(child).take();
    }
  }
  Step finish(std::optional<size_t> length) override {
    // The warnings may be left out, in either form.
    if (length) return *length < 5 ? short_array(*length) : Step::done();
    // Stops before the warnings, whose list then stays empty. The array form follows the same
    // rule: five elements read, and four fail with "invalid length 4", though that message speaks
    // of 6 elements.
    for (size_t i = 0; i < 5; ++i) {
      if (!seen(i)) return models::missing_field(kReportFields[i]);
    }
    return Step::done();
  }

 private:
  SyncReport report_;
};

}  // namespace

// Only white space may follow the record: two line breaks after it are accepted, while a stray "x"
// fails as "trailing characters".
std::expected<SyncReport, SyncError> parse_sync_report(std::string_view text) {
  auto report = models::read_record<SyncReportReader>(text, kReportOptions);
  if (!report) return std::unexpected(report.error().text());
  return std::move(*report);
}

}  // namespace zv::sync
