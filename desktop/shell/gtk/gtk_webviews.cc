// The windows of the GTK shell, on WebKitGTK (gtk_windows.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <random>

#include "desktop/shell/callback_guard.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/gtk_windows.h"
#include "models/json.h"
#include "platform/log.h"

namespace zv::desktop {
namespace {

auto log() { return zv::platform::logger("zv_desktop_lib"); }

// A page's origin, "scheme://host[:port]"; empty when the address cannot be read.
std::string origin_of(const char* uri) {
  // Joins the parts that g_uri_parse finds and drops path, query and user name. A missing port is
  // reported as -1, so it is left out and no default port is filled in; code that compares origins
  // must expect the port just where the address states it.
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
  // random_device spans the full range of unsigned int, a multiple of 16, so the remainder favours
  // no digit. The result is 32 hex digits, which need no escaping in the script that carries them.
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

// What a page reports of itself, for the log: one line, of bounded length.
std::string page_text(const models::Json& message, const char* key) {
  const models::Json* v = message.find(key);
  // A missing key or a value that is not a string gives an empty text.
  std::string text = v && v->is_string() ? v->get<std::string>() : "";
  constexpr size_t kLimit = 500;
  // The limit counts bytes: a text of 600 bytes keeps its first 500 and gets the ellipsis.
  if (text.size() > kLimit) text = text.substr(0, kLimit) + "…";
  for (char& c : text) {
    // Line breaks and other control characters become spaces, so that a page cannot start a log
    // line of its own. The cast matters where char is signed: bytes of non-ASCII letters would be
    // negative there and be blanked too.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

// Run in every page of every window, before the page's own scripts: reports the page's uncaught
// errors and rejections, and what the dashboard says it shows once it shows it (the event
// "zorvek-shown", with the view and the names of its navigation).
constexpr char kPageReport[] = R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zvpage;
  if (!handler) return;
  function report(kind, text, more) {
    var message = {kind: kind, text: String(text)};
    for (var key in more) message[key] = more[key];
    try { handler.postMessage(message).catch(function () {}); } catch (e) {}
  }
  window.addEventListener("error", function (event) {
    var where = event.filename ? " (" + event.filename + ":" + event.lineno + ":" + event.colno + ")" : "";
    report("error", (event.error && event.error.stack ? String(event.error) : event.message) + where);
  });
  window.addEventListener("unhandledrejection", function (event) {
    report("error", "unhandled rejection: " + (event.reason && event.reason.message
        ? event.reason.name + ": " + event.reason.message : String(event.reason)));
  });
  window.addEventListener("zorvek-shown", function (event) {
    var shown = event.detail || {};
    var names = Array.isArray(shown.navigation) ? shown.navigation : [];
    report("navigation", names.join(", "), {view: String(shown.view)});
  }, {once: true});
})();)JS";

// Keeps one GTK window with one WebKit view for each label. The map owns the Window records, while
// signal handlers hold raw pointers to them, so a record may go only after its handlers are
// disconnected. Page scripts send commands through the bridge to handle_message, which asks
// command_handler and replies; on_page_report logs what the pages report. A window leaves the map
// through on_destroy, whether the user or close_window closed it.
class WebviewWindows final : public GtkWindows {
 public:
  // Held by unique_ptr in the map, so its address stays the same while signal handlers refer to
  // it.
  struct Window {
    WebviewWindows* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set when the first load finishes and not cleared by later page changes, so it means that the
    // queue has been run, not that the current page is ready.
    bool loaded = false;
    // Scripts asked for before the first page finished loading, run once it has.
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> pending;
  };

