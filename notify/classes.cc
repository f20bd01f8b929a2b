#include "notify/classes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "notify/service_globals.h"
#include "notify/timed_cache.h"
#include "platform/log.h"

namespace zv::notify {
namespace {

using models::Json;

constexpr std::chrono::seconds kClassCacheSeconds{300};

auto log() { return platform::logger("zv_notify"); }

std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string:
      return fmt::format("string {}", models::json_to_string(v));
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", models::json_float_text(v.get<double>()));
    default:
      return fmt::format("integer `{}`", models::json_to_string(v));
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}

std::expected<std::string, std::string> read_text(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<client::CategorySpec, std::string> read_spec(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct CategorySpec"));
  client::CategorySpec spec;
  bool has_type = false;
  for (const auto& [key, member] : v.items()) {
    if (key == "type") {
      auto t = read_text(member);
      if (!t) return std::unexpected(t.error());
      spec.type = *t;
      has_type = true;
    } else if (key == "regex") {
      auto r = read_text(member);
      if (!r) return std::unexpected(r.error());
      spec.regex = *r;
    } else if (key == "ignore_case") {
      if (!member.is_boolean()) return std::unexpected(invalid_type(member, "a boolean"));
      spec.ignore_case = member.get<bool>();
    }
  }
  if (!has_type) return std::unexpected(std::string("missing field `type`"));
  return spec;
}

std::expected<ClassSetting, std::string> read_class(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct ClassSetting"));
  ClassSetting c;
  bool has_name = false, has_rule = false;
  for (const auto& [key, member] : v.items()) {
    if (key == "id") {
      if (member.is_null()) continue;
      auto cls = models::json_number_class(member);
      if (cls != models::JsonNumberClass::kNonNegativeInteger &&
          cls != models::JsonNumberClass::kNegativeInteger) {
        return std::unexpected(invalid_type(member, "i32"));
      }
      bool fits =
          cls == models::JsonNumberClass::kNonNegativeInteger
              ? member.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
              : member.get<int64_t>() >= std::numeric_limits<int32_t>::min();
      if (!fits) {
        return std::unexpected(fmt::format("invalid value: {}, expected i32", found(member)));
      }
      c.id = static_cast<int32_t>(cls == models::JsonNumberClass::kNonNegativeInteger
                                      ? static_cast<int64_t>(member.get<uint64_t>())
                                      : member.get<int64_t>());
    } else if (key == "name") {
      if (!member.is_array()) return std::unexpected(invalid_type(member, "a sequence"));
      for (const auto& part : member) {
        auto t = read_text(part);
        if (!t) return std::unexpected(t.error());
        c.name.push_back(*t);
      }
      has_name = true;
    } else if (key == "rule") {
      auto spec = read_spec(member);
      if (!spec) return std::unexpected(spec.error());
      c.rule = *spec;
      has_rule = true;
    } else if (key == "data") {
      if (!member.is_null()) c.data = member;
    }
  }
  if (!has_name) return std::unexpected(std::string("missing field `name`"));
  if (!has_rule) return std::unexpected(std::string("missing field `rule`"));
  return c;
}

// A decimal number filling the whole text: optional sign, digits with an optional fraction and an
// optional exponent. Infinity and not-a-number are not scores.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    bool ok =
        (ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '+' || ch == '-';
    if (!ok) return std::nullopt;
  }
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<double> score_of(const ClassSetting& c) {
  if (!c.data || !c.data->is_object()) return std::nullopt;
  auto it = c.data->find("score");
  if (it == c.data->end()) return std::nullopt;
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
  if (value->is_null()) return {};
  auto classes = read_class_settings(*value);
  if (!classes) {
    log()->warn("Failed to deserialize classes setting: {}", classes.error());
    return {};
  }
  return std::move(*classes);
}

}  // namespace

std::expected<std::vector<ClassSetting>, std::string> read_class_settings(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<ClassSetting> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto c = read_class(element);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

std::vector<client::ClassRule> default_classes() {
  auto rule = [](std::vector<std::string> path, std::string regex, bool ignore_case) {
    return client::ClassRule{std::move(path),
                             client::CategorySpec{"regex", std::move(regex), ignore_case}};
  };
  return {
      rule({"Work"}, "Google Docs|libreoffice|ReText", false),
      rule({"Work", "Programming"},
           "GitHub|Stack Overflow|BitBucket|Gitlab|vim|Spyder|kate|Ghidra|Scite", false),
      rule({"Work", "Programming", "Zorvek"}, "Zorvek|zv-", true),
      rule({"Work", "Image"}, "Gimp|Inkscape", false),
      rule({"Work", "Video"}, "Kdenlive", false),
      rule({"Work", "Audio"}, "Audacity", false),
      rule({"Work", "3D"}, "Blender", false),
      rule({"Media", "Games"}, "Minecraft|RimWorld", false),
      rule({"Media", "Video"}, "YouTube|Plex|VLC", false),
      rule({"Media", "Social Media"}, "reddit|Facebook|Twitter|Instagram|devRant", true),
      rule({"Media", "Music"}, "Spotify|Deezer", true),
      rule({"Comms", "IM"}, "Messenger|Telegram|Signal|WhatsApp|Rambox|Slack|Riot|Discord|Nheko",
           false),
      rule({"Comms", "Email"}, "Gmail|Thunderbird|mutt|alpine", false),
  };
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
  for (auto& c : classes) rules.emplace_back(std::move(c.name), std::move(c.rule));
  return rules;
}

double class_score(const std::vector<std::string>& path, const std::vector<ClassSetting>& classes) {
  size_t n = path.size();
  while (true) {
    for (const auto& c : classes) {
      if (c.name.size() != n || !std::equal(c.name.begin(), c.name.end(), path.begin())) continue;
      if (auto score = score_of(c)) return *score;
      break;  // only the first class of a name is consulted
    }
    if (n <= 1) return 0.0;
    --n;
  }
}

}  // namespace zv::notify
