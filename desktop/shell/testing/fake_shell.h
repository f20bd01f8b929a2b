// A window shell for tests: records every call in order, keeps windows and the tray menu as data,
// and runs posted tasks when asked (run_posted), on the calling thread.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/config/desktop_error.h"
#include "desktop/shell/shell.h"

namespace zv::desktop::testing {

// Turns shell calls into lines of text and, where a later call depends on them, into changes to
// plain data. mutex_ guards the posted tasks, the recorded lines and the open questions; the
// windows, menu, icon and handlers have no lock, so a test must not touch them while another
// thread does. Posted tasks wait for run_posted and questions wait for answer, so a test starts
// the code, drains the tasks, answers, drains again if the answer posted more, and then reads
// calls().
class FakeShell : public Shell {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  // Runs the posted tasks (and those they post) until none is left.
  void run_posted() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      // Runs with the mutex released, because the task may call post or record, which lock the
      // same non-recursive mutex.
      task();
    }
  }
  void set_menu_handler(std::function<void(const std::string&)> h) override {
    menu_handler = std::move(h);
    record("menu handler");
  }
  void set_command_handler(
      std::function<std::optional<CommandAnswer>(const CommandCall&)> h) override {
    command_handler = std::move(h);
  }
  void set_close_handler(std::function<bool(const std::string&)> h) override {
    close_handler = std::move(h);
  }
  std::expected<void, DesktopError> create_window(const WindowDefinition& definition) override {
    record("create window " + definition.label);
    // The line is already recorded, so a refused attempt shows in calls() too. A duplicate label
    // leaves the first definition unchanged.
    if (windows.count(definition.label)) return std::unexpected("exists");
    windows[definition.label] = definition;
    return {};
  }
  bool has_window(const std::string& label) override { return windows.count(label) > 0; }
  std::expected<void, DesktopError> show_window(const std::string& label) override {
    record("show " + label);
    // Tested before windows[label], since operator[] would insert a default entry for an unknown
    // label.
    if (!windows.count(label)) return std::unexpected("no window");
    windows[label].visible = true;
    return {};
  }
  std::expected<void, DesktopError> focus_window(const std::string& label) override {
    record("focus " + label);
    return {};
  }
  std::expected<void, DesktopError> hide_window(const std::string& label) override {
    record("hide " + label);
    windows[label].visible = false;
    return {};
  }
  std::expected<void, DesktopError> close_window(const std::string& label) override {
    record("close " + label);
    windows.erase(label);
    return {};
  }
  void eval_script(const std::string& label, const std::string& script,
                   std::function<void(const std::string&)>) override {
    // The result callback is dropped, so code that waits for a script's result never receives one
    // here.
    record("eval " + label + " " + script);
  }
  std::expected<std::string, DesktopError> create_tray(const std::string& tooltip,
                                                       const RgbaImage& icon,
                                                       const Menu& m) override {
    record("create tray " + tooltip);
    tray_icon = icon;
    menu = m;
    return std::string("tray-1");
  }
  std::expected<void, DesktopError> set_tray_menu(const std::string& id, const Menu& m) override {
    record("set tray menu " + id);
    // The id is recorded but not compared. Replacing the whole menu also discards ticks made by
    // set_menu_checked and invalidates pointers obtained from find.
    menu = m;
    return {};
  }
  std::expected<void, DesktopError> set_menu_checked(const std::string& id, bool on) override {
    record("check " + id + (on ? " on" : " off"));
    MenuItem* item = find(menu, id);
    // Only check items can be switched, whereas menu_checked reads the flag of whatever item find
    // returns.
    if (!item || item->kind != MenuItem::Kind::kCheck) return std::unexpected("no item");
    item->checked = on;
    return {};
  }
  std::expected<bool, DesktopError> menu_checked(const std::string& id) override {
    MenuItem* item = find(menu, id);
    if (!item) return std::unexpected("no item");
    return item->checked;
  }
  std::expected<void, DesktopError> notify(const std::string& title,
                                           const std::string& body) override {
    record("notify " + title + ": " + body);
    return {};
  }
  void message_dialog(const std::string& title, const std::string& text, DialogKind) override {
    record("dialog " + title + ": " + text);
  }
  void message_dialog_and_wait(const std::string& title, const std::string& text,
                               DialogKind) override {
    // Returns at once, as if the person had already dismissed the dialog.
    record("dialog answered " + title + ": " + text);
  }
  void ask_dialog(const std::string& title, const std::string& text, DialogKind,
                  std::optional<std::pair<std::string, std::string>> labels,
                  std::function<void(bool)> answer) override {
    // record takes mutex_ itself, so it must finish before the lock below. Title "T", text "x" and
    // labels "Yes" and "No" give "ask T [Yes|No]: x".
    record("ask " + title + (labels ? " [" + labels->first + "|" + labels->second + "]" : "") +
           ": " + text);
    std::lock_guard lock(mutex_);
    answers.push_back(std::move(answer));
  }
  // Answers the oldest open ask_dialog.
  void answer(bool yes) {
    std::function<void(bool)> a;
    {
      std::lock_guard lock(mutex_);
      // Needs at least one open question, as front() on an empty deque is undefined.
      a = std::move(answers.front());
      answers.pop_front();
    }
    // Called without the lock, so the callback may open the next question or post a task.
    a(yes);
  }
  // A 32 x 32 transparent image for any PNG (tests of the real decoder link zv_desktop_gtk).
  std::expected<RgbaImage, DesktopError> decode_png(std::span<const unsigned char>) override {
    return RgbaImage{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
  }
  std::expected<void, DesktopError> open_path(const std::filesystem::path& p) override {
    record("open path " + p.string());
    if (open_fails) return std::unexpected("no handler");
    return {};
  }
  std::expected<void, DesktopError> open_url(const std::string& url) override {
    record("open url " + url);
    return {};
  }
  // Only recorded: control returns to the caller, so code after an exit still runs in a test.
  void exit(int code) override { record("exit " + std::to_string(code)); }
  void restart() override { record("restart"); }

  static MenuItem* find(Menu& m, const std::string& id) {
    for (auto& item : m) {
      // Depth-first search. A submenu's own id never matches, but the items inside it are still
      // searched. The pointer refers into the given menu and lasts only while that menu is
      // unchanged.
      if (item.id == id && item.kind != MenuItem::Kind::kSubmenu) return &item;
      if (MenuItem* f = find(item.items, id)) return f;
    }
    return nullptr;
  }
  std::vector<std::string> calls() {
    // Hands out a copy, so callers such as called() can loop over it while other threads keep
    // recording.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& prefix) {
    for (const auto& c : calls()) {
      // Matches by prefix: "open" accepts both "open path ..." and "open url ...", so pass enough
      // text to tell them apart.
      if (c.starts_with(prefix)) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    // Forgets the recorded lines only; windows, menu, open questions and posted tasks stay.
    calls_.clear();
  }

  std::map<std::string, WindowDefinition> windows;
  Menu menu;
  RgbaImage tray_icon;
  // Set to true to make open_path fail after recording; open_url ignores it.
  bool open_fails = false;
  std::deque<std::function<void(bool)>> answers;
  std::function<void(const std::string&)> menu_handler;
  std::function<std::optional<CommandAnswer>(const CommandCall&)> command_handler;
  std::function<bool(const std::string&)> close_handler;

 private:
  void record(std::string c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> calls_;
};

}  // namespace zv::desktop::testing
