#include "desktop/shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>
#include <random>

#include "desktop/shell/callback_guard.h"
#include "models/json.h"
#include "platform/log.h"

namespace zv::desktop {

namespace {

auto log() { return zv::platform::logger("zv_desktop_lib"); }

std::string take_error(GError* error) {
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// A page's origin, "scheme://host[:port]"; empty when the address cannot be read.
std::string origin_of(const char* uri) {
  if (uri == nullptr) return "";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return "";
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (int port = g_uri_get_port(parsed); port >= 0) origin += ":" + std::to_string(port);
  g_uri_unref(parsed);
  return origin;
}

std::string random_token() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

void run_posted(gpointer data) {
  run_guarded("a task on the main loop", [&] { (*static_cast<std::function<void()>*>(data))(); });
}

// What a page reports of itself, for the log: one line, of bounded length.
std::string page_text(const models::Json& message, const char* key) {
  const models::Json* v = message.find(key);
  std::string text = v && v->is_string() ? v->get<std::string>() : "";
  constexpr size_t kLimit = 500;
  if (text.size() > kLimit) text = text.substr(0, kLimit) + "…";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// Run in every page of every window, before the page's own scripts: reports the page's uncaught
// errors and rejections, and once the dashboard shows its navigation and a view, what they are.
constexpr char kPageReport[] = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zvpage;
  if (!handler) return;
  function report(kind, text) {
    try { handler.postMessage({kind: kind, text: String(text)}).catch(function () {}); } catch (e) {}
  }
  window.addEventListener("error", function (event) {
    var where = event.filename ? " (" + event.filename + ":" + event.lineno + ":" + event.colno + ")" : "";
    report("error", (event.error && event.error.stack ? String(event.error) : event.message) + where);
  });
  window.addEventListener("unhandledrejection", function (event) {
    report("error", "unhandled rejection: " + (event.reason && event.reason.message
        ? event.reason.name + ": " + event.reason.message : String(event.reason)));
  });
  var told = false;
  function navigation() {
    if (told) return;
    var links = document.querySelectorAll("nav a");
    var heading = document.querySelector("main h1");
    if (links.length === 0 || !heading) return;
    told = true;
    var names = [];
    for (var i = 0; i < links.length; i++) names.push(links[i].textContent.trim());
    handler.postMessage({kind: "navigation", view: heading.textContent.trim(),
                         text: names.join(", ")}).catch(function () {});
  }
  new MutationObserver(navigation).observe(document, {childList: true, subtree: true});
})();)JS";

}  // namespace

struct GtkShell::Impl {
  struct Window {
    Impl* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    // Scripts asked for before the first page finished loading, run once it has.
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> pending;
  };

  std::string tray_name;
  std::filesystem::path icon_folder;
  std::string bridge_token = random_token();
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::function<void(const std::string&)> menu_handler;
  std::function<std::optional<CommandAnswer>(const CommandCall&)> command_handler;
  std::function<bool(const std::string&)> close_handler;
  AppIndicator* indicator = nullptr;
  // The session bus, got before the indicator so that its own asynchronous look-up finds it
  // ready; null when there is none (no tray, no notifications).
  GDBusConnection* bus = nullptr;
  // The indicator can miss a status-notifier watcher that appears while it is still connecting
  // to the bus, and then never registers; the shell watches the watcher's name itself and builds
  // the indicator again when it has not connected shortly after the watcher is there.
  guint watcher_watch = 0;
  guint tray_check = 0;
  int tray_rebuilds = 0;
  int indicators_made = 0;  // ids of rebuilt indicators are numbered from it
  std::string tray_tooltip;
  std::string tray_icon_name;
  Menu tray_menu;
  std::map<std::string, GtkCheckMenuItem*> check_items;
  bool syncing = false;  // a check mark set by the program, not a click
  GdkPixbuf* icon = nullptr;
  int exit_code = 0;
  bool webviews = true;

