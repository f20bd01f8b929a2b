/*
 * Turns the "classes" setting into category rules and scores. read_class_settings drives one
 * ClassSettingReader per list element, which hands nested values to child readers and collects
 * their results. get_server_classes puts the cache in front of that, and load_classes falls back
 * to the built-in rules when the list is empty. class_score works only on the list its caller
 * passes and fetches nothing.
 */
#include "notify/classes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>

#include "models/default_classes.h"
#include "models/record_reader.h"
#include "notify/service_globals.h"
#include "notify/timed_cache.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

using models::Json;

constexpr std::chrono::seconds kClassCacheSeconds{300};

auto log() { return platform::logger("zv_notify"); }

using models::SaxEvent;
using models::Step;

// The position of a name is the index read_field receives, so reordering these means reordering
// its cases.
constexpr std::array<std::string_view, 3> kRuleFields = {"type", "regex", "ignore_case"};

// Reads the "rule" member of a class, whose three fields are all plain values and need no child
// reader.
class CategorySpecReader : public models::RecordReader {
 public:
  CategorySpecReader()
      : RecordReader(kRuleFields, "struct CategorySpec", "struct CategorySpec with 1 element") {}
  // Moves the result out, so it is meant to be called once, after reading has finished.
  client::CategorySpec take() { return std::move(rule_); }

 protected:
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return models::read_text_field(ev, rule_.type);
      case 1:
        return models::read_text_field(ev, rule_.regex);
      default:
        return models::read_bool_field(ev, rule_.ignore_case);
    }
  }
  // A length is given for the array form and absent for the object form. Either way only the type
  // is required; the other two fields keep their initial values.
  Step finish(std::optional<size_t> length) override {
    if (length && *length == 0) return short_array(0);
    if (!length && !seen(0)) return models::missing_field("type");
    return Step::done();
  }

 private:
  client::CategorySpec rule_;
};

using NameReader = models::ScalarListReader<std::string, models::read_text_field>;

// As with the rule fields, the positions are the indices used in read_field and field_done.
constexpr std::array<std::string_view, 4> kClassFields = {"id", "name", "rule", "data"};

class ClassSettingReader : public models::RecordReader {
 public:
  ClassSettingReader()
      : RecordReader(kClassFields, "struct ClassSetting", "struct ClassSetting with 3 elements") {}
  ClassSetting take() { return std::move(class_); }

 protected:
  // The id is taken from the event itself. The other fields push a child reader for the nested
  // value, and field_done picks up what it read.
  Step read_field(size_t index, const SaxEvent& ev) override {
    switch (index) {
      case 0:
        return read_id(ev);
      case 1:
        return Step::push(std::make_unique<NameReader>());
      case 2:
        return Step::push(std::make_unique<CategorySpecReader>());
      default:
        // An explicit null leaves data empty, the same as leaving the member out.
        if (ev.type == SaxEvent::Type::kNull) {
          class_.data.reset();
          return Step::more();
        }
        return Step::push(std::make_unique<models::DomReader>());
    }
  }
  // Each cast relies on read_field having pushed exactly that reader for the index, so the two
  // methods must change together.
  void field_done(size_t index, models::ValueReader& child) override {
    if (index == 1) class_.name = static_cast<NameReader&>(child).take();
    if (index == 2) class_.rule = static_cast<CategorySpecReader&>(child).take();
    if (index == 3) class_.data = static_cast<models::DomReader&>(child).take();
  }
  // The array form needs its first three elements, and so a place for the id, while data may be
  // left off. In the object form the id may be missing too.
  Step finish(std::optional<size_t> length) override {
    if (length) return *length < 3 ? short_array(*length) : Step::done();
    if (!seen(1)) return models::missing_field("name");
    if (!seen(2)) return models::missing_field("rule");
    return Step::done();
  }

 private:
  // null, or an integer of the signed 32-bit range (no fraction, no exponent).
  Step read_id(const SaxEvent& ev) {
    // The limits are 64 bits wide so that values are compared before they are narrowed:
    // 3,000,000,000 is refused instead of wrapping.
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    switch (ev.type) {
      case SaxEvent::Type::kNull:
        class_.id.reset();
        return Step::more();
      case SaxEvent::Type::kUnsigned:
        if (ev.unsigned_value > static_cast<uint64_t>(kMax)) break;
        class_.id = static_cast<int32_t>(ev.unsigned_value);
        return Step::more();
      case SaxEvent::Type::kInteger:
        if (ev.integer_value < kMin || ev.integer_value > kMax) break;
        class_.id = static_cast<int32_t>(ev.integer_value);
        return Step::more();
      default:
        return models::invalid_type(ev, "i32");
    }
    // Reached only by the breaks above, for integers out of range; values of another type have
    // already returned.
    return Step::fail(
        fmt::format("invalid value: {}, expected i32", models::internal::describe(ev)));
  }

