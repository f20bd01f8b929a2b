/*
 * Gives windowed tests a display and a session bus of their own and watches programs from outside,
 * through D-Bus and X11. ensure_private_session_bus has to run first, because the constructor
 * connects to whatever session bus the environment names. The constructor starts Xvfb, the
 * notification daemon and a thread that serves the watcher object; that thread appends
 * registrations to Impl::items under a mutex, and the test's thread reads the newest one to find
 * the tray's menu. The window methods keep no X connection between calls: they open the display,
 * look the window up by title and close it again. The destructor ends the thread before it
 * releases what the thread uses.
 */
#include "tests/gui_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_files.h"

#if defined(__SANITIZE_ADDRESS__)
// GLib's type system and the bus connection keep their one-time allocations until the end. Weak:
// a test that links the desktop library takes that library's wider list instead.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
         "leak:libgdk_pixbuf\nleak:libX11.so\n";
}
#endif

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The policy lets any client own any name and send to anyone, so the test process can claim names
// such as org.kde.StatusNotifierWatcher without a policy file for them.
constexpr char kBusConfig[] =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Neither method declares an out argument, which is why on_call can answer both with an empty
// reply. on_property tells two of the properties by name and treats the item list as the remaining
// case, so a property added here needs a branch there.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

using Child = std::shared_ptr<zv::platform::ChildProcess>;

// Starts a helper program of the session; its output goes where the test's goes.
Child spawn(const fs::path& program, std::vector<std::string> args,
            std::pair<int, int> handed_fd = {-1, -1}) {
  zv::platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.handed_fd = handed_fd;
  auto child = zv::platform::ChildProcess::spawn(options);
  if (!child) {
    // A failed start leaves as an exception, so the constructor can use the returned Child without
    // testing it.
    throw std::runtime_error("cannot start " + program.string() + ": " + child.error().message());
  }
  return *child;
}

// Asks a helper to end and waits until it has.
void stop(Child& child) {
  // An empty Child is skipped and the reset below empties it, so a second stop of the same helper
  // does nothing.
  if (!child) return;
  (void)child->signal_group(SIGTERM);
  child->wait();
  child.reset();
}

// Turns one node of a GetLayout reply into a TrayMenuNode and calls itself for the children. The
// caller keeps its reference to node. A property that is missing or has another type leaves the
// field's default, for example a toggle_state of -1 for an entry that is no check item.
TrayMenuNode parse_layout(GVariant* node) {
  TrayMenuNode out;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The @ hands out new references to the two containers, which the unrefs at the end give back.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  out.id = id;
  const char* s = nullptr;
  // &s borrows the text from props, so it has to be copied into the std::string before props is
  // released.
  if (g_variant_lookup(props, "label", "&s", &s)) out.label = s;
  if (g_variant_lookup(props, "type", "&s", &s)) out.type = s;
  if (g_variant_lookup(props, "toggle-type", "&s", &s)) out.toggle_type = s;
  gint32 state = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &state)) out.toggle_state = state;
  if (g_variant_lookup(props, "children-display", "&s", &s)) out.children_display = s;
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  GVariant* child;
  while ((child = g_variant_iter_next_value(&iter))) {
    // An element of the children array is a variant wrapped around the (ia{sv}av) tuple, and the
    // recursion needs the tuple. Wrapper and content are separate references, so both are
    // released.
    GVariant* inner = g_variant_get_variant(child);
    out.children.push_back(parse_layout(inner));
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return out;
}

// Returns the topmost viewable child of root with exactly this title, or 0. It does not descend:
// the title has to be on a direct child of the root, which holds as long as no window manager puts
// windows into frames.
Window find_window(Display* display, Window root, const std::string& title) {
  Window parent_return, root_return;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root_return, &parent_return, &children, &count)) return 0;
  // XQueryTree lists the children from bottom to top, hence the walk from the end. The comparison
  // comes before the decrement, so the body sees 2, 1, 0 for a count of 3 and does not run for a
  // count of 0.
  for (unsigned int i = count; i-- > 0 && found == 0;) {
    XWindowAttributes attrs;
    // A window that exists but is not mapped would otherwise be taken for a visible one with the
    // same title.
    if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) {
      continue;
    }
    char* name = nullptr;
    // XFetchName reads WM_NAME, so a window that sets just _NET_WM_NAME is not found. The string
    // belongs to the caller.
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Checks the node itself before its children, so the first match in menu order wins. The result
// points into this tree and is valid only as long as the root lives unchanged.
const TrayMenuNode* TrayMenuNode::find(const std::string& wanted) const {
  if (label == wanted) return this;
  for (const auto& c : children) {
    if (const auto* f = c.find(wanted)) return f;
  }
  return nullptr;
}