  // The program's own pages, served under their schemes to every webview of the process.
  explicit WebviewWindows(const std::vector<PageScheme>& pages) {
    // The default context is shared by the whole process. create_window gives the same context to
    // its views, which is how they come to know the schemes registered here.
    WebKitWebContext* context = webkit_web_context_get_default();
    // The pages are a local dashboard and two small pages: no page cache, and plain software
    // drawing, which keeps the web processes small.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The lambda captures nothing, so that it can serve as a C callback; the function that makes
    // the page travels as the user data.
    auto serve = [](WebKitURISchemeRequest* request, gpointer data) {
      auto* serve_page = reinterpret_cast<PageResponse (*)()>(data);
      PageResponse page = run_guarded("a page of the program", serve_page);
      gsize size = page.body.size();
      // The page is a local variable, while WebKit reads the stream after this function has
      // returned. The stream therefore gets a copy of the body and frees it itself.
      GInputStream* stream =
          g_memory_input_stream_new_from_data(g_memdup2(page.body.data(), size), size, g_free);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
      webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
      webkit_uri_scheme_request_finish_with_response(request, response);
      // The request holds its own references by now; these two calls give up the ones made here.
      g_object_unref(response);
      g_object_unref(stream);
    };
    for (const PageScheme& page : pages) {
      webkit_web_context_register_uri_scheme(context, page.scheme.c_str(), serve,
                                             reinterpret_cast<gpointer>(page.serve), nullptr);
      // WebKit then treats the scheme like HTTPS in its mixed-content checks.
      webkit_security_manager_register_uri_scheme_as_secure(security, page.scheme.c_str());
    }
  }

  ~WebviewWindows() override {
    // A window widget destroyed after this object would otherwise call on_destroy with a record
    // that the map has already freed.
    for (auto& [label, w] : windows) g_signal_handlers_disconnect_by_data(w->window, w.get());
  }

  void set_command_handler(
      std::function<std::optional<CommandAnswer>(const CommandCall&)> handler) override {
    command_handler = std::move(handler);
  }

  void set_close_handler(std::function<bool(const std::string&)> handler) override {
    close_handler = std::move(handler);
  }

