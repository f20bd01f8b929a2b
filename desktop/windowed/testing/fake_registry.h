// A start-at-login registration for tests: a flag, with switches for reads that fail and changes
// that do not take.
#pragma once

#include <string>
#include <vector>

#include "desktop/config/desktop_error.h"
#include "desktop/windowed/autostart.h"

namespace zv::desktop::testing {

class FakeRegistry : public AutostartRegistry {
 public:
  explicit FakeRegistry(bool on = true) : enabled(on) {}
  std::expected<bool, DesktopError> is_enabled() override {
    if (read_fails) return std::unexpected("cannot read");
    return enabled;
  }
  std::expected<void, DesktopError> enable() override { return change(true, "enable"); }
  std::expected<void, DesktopError> disable() override { return change(false, "disable"); }

  bool enabled;
  bool read_fails = false;
  bool sticks = true;
  std::vector<std::string> calls;

 private:
  std::expected<void, DesktopError> change(bool on, const char* what) {
    calls.push_back(what);
    if (sticks) enabled = on;
    return {};
  }
};

}  // namespace zv::desktop::testing