// ZV_GUI_PRIVATE_BUS tells the two runs apart. The first run writes the bus configuration, stores
// its path in the variable and replaces itself with dbus-run-session, which starts the same
// executable again. The second run finds the variable, deletes the file and returns to main. The
// first run never returns: it ends in the exec or in exit(1).
void ensure_private_session_bus(int argc, char** argv) {
  if (auto config = zv::platform::env_bytes("ZV_GUI_PRIVATE_BUS")) {
    std::error_code ec;
    fs::remove(*config, ec);  // the bus has read it
    return;
  }
  auto made = zv::platform::make_private_temp_file("zv-gui-bus-");
  if (!made || !zv::platform::write_file_durably(*made, kBusConfig, 0600)) {
    std::fprintf(stderr, "bus configuration: cannot be written\n");
    std::exit(1);
  }
  const std::string config = made->string();
  // This has to come before the exec, which passes the current environment on; without the
  // variable the second run would start a third.
  zv::platform::set_env("ZV_GUI_PRIVATE_BUS", config);
  zv::platform::set_env("NO_AT_BRIDGE", "1");
  // The link is resolved here because /proc/self means the process that reads it: after the exec
  // that would be dbus-run-session, not the test program.
  std::vector<std::string> args = {"dbus-run-session", "--config-file=" + config, "--",
                                   fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  // These pointers refer into the strings of args, so args must not change between this loop and
  // the exec.
  std::vector<char*> c;
  for (auto& a : args) c.push_back(a.data());
  c.push_back(nullptr);
  ::execvp("dbus-run-session", c.data());
  // Reached only when the exec failed, since a successful one does not come back.
  std::perror("dbus-run-session");
  std::exit(1);
}

// The directory lies beside the binary directory: a ZV_BIN_DIR of build/bin gives build/artifacts.
// An existing directory is accepted, so repeated calls are fine.
fs::path artifacts_dir() {
  fs::path dir = fs::path(ZV_BIN_DIR).parent_path() / "artifacts";
  fs::create_directories(dir);
  return dir;
}

// Holds what the test's thread and the watcher's thread share. The constructor sets bus, context,
// loop and info before it starts the thread, so these are read without a lock; items changes
// afterwards and is touched only with mutex held.
struct GuiSession::Impl {
  Child xvfb;
  Child notifier;
  std::string display;
  fs::path notify_log;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> items;  // sender, object path
  GDBusNodeInfo* info = nullptr;

  // Runs on the watcher's thread. A registration may name an object path, and then the sender is
  // the owner, or a bus name, and then the path is the usual /StatusNotifierItem. So "/org/x/Item"
  // sent by :1.7 is kept as {":1.7", "/org/x/Item"}, and "org.x.Tray" as {"org.x.Tray",
  // "/StatusNotifierItem"}.
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*,
                      const char* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string path = service && service[0] == '/' ? service : "/StatusNotifierItem";
      std::string owner = service && service[0] != '/' ? service : sender;
      std::lock_guard lock(self->mutex);
      self->items.emplace_back(owner, path);
    }
    // A host registration is answered here too, though nothing is kept of it: a caller that waits
    // for the reply would otherwise hang until its timeout. The null stands for an empty tuple.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string p = name;
    // Tray programs can ask this before they show an item. True makes them register although
    // nothing here draws a tray.
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    // What remains is the item list, with owner and path joined, such as
    // ":1.7/StatusNotifierItem". The builder is given its type up front, so an empty list still
    // makes a valid empty array.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    for (const auto& [owner, path] : self->items) {
      g_variant_builder_add(&b, "s", (owner + path).c_str());
    }
    return g_variant_builder_end(&b);
  }

  // The newest registration wins, so a program started later is the one whose menu is read. The
  // pair is returned as a copy because the watcher's thread may move the elements once the lock is
  // released.
  std::optional<std::pair<std::string, std::string>> item() {
    std::lock_guard lock(mutex);
    if (items.empty()) return std::nullopt;
    return items.back();
  }

  // The dbusmenu object of the registered item.
  std::optional<std::pair<std::string, std::string>> menu_object() {
    auto it = item();
    if (!it) return std::nullopt;
    // This blocks the test's thread for up to 2 s, while the watcher keeps answering on its own
    // thread. A null reply covers a timeout as well as an owner that has left the bus, and
    // tray_menu then tries again.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, it->first.c_str(), it->second.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    std::string path = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(reply);
    return std::make_pair(it->first, path);
  }
};