  std::string bridge_script() const {
    return "(function () {\n"
           "  var handler = window.webkit && window.webkit.messageHandlers &&\n"
           "      window.webkit.messageHandlers.zv;\n"
           "  if (!handler) return;\n"
           "  var token = \"" +
           bridge_token +
           "\";\n"
           "  Object.defineProperty(window, \"zorvek\", {value: Object.freeze({\n"
           "    invoke: function (command, args) {\n"
           "      return handler.postMessage({token: token, command: String(command),\n"
           "                                  args: args === undefined ? {} : args});\n"
           "    }\n"
           "  })});\n"
           "})();\n";
  }

  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    return run_guarded("a command from a page",
                       [&] { return handle_message(content, value, reply, data); });
  }

  static gboolean on_page_report(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    run_guarded("a page report", [&] {
      auto* w = static_cast<Window*>(data);
      char* text = jsc_value_to_json(value, 0);
      auto parsed = models::parse_json(text ? text : "");
      g_free(text);
      if (!parsed || !parsed->is_object()) return;
      std::string kind = page_text(*parsed, "kind");
      if (kind == "error") {
        log()->error("Uncaught error in the page of window {}: {}", w->label,
                     page_text(*parsed, "text"));
      } else if (kind == "navigation") {
        log()->info("The page of window {} shows the view \"{}\" and its navigation: {}", w->label,
                    page_text(*parsed, "view"), page_text(*parsed, "text"));
      }
    });
    return TRUE;
  }

  static gboolean handle_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    char* text = jsc_value_to_json(value, 0);
    auto parsed = models::parse_json(text ? text : "");
    g_free(text);
    const models::Json message = parsed ? std::move(*parsed) : models::Json();
    auto reject = [&](const std::string& why) {
      webkit_script_message_reply_return_error_message(reply, why.c_str());
      return TRUE;
    };
    if (!message.is_object() || !message.contains("token") || !message["token"].is_string() ||
        message["token"].get<std::string>() != w->shell->bridge_token ||
        !message.contains("command") || !message["command"].is_string()) {
      return reject("not allowed");
    }
    CommandCall call;
    call.command = message["command"].get<std::string>();
    call.args_json = message.contains("args") ? message["args"].dump() : "{}";
    call.window = w->label;
    call.origin = origin_of(webkit_web_view_get_uri(w->view));
    std::optional<CommandAnswer> answer;
    if (w->shell->command_handler) answer = w->shell->command_handler(call);
    if (!answer) return reject("Command " + call.command + " not found");
    if (!answer->ok) return reject(answer->value);
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer->value.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    return run_guarded("a window's close request", [&] {
      return w->shell->close_handler && w->shell->close_handler(w->label) ? TRUE : FALSE;
    });
  }

  // The window manager's buttons and functions that the definition leaves out, for a window
  // that has just been realized (GTK sets its own hints then).
  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* flags = static_cast<WindowFlags*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return;
    unsigned removed = 0;
    if (!flags->minimizable) removed |= GDK_FUNC_MINIMIZE;
    if (!flags->maximizable) removed |= GDK_FUNC_MAXIMIZE;
    if (!flags->resizable) removed |= GDK_FUNC_RESIZE;
    if (removed == 0) return;
    // With the ALL bit set, the other bits name what is taken away.
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
    unsigned decorations = 0;
    if (!flags->minimizable) decorations |= GDK_DECOR_MINIMIZE;
    if (!flags->maximizable) decorations |= GDK_DECOR_MAXIMIZE;
    if (!flags->resizable) decorations |= GDK_DECOR_RESIZEH;
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_ALL | decorations));
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
    Impl* shell = w->shell;
    shell->windows.erase(w->label);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (event != WEBKIT_LOAD_FINISHED) return;
    log()->info("Loaded page in window {}", w->label);
    if (w->loaded) return;
    w->loaded = true;
    auto pending = std::move(w->pending);
    for (auto& [script, on_error] : pending) w->shell->evaluate(*w, script, std::move(on_error));
  }

  void evaluate(Window& w, const std::string& script,
                std::function<void(const std::string&)> on_error) {
    auto* callback = new std::function<void(const std::string&)>(std::move(on_error));
    webkit_web_view_evaluate_javascript(
        w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(const std::string&)>> cb(
              static_cast<std::function<void(const std::string&)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr && *cb) {
            run_guarded("a script's answer", [&] { (*cb)(take_error(error)); });
          }
        },
        callback);
  }

  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  static void on_item(GtkMenuItem* item, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    if (shell->syncing || !shell->menu_handler) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zv-id"));
    if (id != nullptr) run_guarded("a menu event", [&] { shell->menu_handler(id); });
  }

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
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
          check_items[item.id] = GTK_CHECK_MENU_ITEM(widget);
          break;
        case MenuItem::Kind::kPlain:
          widget = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      if (item.kind == MenuItem::Kind::kCheck || item.kind == MenuItem::Kind::kPlain) {
        g_object_set_data_full(G_OBJECT(widget), "zv-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
    }
    gtk_widget_show_all(gtk_menu);
    return gtk_menu;
  }

  void set_menu(const Menu& menu) {
    tray_menu = menu;
    check_items.clear();
    app_indicator_set_menu(indicator, GTK_MENU(build_menu(menu)));
    mark_empty_submenus(menu);
  }

  // The bus export marks a submenu only by its children, so an empty one would read as a plain
  // item: its marker is set on the exported item itself, found at the same place in the tree.
  void mark_empty_submenus(const Menu& menu) {
    DbusmenuServer* server = nullptr;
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

  static void mark_empty_submenus(const Menu& menu, DbusmenuMenuitem* node) {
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

  bool make_indicator() {
    // A rebuilt indicator takes an id of its own: the one it replaces can stay exported on the
    // bus under its id's path until its last reference goes, and a second export there fails.
    std::string id = tray_name;
    if (indicators_made > 0) id += "_" + std::to_string(indicators_made);
    ++indicators_made;
    indicator = app_indicator_new(id.c_str(), tray_icon_name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return false;
    app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
    app_indicator_set_icon_full(indicator, tray_icon_name.c_str(), tray_tooltip.c_str());
    app_indicator_set_title(indicator, tray_tooltip.c_str());
    set_menu(tray_menu);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  static constexpr int kTrayRebuildLimit = 3;
  static constexpr guint kTrayConnectSeconds = 3;

  static gboolean check_tray(gpointer data) {
    auto* shell = static_cast<Impl*>(data);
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
    shell->tray_check = g_timeout_add_seconds(kTrayConnectSeconds, &check_tray, shell);
    return G_SOURCE_REMOVE;
  }

  static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
    auto* shell = static_cast<Impl*>(data);
    if (shell->tray_check != 0) g_source_remove(shell->tray_check);
    shell->tray_rebuilds = 0;
    shell->tray_check = g_timeout_add_seconds(kTrayConnectSeconds, &check_tray, shell);
  }

  struct WindowFlags {
    bool resizable, minimizable, maximizable;
  };

  ~Impl() {
    if (tray_check != 0) g_source_remove(tray_check);
    if (watcher_watch != 0) g_bus_unwatch_name(watcher_watch);
    if (bus) g_object_unref(bus);
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  for (auto& [label, w] : impl_->windows) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
  }
  if (impl_->icon) g_object_unref(impl_->icon);
}

std::expected<std::unique_ptr<GtkShell>, DesktopError> GtkShell::create(
    const GuiShellOptions& options) {
  const std::string& tray_name = options.tray_name;
  const std::filesystem::path& icon_folder = options.icon_folder;
  const bool webviews = options.webviews;
  const std::vector<PageScheme>& pages = options.pages;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  auto impl = std::make_unique<Impl>();
  impl->tray_name = tray_name;
  impl->icon_folder = icon_folder;
  impl->webviews = webviews;
  GError* bus_error = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
  if (!impl->bus) {
    log()->error("No session bus, so no tray icon and no notifications: {}", take_error(bus_error));
  }
  notify_init("zv-desktop");
  if (!webviews) return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));

  WebKitWebContext* context = webkit_web_context_get_default();
  // The pages are a local dashboard and two small pages: no page cache, and plain software
  // drawing, which keeps the web processes small.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  auto serve = [](WebKitURISchemeRequest* request, gpointer data) {
    auto* serve_page = reinterpret_cast<PageResponse (*)()>(data);
    PageResponse page = run_guarded("a page of the program", serve_page);
    gsize size = page.body.size();
    GInputStream* stream =
        g_memory_input_stream_new_from_data(g_memdup2(page.body.data(), size), size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  };
  for (const PageScheme& page : pages) {
    webkit_web_context_register_uri_scheme(context, page.scheme.c_str(), serve,
                                           reinterpret_cast<gpointer>(page.serve), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, page.scheme.c_str());
  }
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
  gtk_main();
  return impl_->exit_code;
}