  std::expected<void, DesktopError> create_window(const WindowDefinition& definition) override {
    // Labels are the keys of the map, so a duplicate is refused before anything is created.
    if (find(definition.label)) return std::unexpected("a window " + definition.label + " exists");
    auto w = std::make_unique<Window>();
    w->owner = this;
    w->label = definition.label;
    // The message handlers and scripts are put on the content manager before the view exists, so
    // they are ready for the very first page.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name becomes window.webkit.messageHandlers.zv in the page and the detail after "::" in
    // the signal below; the three must agree. The null world is the page's own, where the bridge
    // script runs.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zv", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zv", G_CALLBACK(on_message),
                     w.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zvpage",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zvpage",
                     G_CALLBACK(on_page_report), w.get());
    // The order counts: the reporter comes first so that it can catch errors of the two others,
    // and the bridge comes before the window's own script, which may already use window.zorvek.
    for (const std::string& source :
         {std::string(kPageReport), bridge_script(), definition.init_script}) {
      if (source.empty()) continue;
      // Scripts go into the top frame, not into embedded frames, so these do not get the bridge or
      // its token. The two null lists set no limit on addresses: a page the window moves to gets
      // the scripts as well, and the command handler can tell it by its origin.
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // The content manager can be given to a view just at construction, hence g_object_new with
    // properties.
    w->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                     "web-context", webkit_web_context_get_default(), nullptr));
    // The view keeps its own reference.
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
    // The dialog hint is for windows that lack both buttons; one that may be minimized or
    // maximized stays a normal window.
    if (!definition.minimizable && !definition.maximizable) {
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    // The flags are a separate heap copy owned by the handler, because the definition is the
    // caller's and the window may be realized much later. Running after GTK's own realize step
    // ensures that the GdkWindow exists.
    g_signal_connect_data(
        w->window, "realize", G_CALLBACK(on_realize),
        new WindowFlags{definition.resizable, definition.minimizable, definition.maximizable},
        [](gpointer data, GClosure*) { delete static_cast<WindowFlags*>(data); }, G_CONNECT_AFTER);
    gtk_window_set_keep_above(window, definition.always_on_top);
    if (definition.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A window made before the tray has no icon yet; set_icon reaches it later.
    if (icon) gtk_window_set_icon(window, icon);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
    webkit_web_view_load_uri(w->view, definition.url.c_str());
    // The widget is noted first because w is null after the move. The record itself keeps its
    // address, so the pointers given to the signals above stay valid.
    GtkWidget* widget = w->window;
    windows[definition.label] = std::move(w);
    if (definition.visible) gtk_widget_show(widget);
    return {};
  }

  bool has_window(const std::string& label) override { return find(label) != nullptr; }

  std::expected<void, DesktopError> show_window(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("no window " + label);
    gtk_widget_show(w->window);
    return {};
  }

  std::expected<void, DesktopError> focus_window(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("no window " + label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
  }

  std::expected<void, DesktopError> hide_window(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("no window " + label);
    gtk_widget_hide(w->window);
    return {};
  }

  std::expected<void, DesktopError> close_window(const std::string& label) override {
    auto* w = find(label);
    if (!w) return std::unexpected("no window " + label);
    // The record that w points to is freed during this call, so w must not be used after it.
    gtk_widget_destroy(w->window);  // erases it through its destroy handler
    return {};
  }

  void eval_script(const std::string& label, const std::string& script,
                   std::function<void(const std::string&)> on_error) override {
    auto* w = find(label);
    if (!w) {
      if (on_error) on_error("no window " + label);
      return;
    }
    if (!w->loaded) {
      // Queued scripts run in the order they were asked for. If the window is destroyed before its
      // first load finishes, the queue goes with it and on_error is not called.
      w->pending.emplace_back(script, std::move(on_error));
      return;
    }
    evaluate(*w, script, std::move(on_error));
  }

  void set_icon(GdkPixbuf* program_icon) override {
    // Kept for windows made later and applied to the ones already open. The pointer is borrowed,
    // so the shell releases the pixbuf after this object.
    icon = program_icon;
    for (auto& [label, w] : windows) gtk_window_set_icon(GTK_WINDOW(w->window), icon);
  }

  // Made once for each object and shared by all its windows. The bridge script carries it, and
  // handle_message turns down messages without it.
  std::string bridge_token = random_token();
  std::map<std::string, std::unique_ptr<Window>> windows;
  std::function<std::optional<CommandAnswer>(const CommandCall&)> command_handler;
  std::function<bool(const std::string&)> close_handler;
  GdkPixbuf* icon = nullptr;  // the shell's

  // Builds the script that gives a page window.zorvek.invoke(command, args). The token lives in
  // the function's closure and is not a property of the object, which is frozen and cannot be
  // reassigned. invoke returns the promise that handle_message settles with its reply; args left
  // out become an empty object.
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
    // The reply is sent before the report is read, so the page's promise settles even when the
    // report turns out to be unusable.
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    run_guarded("a page report", [&] {
      auto* w = static_cast<Window*>(data);
      char* text = jsc_value_to_json(value, 0);
      auto parsed = models::parse_json(text ? text : "");
      g_free(text);
      // Reports that are not objects, and kinds other than the two below, are dropped without a
      // log entry.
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

  // Checks a page's message, turns it into a CommandCall and sends one reply on each path. It
  // returns TRUE throughout, which tells WebKit that the message has been dealt with.
  static gboolean handle_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* w = static_cast<Window*>(data);
    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, gives a null text; it is parsed as an empty
    // one and ends in the rejection below.
    auto parsed = models::parse_json(text ? text : "");
    g_free(text);
    const models::Json message = parsed ? std::move(*parsed) : models::Json();
    auto reject = [&](const std::string& why) {
      webkit_script_message_reply_return_error_message(reply, why.c_str());
      return TRUE;
    };
    // The tests run from left to right and each relies on the ones before: keys are looked up in
    // objects alone, and a value is read as a string after its type is known. All failures get the
    // same answer, so the page does not learn which test it failed.
    if (!message.is_object() || !message.contains("token") || !message["token"].is_string() ||
        message["token"].get<std::string>() != w->owner->bridge_token ||
        !message.contains("command") || !message["command"].is_string()) {
      return reject("not allowed");
    }
    CommandCall call;
    call.command = message["command"].get<std::string>();
    // The arguments are passed on as JSON text; a message without them counts as "{}".
    call.args_json = message.contains("args") ? message["args"].dump() : "{}";
    call.window = w->label;
    // The origin is taken from the view's address, not from the message, so the page's script
    // cannot choose it.
    call.origin = origin_of(webkit_web_view_get_uri(w->view));
    std::optional<CommandAnswer> answer;
    if (w->owner->command_handler) answer = w->owner->command_handler(call);
    // Three outcomes: no answer means that the command is unknown, also when no handler is set; an
    // answer that is not ok rejects the promise with its value as the message; an ok one resolves
    // it.
    if (!answer) return reject("Command " + call.command + " not found");
    if (!answer->ok) return reject(answer->value);
    // The value of an ok answer must be JSON text, so a plain string needs its quotes: "done" in
    // quotes, not the bare word.
    JSCValue* result = jsc_value_new_from_json(jsc_value_get_context(value), answer->value.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // TRUE keeps the window open, so a close handler that returns true has dealt with the request,
    // for example by hiding the window. With FALSE, or without a handler, GTK destroys the window
    // and on_destroy follows.
    return run_guarded("a window's close request", [&] {
      return w->owner->close_handler && w->owner->close_handler(w->label) ? TRUE : FALSE;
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
    // With nothing to take away, the window keeps the hints GTK gave it.
    if (removed == 0) return;
    // With the ALL bit set, the other bits name what is taken away.
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | removed));
    // The decorations follow the same rule as the functions. For a resizable window without the
    // two buttons the bits are ALL, MINIMIZE and MAXIMIZE, which means everything but those two.
    unsigned decorations = 0;
    if (!flags->minimizable) decorations |= GDK_DECOR_MINIMIZE;
    if (!flags->maximizable) decorations |= GDK_DECOR_MAXIMIZE;
    if (!flags->resizable) decorations |= GDK_DECOR_RESIZEH;
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_ALL | decorations));
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // WebKit may hold the view or its content manager a little longer than the window lives, so
    // their handlers are removed before the record they point to is freed.
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
    // Frees w, so it has to be the last step.
    w->owner->windows.erase(w->label);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // WebKit sends this event after a failed load too, so queued scripts do not wait forever for a
    // page that cannot be fetched.
    if (event != WEBKIT_LOAD_FINISHED) return;
    log()->info("Loaded page in window {}", w->label);
    if (w->loaded) return;
    // Set before the queue is run, so that a script asked for from now on goes straight to
    // evaluate and not into a queue that is not run again.
    w->loaded = true;
    auto pending = std::move(w->pending);
    for (auto& [script, on_error] : pending) w->owner->evaluate(*w, script, std::move(on_error));
  }

  // Starts the script and returns; the outcome arrives later on the main loop. Results are thrown
  // away and just failures are passed on. The completion callback uses the view and its own heap
  // data but not the Window, which may be gone by then.
  void evaluate(Window& w, const std::string& script,
                std::function<void(const std::string&)> on_error) {
    auto* callback = new std::function<void(const std::string&)>(std::move(on_error));
    webkit_web_view_evaluate_javascript(
        w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes over the heap function, so it is deleted on every way out of the callback.
          std::unique_ptr<std::function<void(const std::string&)>> cb(
              static_cast<std::function<void(const std::string&)>*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          if (error != nullptr && *cb) {
            // take_error copies the message and frees the error, so the handler gets a plain
            // string.
            run_guarded("a script's answer", [&] { (*cb)(take_error(error)); });
          }
        },
        callback);
  }

  // Returns a borrowed pointer, null for an unknown label, which is valid until that window is
  // destroyed.
  Window* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  // create_window fills this by position, so the order of the fields must match the values given
  // there.
  struct WindowFlags {
    bool resizable, minimizable, maximizable;
  };
};

}  // namespace

// Has the form of MakeGtkWindows, so the shell can make the windows through a pointer and needs no
// WebKit type itself.
std::unique_ptr<GtkWindows> make_webview_windows(const std::vector<PageScheme>& pages) {
  return std::make_unique<WebviewWindows>(pages);
}

std::expected<std::unique_ptr<GtkShell>, DesktopError> GtkShell::create(
    const GuiShellOptions& options) {
  // A shell without webviews passes null, which the other create accepts as long as
  // options.webviews is false.
  return create(options, options.webviews ? &make_webview_windows : nullptr);
}

}  // namespace zv::desktop
