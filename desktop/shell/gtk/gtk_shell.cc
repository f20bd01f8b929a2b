/*
 * Runs a desktop shell on GTK's main loop: a tray icon with a menu, dialogs, a PNG decoder and
 * hand-over of files and addresses to the desktop's default programs. create opens the display and
 * the session bus, create_tray builds the indicator from state kept in Impl, and run then blocks
 * until exit or restart quits the loop. Clicks and timers come back as C callbacks that carry a
 * raw Impl pointer, so Impl must outlive them. Window calls are passed on to an optional
 * GtkWindows object. GTK calls belong on the main thread; post hands work over to it.
 */
#include "desktop/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstring>
#include <map>

#include "desktop/shell/callback_guard.h"
#include "desktop/shell/gtk/gtk_windows.h"
#include "platform/desktop_notification.h"
#include "platform/log.h"

namespace zv::desktop {

namespace {

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// How long a notification shows: the notification service's own default.
constexpr int kNotifyDefault = -1;

// A shell without webviews draws nothing with GL, but opening the display would still set GL up and
// map the system's GL driver, some tens of MB. GDK reads GDK_GL=disable when it parses its
// arguments; the environment is as it was before the display opens. A shell without webviews is
// made while the program has no other thread, which alone may change the environment.
void skip_gl_setup() {
  // A GDK_GL value the user has set is neither replaced nor removed.
  const bool chosen = g_getenv("GDK_GL") != nullptr;
  if (!chosen) g_setenv("GDK_GL", "disable", TRUE);
  // The arguments must be parsed between setting and unsetting the variable, and before
  // gtk_init_check opens the display, or GDK would not see the value.
  gtk_parse_args(nullptr, nullptr);
  if (!chosen) g_unsetenv("GDK_GL");
}

// The data stays owned by the idle source made in post, which deletes it, so nothing is freed
// here.
void run_posted(gpointer data) {
  run_guarded("a task on the main loop", [&] { (*static_cast<std::function<void()>*>(data))(); });
}

}  // namespace

// Takes ownership of the error: the message is copied before the error is freed, and the caller's
// pointer must not be used afterwards. A null error, or one without a message, gives "unknown
// error".
std::string take_error(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The state behind GtkShell and the callbacks that GTK, GLib and GDBus call with a pointer to it.
// The tray's name, icon name, tooltip and menu are kept as plain values so that make_indicator can
// build the indicator again at any time.
struct GtkShell::Impl {
  std::string tray_name;
  std::filesystem::path icon_folder;
  std::function<void(const std::string&)> menu_handler;
  // The webviews; none in a shell without them (mini mode's).
  std::unique_ptr<GtkWindows> windows;
  AppIndicator* indicator = nullptr;
  // The session bus, got before the indicator so that its own asynchronous look-up finds it
  // ready; null when there is none (no tray, no notifications).
  GDBusConnection* bus = nullptr;
  // The indicator can miss a status-notifier watcher that appears while it is still connecting
  // to the bus, and then never registers; the shell watches the watcher's name itself and builds
  // the indicator again when it has not connected shortly after the watcher is there.
  guint watcher_watch = 0;
  // The id of the pending check_tray timer, 0 when none is pending. At most one is kept at a time.
  guint tray_check = 0;
  // Counts the rebuilds since the watcher last appeared; on_watcher_appeared sets it back to 0.
  int tray_rebuilds = 0;
  int indicators_made = 0;  // ids of rebuilt indicators are numbered from it
  std::string tray_tooltip;
  std::string tray_icon_name;
  Menu tray_menu;
  // Check items by id, for set_menu_checked and menu_checked. The widgets belong to the menu now
  // in use, so set_menu empties the map before it builds another one.
  std::map<std::string, GtkCheckMenuItem*> check_items;
  bool syncing = false;  // a check mark set by the program, not a click
  // Made by create_tray and released by the shell's destructor; the windows borrow it.
  GdkPixbuf* icon = nullptr;
  int exit_code = 0;

  // Handles "activate" from plain and check items. GTK emits that signal for a click and also when
  // code changes a check mark, so syncing tells the two apart.
  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    if (shell->syncing || !shell->menu_handler) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zv-id"));
    // The handler takes a std::string, so it gets its own copy of the id and may replace the menu
    // that holds this item.
    if (id != nullptr) run_guarded("a menu event", [&] { shell->menu_handler(id); });
  }

  // Builds the widgets for one menu level and calls itself for submenus. All levels share
  // check_items, so ids must be unique over the whole tree: with a duplicate check id, the item
  // built last is the one found later.
  GtkWidget* build_menu(const Menu& menu) {
    GtkWidget* gtk_menu = gtk_menu_new();
    for (const MenuItem& item : menu) {
      GtkWidget* widget = nullptr;
      switch (item.kind) {
        case MenuItem::Kind::kSeparator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuItem::Kind::kSubmenu:
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.items));
          break;
        case MenuItem::Kind::kCheck:
          widget = gtk_check_menu_item_new_with_label(item.text.c_str());
          // The mark is set before the "activate" handler is connected below, so building a menu
          // with checked items sends no menu events.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          check_items[item.id] = GTK_CHECK_MENU_ITEM(widget);
          break;
        case MenuItem::Kind::kPlain:
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      // Separators and submenu headings get no id and no handler, so they send no events.
      if (item.kind == MenuItem::Kind::kCheck || item.kind == MenuItem::Kind::kPlain) {
        // The widget owns this copy of the id and frees it with itself, so on_item does not depend
        // on the Menu that was passed in.
        g_object_set_data_full(G_OBJECT(widget), "zv-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    gtk_widget_show_all(gtk_menu);
    return gtk_menu;
  }

  // Replaces the whole menu and remembers it for a later rebuild of the indicator. Needs an
  // indicator. make_indicator passes tray_menu itself, in which case the assignment is from the
  // object to itself.
  void set_menu(const Menu& menu) {
    tray_menu = menu;
    check_items.clear();
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(menu)));
    // Must follow app_indicator_set_menu, since it edits the exported items that belong to the
    // menu just set.
    mark_empty_submenus(menu);
  }

  // The bus export marks a submenu only by its children, so an empty one would read as a plain
  // item: its marker is set on the exported item itself, found at the same place in the tree.
  void mark_empty_submenus(const Menu& menu) {
    DbusmenuServer* server = nullptr;
    // g_object_get hands out a new reference for the server, and for the root below, so both are
    // released here.
    g_object_get(indicator, "dbus-menu-server", &server, nullptr);
    if (server == nullptr) return;
    DbusmenuMenuitem* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    if (root != nullptr) {
      mark_empty_submenus(menu, root);
      g_object_unref(root);
    }
    g_object_unref(server);
  }

  // Walks the menu and the exported children side by side, which relies on build_menu having
  // appended one widget for each item, separators included. For a plain item, a separator and an
  // empty submenu, the third child gets the marker. It stops early when there are fewer exported
  // children than items.
  static void mark_empty_submenus(const Menu& menu, DbusmenuMenuitem* node) {
    // The list belongs to the node and must not be freed.
    GList* children = dbusmenu_menuitem_get_children(node);
    for (const MenuItem& item : menu) {
      if (children == nullptr) return;
      auto* exported = static_cast<DbusmenuMenuitem*>(children->data);
      if (item.kind == MenuItem::Kind::kSubmenu) {
        if (item.items.empty()) {
          dbusmenu_menuitem_property_set(exported, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                         DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        } else {
          mark_empty_submenus(item.items, exported);
        }
      }
      children = children->next;
    }
  }

  // Creates the indicator from the stored fields, so create_tray fills them in first. check_tray
  // uses the same path after dropping the old indicator.
  bool make_indicator() {
    // A rebuilt indicator takes an id of its own: the one it replaces can stay exported on the
    // bus under its id's path until its last reference goes, and a second export there fails.
    std::string id = tray_name;
    // With the tray name "x" the first id is "x", then come "x_1" and "x_2". The count goes up
    // even when creation fails, so no id is used twice.
    if (indicators_made > 0) id += "_" + std::to_string(indicators_made);
    ++indicators_made;
    indicator = app_indicator_new(id.c_str(), tray_icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return false;
    // The icon is given by name, not by pixels: the indicator's host looks for a file of that name
    // in this folder.
    app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
    app_indicator_set_icon_full(indicator, tray_icon_name.c_str(), tray_tooltip.c_str());
    app_indicator_set_title(indicator, tray_tooltip.c_str());
    set_menu(tray_menu);
    // The indicator is made active last, when its icon, title and menu are in place.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  static constexpr int kTrayRebuildLimit = 3;
  static constexpr guint kTrayConnectSeconds = 3;

  // One-shot timer that asks whether the indicator has connected and, if not, replaces it and sets
  // the next timer. With the watcher there but no connection, rebuilds come about 3, 6 and 9
  // seconds after it appeared, and the check at about 12 seconds logs the error and stops.
  static gboolean check_tray(gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    // This source ends when the function returns, so its id is forgotten first; otherwise a later
    // g_source_remove would be given the id of a source that is gone.
    shell->tray_check = 0;
    if (!shell->indicator) return G_SOURCE_REMOVE;
    gboolean connected = FALSE;
    g_object_get(shell->indicator, "connected", &connected, nullptr);
    if (connected || shell->tray_rebuilds >= kTrayRebuildLimit) {
      if (!connected)
        log()->error("The tray icon did not register with the status notifier watcher");
      return G_SOURCE_REMOVE;
    }
    ++shell->tray_rebuilds;
    log()->warn(
        "The tray icon did not register with the status notifier watcher, creating it again");
    g_object_unref(shell->indicator);
    shell->indicator = nullptr;
    if (!shell->make_indicator()) log()->error("Cannot create the app indicator again");
    // Set even when the rebuild failed: the next check then finds no indicator and ends the
    // series.
    shell->tray_check = g_timeout_add_seconds(kTrayConnectSeconds, &check_tray, shell);
    return G_SOURCE_REMOVE;
  }

  // GDBus calls this when the name already has an owner as the watch starts, and again each time a
  // new owner takes it. A restarted watcher therefore gets a fresh 3-second wait and a full set of
  // rebuilds.
  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    if (shell->tray_check != 0) g_source_remove(shell->tray_check);
    shell->tray_rebuilds = 0;
    shell->tray_check = g_timeout_add_seconds(kTrayConnectSeconds, &check_tray, shell);
  }

  // The timer and the name watch both hold a raw pointer to this object, so they must be removed
  // before it goes.
  ~Impl() {
    if (tray_check != 0) g_source_remove(tray_check);
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (bus) g_object_unref(bus);
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  // The windows keep a borrowed pointer to the icon, so they go before the shell drops its
  // reference.
  impl_->windows.reset();
  if (impl_->icon) g_object_unref(impl_->icon);
}

std::expected<std::unique_ptr<GtkShell>, DesktopError> GtkShell::create(
    const GuiShellOptions& options, MakeGtkWindows make_windows) {
  if (options.webviews && make_windows == nullptr) {
    return std::unexpected("this window shell has no webviews");
  }
  // Has to come before gtk_init_check, which opens the display.
  if (!options.webviews) skip_gl_setup();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->tray_name = options.tray_name;
  impl->icon_folder = options.icon_folder;
  GError* bus_error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  // A missing bus is logged but does not fail the shell: windows and dialogs work without it.
  if (!impl->bus) {
    log()->error("No session bus, so no tray icon and no notifications: {}", take_error(bus_error));
  }
  // The windows are made after the display is open, as GTK needs it for widgets. Without them
  // impl->windows stays null, and the window methods below test for that.
  if (options.webviews) impl->windows = make_windows(options.pages);
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
  gtk_main();
  // The code is 0 unless exit has set another one; restart leaves it as it is.
  return impl_->exit_code;
}

void GtkShell::post(std::function<void()> task) {
  // Always queued, never run inline: a post made before the loop runs (or from the main thread)
  // waits for the loop like any other.
  auto* heap = new std::function<void()>(std::move(task));
  // May be called from any thread: GLib queues the source on the default main context. Normal
  // priority puts tasks ahead of idle work such as redrawing. The last argument deletes the
  // function when the source is removed, whether or not it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_posted(data);
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::set_menu_handler(std::function<void(const std::string&)> handler) {
  impl_->menu_handler = std::move(handler);
}

void GtkShell::set_command_handler(
    std::function<std::optional<CommandAnswer>(const CommandCall&)> handler) {
  // Without webviews there is no page to send a command, so the handler is dropped.
  if (impl_->windows) impl_->windows->set_command_handler(std::move(handler));
}

void GtkShell::set_close_handler(std::function<bool(const std::string&)> handler) {
  if (impl_->windows) impl_->windows->set_close_handler(std::move(handler));
}

std::expected<void, DesktopError> GtkShell::create_window(const WindowDefinition& definition) {
  if (!impl_->windows) return std::unexpected("this shell has no webviews");
  return impl_->windows->create_window(definition);
}

bool GtkShell::has_window(const std::string& label) {
  return impl_->windows && impl_->windows->has_window(label);
}

std::expected<void, DesktopError> GtkShell::show_window(const std::string& label) {
  // A shell without webviews answers as if the label were unknown, so callers need no separate
  // case for it.
  if (!impl_->windows) return std::unexpected("no window " + label);
  return impl_->windows->show_window(label);
}

std::expected<void, DesktopError> GtkShell::focus_window(const std::string& label) {
  if (!impl_->windows) return std::unexpected("no window " + label);
  return impl_->windows->focus_window(label);
}

std::expected<void, DesktopError> GtkShell::hide_window(const std::string& label) {
  if (!impl_->windows) return std::unexpected("no window " + label);
  return impl_->windows->hide_window(label);
}

std::expected<void, DesktopError> GtkShell::close_window(const std::string& label) {
  if (!impl_->windows) return std::unexpected("no window " + label);
  return impl_->windows->close_window(label);
}

void GtkShell::eval_script(const std::string& label, const std::string& script,
                           std::function<void(const std::string&)> on_error) {
  if (impl_->windows) {
    impl_->windows->eval_script(label, script, std::move(on_error));
  } else if (on_error) {
    // Here on_error runs before eval_script returns, so a caller must be ready for an immediate
    // call.
    on_error("no window " + label);
  }
}

std::expected<std::string, DesktopError> GtkShell::create_tray(const std::string& tooltip,
                                                               const RgbaImage& icon,
                                                               const Menu& menu) {
  if (impl_->indicator) return std::unexpected("the tray exists");
  // The pixbuf does not copy the pixels it is given. It gets a heap copy of its own, which the
  // callback deletes together with the pixbuf. The image must hold width * height * 4 bytes with
  // no padding between rows: a 32-pixel row is 128 bytes.
  std::vector<uint8_t>* pixels = new std::vector<uint8_t>(icon.rgba);
  impl_->icon = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
  if (impl_->windows) impl_->windows->set_icon(impl_->icon);
  std::error_code ec;
  // The result in ec is not looked at, because a folder that cannot be made shows up as a failed
  // save below.
  std::filesystem::create_directories(impl_->icon_folder, ec);
  const std::string icon_name = impl_->tray_name + "-tray";
  std::string icon_path = (impl_->icon_folder / (icon_name + ".png")).string();
  GError* error = nullptr;
  // The file must exist before make_indicator, which passes on just its folder and its name.
  if (!gdk_pixbuf_save(impl_->icon, icon_path.c_str(), "png", &error, nullptr)) {
    return std::unexpected("cannot write the tray icon: " + take_error(error));
  }
  impl_->tray_icon_name = icon_name;
  impl_->tray_tooltip = tooltip;
  impl_->tray_menu = menu;
  if (!impl_->make_indicator()) return std::unexpected("cannot create the app indicator");
  if (impl_->bus) {
    impl_->watcher_watch = g_bus_watch_name_on_connection(
        impl_->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        &Impl::on_watcher_appeared, nullptr, impl_.get(), nullptr);
  }
  // Callers get the tray's name, not the indicator's own id, so the value stays valid when a
  // rebuild gives the indicator a new id.
  return impl_->tray_name;
}

std::expected<void, DesktopError> GtkShell::set_tray_menu(const std::string& tray_id,
                                                          const Menu& menu) {
  if (!impl_->indicator || tray_id != impl_->tray_name) return std::unexpected("no such tray");
  impl_->set_menu(menu);
  return {};
}

std::expected<void, DesktopError> GtkShell::set_menu_checked(const std::string& item_id,
                                                             bool checked) {
  auto it = impl_->check_items.find(item_id);
  if (it == impl_->check_items.end()) return std::unexpected("no check item " + item_id);
  // Changing the mark emits "activate" at once, inside the next call; the flag makes on_item
  // ignore it, so the program's own change is not reported as a click.
  impl_->syncing = true;
  gtk_check_menu_item_set_active(it->second, checked);
  impl_->syncing = false;
  return {};
}

std::expected<bool, DesktopError> GtkShell::menu_checked(const std::string& item_id) {
  auto it = impl_->check_items.find(item_id);
  if (it == impl_->check_items.end()) return std::unexpected("no check item " + item_id);
  return gtk_check_menu_item_get_active(it->second) != FALSE;
}

std::expected<void, DesktopError> GtkShell::notify(const std::string& title,
                                                   const std::string& body) {
  // The programs' one notification path, which shows outside text as written.
  auto shown = zv::platform::show_desktop_notification(title, body, "zv-desktop", kNotifyDefault);
  if (!shown) return std::unexpected(shown.error().text());
  return {};
}

namespace {

// Builds a dialog with one OK button and leaves it hidden; the caller shows and destroys it. The
// text goes through "%s" because GTK takes a printf format here, and a text such as "50% done"
// would otherwise be read as one.
GtkWidget* new_dialog(const std::string& title, const std::string& text, DialogKind kind) {
  GtkMessageType type = kind == DialogKind::kError     ? GTK_MESSAGE_ERROR
                        : kind == DialogKind::kWarning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

}  // namespace

void GtkShell::message_dialog(const std::string& title, const std::string& text, DialogKind kind) {
  GtkWidget* dialog = new_dialog(title, text, kind);
  // Returns without waiting; the dialog destroys itself on any response, closing it included.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void GtkShell::message_dialog_and_wait(const std::string& title, const std::string& text,
                                       DialogKind kind) {
  GtkWidget* dialog = new_dialog(title, text, kind);
  // gtk_dialog_run runs a main loop of its own until the answer comes, so posted tasks, timers and
  // menu events still run while the caller waits.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Shows a question and returns at once; the answer arrives later through the callback. The first
// label is the yes button and the second the no button. Without labels there is a single OK
// button, and closing the dialog counts as no.
void GtkShell::ask_dialog(const std::string& title, const std::string& text, DialogKind kind,
                          std::optional<std::pair<std::string, std::string>> labels,
                          std::function<void(bool)> answer) {
  GtkMessageType type = kind == DialogKind::kError     ? GTK_MESSAGE_ERROR
                        : kind == DialogKind::kWarning ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                             labels ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", text.c_str());
  if (labels) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels->second.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels->first.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  auto* heap = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(bool)>*>(data);
        bool yes = response == GTK_RESPONSE_OK;
        // The function is copied before the dialog is destroyed, since the dialog's handler owns
        // the original. The dialog is thus gone from the screen when the answer runs, which may
        // open another one.
        std::function<void(bool)> call = *cb;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (call) run_guarded("a dialog's answer", [&] { call(yes); });
      }),
      heap, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

std::expected<RgbaImage, DesktopError> GtkShell::decode_png(std::span<const unsigned char> png) {
  return decode_png_rgba(png);
}

std::expected<RgbaImage, DesktopError> decode_png_rgba(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected("no PNG decoder");
  GError* error = nullptr;
  // Closing the loader completes the decoding, so the image is read after it. The && leaves the
  // first failure's error in place.
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (!ok) {
    std::string why = take_error(error);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected(why);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  std::expected<RgbaImage, DesktopError> out;
  // An image without an alpha channel decodes to three channels and is refused, not converted.
  if (pixbuf == nullptr || gdk_pixbuf_get_n_channels(pixbuf) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || !gdk_pixbuf_get_has_alpha(pixbuf)) {
    out = std::unexpected("the image is not 8-bit RGBA");
  } else {
    RgbaImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
      // Rows are copied one by one because the pixbuf may pad them, while the result is packed.
      // With a width of 3, row 2 starts at byte 24 of the result but at 2 * stride in the pixbuf.
      std::memcpy(&image.rgba[static_cast<size_t>(y) * image.width * 4], pixels + y * stride,
                  static_cast<size_t>(image.width) * 4);
    }
    out = std::move(image);
  }
  // The loader owns the pixbuf, so it is released after the pixels have been copied.
  g_object_unref(loader);
  return out;
}

std::expected<void, DesktopError> GtkShell::open_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // Going through a URI escapes what a plain path may contain, a space becoming %20 for example.
  // The string is ours to free, after open_url has used it.
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  auto opened = open_url(uri);
  g_free(uri);
  return opened;
}

std::expected<void, DesktopError> GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return std::unexpected(take_error(error));
  }
  return {};
}

void GtkShell::exit(int code) {
  // The code is stored before the loop is told to quit, because run reads it as soon as gtk_main
  // returns.
  impl_->exit_code = code;
  gtk_main_quit();
}

void GtkShell::restart() {
  // run returns in the same way as after exit; restart_requested is how its caller tells the two
  // apart.
  restart_ = true;
  gtk_main_quit();
}

}  // namespace zv::desktop