void GtkShell::post(std::function<void()> task) {
  // Always queued, never run inline: a post made before the loop runs (or from the main thread)
  // waits for the loop like any other.
  auto* heap = new std::function<void()>(std::move(task));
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
  impl_->command_handler = std::move(handler);
}

void GtkShell::set_close_handler(std::function<bool(const std::string&)> handler) {
  impl_->close_handler = std::move(handler);
}

std::expected<void, DesktopError> GtkShell::create_window(const WindowDefinition& definition) {
  if (!impl_->webviews) return std::unexpected("this shell has no webviews");
  if (impl_->find(definition.label))
    return std::unexpected("a window " + definition.label + " exists");
  auto w = std::make_unique<Impl::Window>();
  w->shell = impl_.get();
  w->label = definition.label;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zv", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zv", G_CALLBACK(Impl::on_message),
                   w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zvpage",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zvpage",
                   G_CALLBACK(Impl::on_page_report), w.get());
  for (const std::string& source :
       {std::string(kPageReport), impl_->bridge_script(), definition.init_script}) {
    if (source.empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "web-context", webkit_web_context_get_default(), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w->window);
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_default_size(window, definition.width, definition.height);
  gtk_window_set_resizable(window, definition.resizable);
  if (!definition.minimizable && !definition.maximizable) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  }
  g_signal_connect_data(
      w->window, "realize", G_CALLBACK(Impl::on_realize),
      new Impl::WindowFlags{definition.resizable, definition.minimizable, definition.maximizable},
      [](gpointer data, GClosure*) { delete static_cast<Impl::WindowFlags*>(data); },
      G_CONNECT_AFTER);
  gtk_window_set_keep_above(window, definition.always_on_top);
  if (definition.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (impl_->icon) gtk_window_set_icon(window, impl_->icon);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(Impl::on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(Impl::on_destroy), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(Impl::on_load_changed), w.get());
  webkit_web_view_load_uri(w->view, definition.url.c_str());
  GtkWidget* widget = w->window;
  impl_->windows[definition.label] = std::move(w);
  if (definition.visible) gtk_widget_show(widget);
  return {};
}

