// The main window from the keyboard alone, as WebKitGTK shows the dashboard on a display of the
// test's own: each tab stop shows a whole focus ring in the page's focus colour, the stops go
// along the top bar and into the view below it, and Shift+Tab goes back.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/desktop_gui.h"

namespace zv::e2e {
namespace {

using namespace std::chrono_literals;

// The light theme's focus colour (--focus), which nothing else in the dashboard is drawn in.
constexpr int kFocus[3] = {0x1d, 0x4e, 0xd8};
// The top bar's height in a window as wide as the main window.
constexpr int kBarHeight = 56;

struct Ring {
  int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
  bool operator==(const Ring&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ring& r) {
  return out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

bool is_focus(const GuiSession::Picture& p, int x, int y) {
  const unsigned char* c = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
  for (int i = 0; i < 3; ++i) {
    if (std::abs(c[i] - kFocus[i]) > 8) return false;
  }
  return true;
}

// The box around every pixel of the focus colour, when they draw a closed ring: each of its four
// sides is mostly of that colour (the rounded corners aside).
std::optional<Ring> focus_ring(const GuiSession::Picture& p) {
  Ring r{p.width, p.height, -1, -1};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (!is_focus(p, x, y)) continue;
      r.left = std::min(r.left, x);
      r.right = std::max(r.right, x);
      r.top = std::min(r.top, y);
      r.bottom = std::max(r.bottom, y);
    }
  }
  if (r.right - r.left < 16 || r.bottom - r.top < 12) return std::nullopt;
  auto filled = [&](int x0, int y0, int dx, int dy, int n) {
    int hits = 0;
    for (int i = 0; i < n; ++i) hits += is_focus(p, x0 + i * dx, y0 + i * dy) ? 1 : 0;
    return hits >= n * 8 / 10;
  };
  const int corner = 8;
  int across = r.right - r.left + 1 - 2 * corner;
  int down = r.bottom - r.top + 1 - 2 * corner;
  if (!filled(r.left + corner, r.top + 1, 1, 0, across) ||
      !filled(r.left + corner, r.bottom - 1, 1, 0, across) ||
      !filled(r.left + 1, r.top + corner, 0, 1, down) ||
      !filled(r.right - 1, r.top + corner, 0, 1, down)) {
    return std::nullopt;
  }
  return r;
}

class MainWindowKeyboard : public DesktopGuiTest {
 protected:
  // Presses the key, then waits for the window to show a ring other than `before`.
  std::optional<Ring> step(const std::string& key, bool shift, const std::optional<Ring>& before) {
    if (!gui_session().press_key("zv-desktop", key, shift)) return std::nullopt;
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(50ms);
      auto picture = gui_session().capture("zv-desktop");
      if (!picture) continue;
      auto ring = focus_ring(*picture);
      if (ring && ring != before) return ring;
    }
    return std::nullopt;
  }
};

TEST_F(MainWindowKeyboard, EveryStopShowsItsFocusRing) {
  // The first run shows the main window on the dashboard.
  auto desktop = launch();
  ASSERT_TRUE(wait_for_file_text(desktop_log(home_), "The page of window main shows the view", 30s))
      << desktop->err();
  for (int i = 0; i < 100 && !gui_session().window_mapped("zv-desktop"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(gui_session().window_mapped("zv-desktop"));
  auto first = gui_session().capture("zv-desktop");
  ASSERT_TRUE(first);
  EXPECT_FALSE(focus_ring(*first)) << "a ring before any key";

  // The skip link, over the bar at its left.
  auto ring = step("Tab", false, std::nullopt);
  ASSERT_TRUE(ring) << "no ring on the first stop";
  EXPECT_LT(ring->left, 40);
  EXPECT_LT(ring->top, 40);
  // The five views, along the bar.
  for (int i = 0; i < 5; ++i) {
    auto next = step("Tab", false, ring);
    ASSERT_TRUE(next) << "no ring on view link " << i + 1;
    EXPECT_LE(next->bottom, kBarHeight) << *next;
    if (i > 0) {
      EXPECT_GT(next->left, ring->right - 12) << *next << " after " << *ring;
      EXPECT_EQ(next->top, ring->top) << *next << " after " << *ring;
    }
    ring = next;
  }
  // The Day/Week switch of the Activity view, below the bar, each button's ring whole.
  auto day = step("Tab", false, ring);
  ASSERT_TRUE(day) << "no ring on Day";
  EXPECT_GT(day->top, kBarHeight) << *day;
  auto week = step("Tab", false, day);
  ASSERT_TRUE(week) << "no ring on Week";
  EXPECT_GT(week->left, day->left) << *week;
  EXPECT_LE(std::abs(week->top - day->top), 1) << *week << " beside " << *day;
  // And back.
  auto back = step("Tab", true, week);
  ASSERT_TRUE(back) << "no ring after Shift+Tab";
  EXPECT_EQ(*back, *day);
  EXPECT_TRUE(gui_session().screenshot("zv-desktop", artifacts_dir() / "main-window-focus.png"));

  desktop->signal(SIGTERM);
  EXPECT_EQ(desktop->wait(30s), 0) << desktop->err();
}

}  // namespace
}  // namespace zv::e2e

int main(int argc, char** argv) { return zv::e2e::gui_test_main(argc, argv); }