// Brings the parts up in the order they need each other: display, bus connection, notification
// daemon, watcher. When it returns, the daemon and the watcher both own their names, so a program
// started afterwards finds them at once.
GuiSession::GuiSession() : impl_(std::make_unique<Impl>()) {
  // Xvfb writes the display number it took to the descriptor it is told.
  constexpr int kDisplayFd = 3;
  auto display_pipe = zv::platform::make_pipe();
  if (!display_pipe) throw std::runtime_error("pipe");
  try {
    // The pair hands the pipe's write end to Xvfb as descriptor 3, the number that -displayfd
    // names.
    impl_->xvfb = spawn("/usr/bin/Xvfb",
                        {"-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1280x1024x24",
                         "-nolisten", "tcp"},
                        {display_pipe->write_end, kDisplayFd});
  } catch (...) {
    zv::platform::close_file(display_pipe->read_end);
    zv::platform::close_file(display_pipe->write_end);
    throw;
  }
  // Our copy of the write end has to go before the read loop: while it is open, an Xvfb that dies
  // early would not cause an end of file, and the loop would block.
  zv::platform::close_file(display_pipe->write_end);
  std::string number;
  char c;
  // Reads byte by byte up to the newline: "99\n" gives the display ":99". End of file and a failed
  // read end the loop too, and then an empty number shows that Xvfb did not get that far.
  while (zv::platform::read_some(display_pipe->read_end, &c, 1).value_or(0) == 1 && c != '\n') {
    number += c;
  }
  zv::platform::close_file(display_pipe->read_end);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  impl_->display = ":" + number;
  // The environment is changed before the bus connection and the watcher bring in further threads,
  // because setenv must not run beside a getenv in another thread.
  zv::platform::set_env("DISPLAY", impl_->display.c_str());
  zv::platform::set_env("NO_AT_BRIDGE", "1");
  // Toolkits that know both systems may prefer Wayland when this is set, and the windows would
  // then open outside the Xvfb display.
  zv::platform::unset_env("WAYLAND_DISPLAY");

  impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!impl_->bus) {
    // The destructor does not run for an object whose constructor throws, so the helper is stopped
    // here.
    stop(impl_->xvfb);
    throw std::runtime_error("no session bus");
  }

  auto log_file = zv::platform::make_private_temp_file("zv-notify-log-");
  if (!log_file) throw std::runtime_error("no file for the notification log");
  impl_->notify_log = *log_file;
  impl_->notifier = spawn(
      "/usr/bin/python3",
      {"-m", "dbusmock", "--template", "notification_daemon", "-l", impl_->notify_log.string()});
  bool owned = false;
  // Waits until the daemon owns its name, so that a program under test cannot send a notification
  // before something records it. The pauses add up to at most 10 s (200 times 50 ms), besides the
  // calls themselves.
  for (int i = 0; i < 200 && !owned; ++i) {
    GVariant* r = g_dbus_connection_call_sync(
        impl_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) {
      // The format "b" stores a gboolean, which is as wide as an int, so it cannot write straight
      // into the bool.
      gboolean b = FALSE;
      g_variant_get(r, "(b)", &b);
      owned = b;
      g_variant_unref(r);
    }
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  if (!owned) {
    stop(impl_->notifier);
    stop(impl_->xvfb);
    throw std::runtime_error("the notification daemon did not start");
  }

  impl_->info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // With a context of its own, the watcher is served without the test having to run a main loop.
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  // Ready once the bus says the watcher's name is ours (or that it cannot be).
  std::promise<bool> ready;
  auto owned_name = ready.get_future();
  impl_->thread = std::thread([this, &ready] {
    // GDBus delivers calls and name callbacks to the context that is the thread's default when the
    // object is registered and the name requested, so the push comes before both.
    g_main_context_push_thread_default(impl_->context);
    // The null entry is the property setter; the interface declares its properties as read only.
    static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_property, nullptr, {}};
    // Registered before the name is requested, so that a program which sees the name appear can
    // call the object at once.
    g_dbus_connection_register_object(impl_->bus, "/StatusNotifierWatcher",
                                      impl_->info->interfaces[0], &vtable, impl_.get(), nullptr,
                                      nullptr);
    // Whichever answer comes first settles the promise; later changes are not waited for.
    std::promise<bool>* pending = &ready;
    static constexpr auto settle = [](gpointer data, bool got) {
      // data points to the pointer, not to the promise, so the null stored below is seen by later
      // calls. A second set_value would throw std::future_error.
      auto*& promise = *static_cast<std::promise<bool>**>(data);
      if (promise) promise->set_value(got);
      promise = nullptr;
    };
    g_bus_own_name_on_connection(
        impl_->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer data) { settle(data, true); },
        [](GDBusConnection*, const char*, gpointer data) { settle(data, false); }, &pending,
        nullptr);
    g_main_loop_run(impl_->loop);
    g_main_context_pop_thread_default(impl_->context);
  });
  // The answer arrives from inside g_main_loop_run, so the loop is known to run from here on. That
  // matters for the quit below and in the destructor: a quit before the loop runs would be lost,
  // and the join would wait forever.
  if (!owned_name.get()) {
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    stop(impl_->notifier);
    stop(impl_->xvfb);
    throw std::runtime_error("the status notifier watcher did not get its name");
  }
}

