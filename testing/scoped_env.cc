/*
 * Saves a variable's value, or its absence, on construction and puts it back on destruction; the
 * time zone variant builds on this and refreshes the C library after each change.
 */
#include "testing/scoped_env.h"

#include <time.h>

#include "platform/env.h"

namespace zv::testing {
namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    platform::set_env(name.c_str(), *value);
  } else {
    platform::unset_env(name.c_str());
  }
}

}  // namespace

// The old value is read in the initializer list, before the body overwrites it.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(platform::env_bytes(name_.c_str())) {
  set_or_unset(name_, value);
}

ScopedEnv::ScopedEnv(std::string name, const char* value)
    : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt) {}

ScopedEnv::~ScopedEnv() { set_or_unset(name_, old_); }

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  tz_.emplace("TZ", tz);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // The variable must be restored first, because tzset reads TZ as it stands.
  tz_.reset();
  ::tzset();
}

}  // namespace zv::testing