bool GtkShell::has_window(const std::string& label) { return impl_->find(label) != nullptr; }

std::expected<void, DesktopError> GtkShell::show_window(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected("no window " + label);
  gtk_widget_show(w->window);
  return {};
}

std::expected<void, DesktopError> GtkShell::focus_window(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected("no window " + label);
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

std::expected<void, DesktopError> GtkShell::hide_window(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected("no window " + label);
  gtk_widget_hide(w->window);
  return {};
}

std::expected<void, DesktopError> GtkShell::close_window(const std::string& label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected("no window " + label);
  gtk_widget_destroy(w->window);  // erases it through its destroy handler
  return {};
}

void GtkShell::eval_script(const std::string& label, const std::string& script,
                           std::function<void(const std::string&)> on_error) {
  auto* w = impl_->find(label);
  if (!w) {
    if (on_error) on_error("no window " + label);
    return;
  }
  if (!w->loaded) {
    w->pending.emplace_back(script, std::move(on_error));
    return;
  }
  impl_->evaluate(*w, script, std::move(on_error));
}

std::expected<std::string, DesktopError> GtkShell::create_tray(const std::string& tooltip,
                                                               const RgbaImage& icon,
                                                               const Menu& menu) {
  if (impl_->indicator) return std::unexpected("the tray exists");
  std::vector<uint8_t>* pixels = new std::vector<uint8_t>(icon.rgba);
  impl_->icon = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }, pixels);
  for (auto& [label, w] : impl_->windows) gtk_window_set_icon(GTK_WINDOW(w->window), impl_->icon);
  std::error_code ec;
  std::filesystem::create_directories(impl_->icon_folder, ec);
  const std::string icon_name = impl_->tray_name + "-tray";
  std::string icon_path = (impl_->icon_folder / (icon_name + ".png")).string();
  GError* error = nullptr;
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
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  bool shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown) return std::unexpected(take_error(error));
  return {};
}

namespace {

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
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void GtkShell::message_dialog_and_wait(const std::string& title, const std::string& text,
                                       DialogKind kind) {
  GtkWidget* dialog = new_dialog(title, text, kind);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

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
      std::memcpy(&image.rgba[static_cast<size_t>(y) * image.width * 4], pixels + y * stride,
                  static_cast<size_t>(image.width) * 4);
    }
    out = std::move(image);
  }
  g_object_unref(loader);
  return out;
}

std::expected<void, DesktopError> GtkShell::open_path(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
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
  impl_->exit_code = code;
  gtk_main_quit();
}

void GtkShell::restart() {
  restart_ = true;
  gtk_main_quit();
}

}  // namespace zv::desktop