// The thread is joined first because its callbacks use impl_. The log is removed last, when the
// daemon that writes it has ended.
GuiSession::~GuiSession() {
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  g_dbus_node_info_unref(impl_->info);
  g_object_unref(impl_->bus);
  stop(impl_->notifier);
  stop(impl_->xvfb);
  std::error_code ec;
  fs::remove(impl_->notify_log, ec);
}

// The bus address is not among the entries: a program has to inherit DBUS_SESSION_BUS_ADDRESS,
// which TempHome::environment lets through.
std::vector<std::pair<std::string, std::string>> GuiSession::environment() const {
  return {{"DISPLAY", impl_->display}, {"NO_AT_BRIDGE", "1"}};
}

// Without this, the item of an earlier program stays the newest until the next one registers, and
// tray_menu could return its menu.
void GuiSession::reset_items() {
  std::lock_guard lock(impl_->mutex);
  impl_->items.clear();
}

// Polls until a menu with at least one entry comes back; an empty root counts as not filled yet.
// The deadline is tested between rounds, so the two calls of up to 2 s each can run past it, and a
// timeout of 0 makes no attempt.
std::optional<TrayMenuNode> GuiSession::tray_menu(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto menu = impl_->menu_object()) {
      // Asks for the tree below item 0, the root, to any depth (-1); the empty name list means all
      // properties.
      GVariant* reply = g_dbus_connection_call_sync(
          impl_->bus, menu->first.c_str(), menu->second.c_str(), "com.canonical.dbusmenu",
          "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
          G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply) {
        guint revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
        TrayMenuNode root = parse_layout(layout);
        g_variant_unref(layout);
        g_variant_unref(reply);
        if (!root.children.empty()) return root;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool GuiSession::click(const std::string& label) {
  // The tray may rebuild its menu between the layout read and the click, which makes the item's
  // id unknown: read the layout again and retry. A call that timed out may have been delivered,
  // so it is not sent twice.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(200ms);
    // No menu within 5 s ends the click, while a menu without the label uses up one of the five
    // attempts, as it may be in the middle of a rebuild.
    auto root = tray_menu(5s);
    if (!root) return false;
    const TrayMenuNode* node = root->find(label);
    auto menu = impl_->menu_object();
    if (!node || !menu) continue;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->bus, menu->first.c_str(), menu->second.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", node->id, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    // The reply shows that the tray took the event; what the click sets off may still be under
    // way.
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
    const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    g_error_free(error);
    if (timed_out) return false;
  }
  return false;
}

// Reads the whole log anew and returns what the daemon has written so far, so a test that expects
// a call may have to ask repeatedly. A log that cannot be opened gives an empty string.
std::string GuiSession::notifications() const {
  std::ifstream in(impl_->notify_log);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool GuiSession::window_mapped(const std::string& title) {
  Display* display = XOpenDisplay(impl_->display.c_str());
  if (!display) return false;
  bool found = find_window(display, DefaultRootWindow(display), title) != 0;
  XCloseDisplay(display);
  return found;
}

// True means that the request was sent, not that the window has closed: the program may take its
// time or refuse.
bool GuiSession::request_close(const std::string& title) {
  Display* display = XOpenDisplay(impl_->display.c_str());
  if (!display) return false;
  Window window = find_window(display, DefaultRootWindow(display), title);
  if (window != 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the values from data.l, whose elements are long even where long
    // has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
  }
  XCloseDisplay(display);
  return window != 0;
}

std::optional<GuiSession::WindowFunctions> GuiSession::window_functions(const std::string& title) {
  Display* display = XOpenDisplay(impl_->display.c_str());
  if (!display) return std::nullopt;
  std::optional<WindowFunctions> out;
  if (Window window = find_window(display, DefaultRootWindow(display), title); window != 0) {
    // A window without usable hints restricts nothing, so the defaults of true stand unless the
    // property below says otherwise.
    out.emplace();
    // Motif hints: flags, functions, decorations, input mode, status; functions count when
    // flag bit 0 is set, and with their ALL bit set the other bits name what is taken away.
    Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count >= 2) {
      // Xlib returns items of format 32 as an array of long, so reading them as 32-bit integers
      // would go wrong where long has 64 bits.
      const long* v = reinterpret_cast<const long*>(data);
      if (v[0] & 1) {
        long functions = v[1];
        // With functions 9 (1 + 8) everything but minimizing is offered. With 10 (2 + 8) resizing
        // and minimizing are offered and maximizing is not.
        auto offered = [&](long bit) {
          return (functions & 1) ? (functions & bit) == 0 : (functions & bit) != 0;
        };
        out->resize = offered(2);
        out->minimize = offered(8);
        out->maximize = offered(16);
      }
    }
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return out;
}

// Reads the pixels from the root window, so whatever covers the window is in the picture as well.
// The window has to lie wholly on the 1280x1024 screen, because XGetImage refuses a rectangle that
// reaches beyond the root.
std::optional<GuiSession::Picture> GuiSession::capture(const std::string& title) {
  Display* display = XOpenDisplay(impl_->display.c_str());
  if (!display) return std::nullopt;
  Window root = DefaultRootWindow(display);
  Window window = find_window(display, root, title);
  std::optional<Picture> out;
  XWindowAttributes attrs;
  if (window != 0 && XGetWindowAttributes(display, window, &attrs)) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XImage* image = XGetImage(display, root, x, y, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (image) {
      Picture& picture = out.emplace();
      picture.width = attrs.width;
      picture.height = attrs.height;
      picture.rgb.resize(static_cast<size_t>(attrs.width) * attrs.height * 3);
      unsigned char* to = picture.rgb.data();
      for (int row = 0; row < attrs.height; ++row) {
        for (int col = 0; col < attrs.width; ++col) {
          // On the 24-bit screen that Xvfb was given, red is in the high byte: 0x336699 is stored
          // as 0x33, 0x66, 0x99.
          unsigned long p = XGetPixel(image, col, row);
          *to++ = (p >> 16) & 0xff;
          *to++ = (p >> 8) & 0xff;
          *to++ = p & 0xff;
        }
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(display);
  return out;
}

bool GuiSession::screenshot(const std::string& title, const fs::path& png) {
  auto picture = capture(title);
  if (!picture) return false;
  // The pixbuf borrows the pixels instead of copying them, so picture has to outlive it. The row
  // length is width * 3 because capture packs the rows without padding.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(picture->rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, picture->width,
                               picture->height, picture->width * 3, nullptr, nullptr);
  bool ok = gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return ok;
}

bool GuiSession::press_key(const std::string& title, const std::string& key, bool shift) {
  Display* display = XOpenDisplay(impl_->display.c_str());
  if (!display) return false;
  Window window = find_window(display, DefaultRootWindow(display), title);
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key.c_str()));
  KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
  // An unknown name becomes NoSymbol and then key code 0, and so does a symbol that no key
  // carries; both are refused before any event is sent.
  bool ok = window != 0 && code != 0;
  if (ok) {
    // No window manager hands out the focus on this display: the test does.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // A key code stands for the key, not the character: "A" and "a" press the same key, and only
    // shift makes the difference.
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    // Waits until the server has processed the events before the connection closes. The program
    // may still have to handle them.
    XSync(display, False);
  }
  XCloseDisplay(display);
  return ok;
}

}  // namespace zv::e2e
