#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <mutex>

namespace zv::platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_color_sink_mt>()};
  spdlog::level::level_enum level = spdlog::level::info;
  LevelFunction level_of = nullptr;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive static teardown
  return *r;
}

spdlog::level::level_enum level_for(const Registry& r, const std::string& target) {
  return r.level_of ? r.level_of(target) : r.level;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(target, r.sinks.begin(), r.sinks.end());
  l->set_level(level_for(r, target));
  l->flush_on(spdlog::level::trace);
  r.loggers.emplace(target, l);
  return l;
}

void set_log_sinks(std::vector<spdlog::sink_ptr> sinks) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks = std::move(sinks);
  for (auto& [name, l] : r.loggers) l->sinks() = r.sinks;
}

void set_log_level(spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = level;
  r.level_of = nullptr;
  for (auto& [name, l] : r.loggers) l->set_level(level);
}

void set_log_level_function(LevelFunction level_of) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level_of = level_of;
  for (auto& [name, l] : r.loggers) l->set_level(level_for(r, name));
}

}  // namespace zv::platform