  ClassSetting class_;
};

// A decimal number filling the whole text: optional sign, digits with an optional fraction and an
// optional exponent. Infinity and not-a-number are not scores.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars would accept "inf" and "nan", so their letters are refused up front. Spaces fail
  // here too.
  for (char ch : text) {
    bool ok =
        (ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-';
    if (!ok) return std::nullopt;
  }
  std::string_view digits = text;
  // from_chars takes no leading plus, so it is removed. The check for a second sign keeps "+-1"
  // from being read as -1.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Text left over means failure: "1e" stops after the 1. A number too large for a double reports
  // an error and is refused as well.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// An empty result means there is no usable score, which sends class_score on to the parent path.
std::optional<double> score_of(const ClassSetting& c) {
  if (!c.data || !c.data->is_object()) return std::nullopt;
  auto it = c.data->find("score");
  if (!it) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return parse_decimal(it->get_ref<const std::string&>());
  return std::nullopt;
}

// The only key is "classes".
TimedCache<std::string, std::vector<ClassSetting>>& class_cache() {
  static TimedCache<std::string, std::vector<ClassSetting>> cache(kClassCacheSeconds);
  return cache;
}

std::vector<ClassSetting> fetch_classes() {
  const ZvClient* client = zv_client();
  if (!client) {
    log()->warn("Failed to get classes from server");
    return {};
  }
  auto value = client->get_setting("classes");
  if (!value) {
    log()->warn("Failed to get classes from server");
    return {};
  }
  // A null setting counts as having no classes and is not logged as a failure.
  if (value->is_null()) return {};
  auto classes = read_class_settings(*value);
  if (!classes) {
    log()->warn("Failed to deserialize classes setting: {}", classes.error().text());
    return {};
  }
  return std::move(*classes);
}

}  // namespace

std::expected<std::vector<ClassSetting>, NotifyError> read_class_settings(const Json& value) {
  models::ListReader<ClassSettingReader, ClassSetting> reader;
  auto ok = models::internal::run_reader_on_value(value, reader);
  if (!ok) return std::unexpected(ok.error().text());
  return reader.take();
}

std::vector<client::ClassRule> default_classes() {
  // The lambda runs once, on the first call; later calls get a copy of the list it built, even if
  // that is empty.
  static const std::vector<client::ClassRule> rules = [] {
    std::vector<client::ClassRule> out;
    // The text is the build's own and its reading is tested; a failure would leave no defaults.
    auto value = models::parse_json(models::default_classes_json());
    if (!value) {
      log()->error("Failed to read the default classes: {}", value.error().text());
      return out;
    }
    auto classes = read_class_settings(*value);
    if (!classes) {
      log()->error("Failed to read the default classes: {}", classes.error().text());
      return out;
    }
    for (auto& c : *classes) out.emplace_back(std::move(c.name), std::move(c.rule));
    return out;
  }();
  return rules;
}

std::vector<ClassSetting> get_server_classes() {
  if (auto cached = class_cache().get("classes")) return std::move(*cached);
  std::vector<ClassSetting> classes = fetch_classes();
  class_cache().put("classes", classes);
  return classes;
}

std::vector<client::ClassRule> load_classes() {
  std::vector<ClassSetting> classes = get_server_classes();
  if (classes.empty()) return default_classes();
  std::vector<client::ClassRule> rules;
  rules.reserve(classes.size());
  // The list is this function's own, so names and rules can be moved out of it.
  for (auto& c : classes) rules.emplace_back(std::move(c.name), std::move(c.rule));
  return rules;
}

double class_score(const std::vector<std::string>& path, const std::vector<ClassSetting>& classes) {
  // Counts the leading parts still compared, which shortens the path without copying it. For Work,
  // Programming, Zorvek it goes 3, 2, 1 until a class with a score matches.
  size_t n = path.size();
  while (true) {
    for (const auto& c : classes) {
      // The size test must come first: with equal sizes the comparison never runs past the end of
      // the path.
      if (c.name.size() != n || !std::equal(c.name.begin(), c.name.end(), path.begin())) continue;
      if (auto score = score_of(c)) return *score;
      break;  // only the first class of a name is consulted
    }
    // Stops before the count could wrap below zero. A path of one part therefore never reaches a
    // class with an empty name, whereas an empty path is compared with it once.
    if (n <= 1) return 0.0;
    --n;
  }
}

}  // namespace zv::notify
