/*
 * Shows desktop notifications through libnotify, loaded at the first call instead of being linked,
 * so a system without it gets an error from the call. A call passes through three stages: load the
 * library and resolve its functions, initialise it and ask the server about markup, then build and
 * show the notification. The first two are kept in globals once they succeed, and a failed stage
 * is tried again by the next call. One mutex is held throughout and guards those globals.
 */
#include "platform/desktop_notification.h"

#include <dlfcn.h>
#include <libnotify/notify.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace zv::platform {
namespace {

constexpr const char* kLibrary = "libnotify.so.4";

// The calls used, resolved from the loaded library (GLib's through its dependencies). The types
// come from the library's own declarations, so a mismatch does not compile.
struct NotifyApi {
  // Naming a function inside decltype does not use it, so these members take the exact signatures
  // without needing the library at link time.
  decltype(&::notify_init) init = nullptr;
  decltype(&::notify_get_server_caps) get_server_caps = nullptr;
  decltype(&::notify_notification_new) notification_new = nullptr;
  decltype(&::notify_notification_set_app_name) set_app_name = nullptr;
  decltype(&::notify_notification_set_timeout) set_timeout = nullptr;
  decltype(&::notify_notification_show) show = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_free) free = nullptr;
  decltype(&::g_markup_escape_text) markup_escape_text = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(library, name));
  // Only the first missing name is kept, for the error message.
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

std::expected<NotifyApi, std::string> load_api() {
  // Kept loaded for the rest of the run: GLib cannot be unloaded safely.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    // Read straight after the failure, as dlerror reports the latest loading error and then clears
    // it.
    const char* why = dlerror();
    return std::unexpected(std::string("the notification library could not be loaded: ") +
                           (why != nullptr ? why : kLibrary));
  }
  NotifyApi api;
  std::string missing;
  // The results are not checked one by one: any failure leaves a name in missing, which is tested
  // once after the last look-up. A table with a null entry therefore never leaves this function.
  resolve(library, "notify_init", api.init, missing);
  resolve(library, "notify_get_server_caps", api.get_server_caps, missing);
  resolve(library, "notify_notification_new", api.notification_new, missing);
  resolve(library, "notify_notification_set_app_name", api.set_app_name, missing);
  resolve(library, "notify_notification_set_timeout", api.set_timeout, missing);
  resolve(library, "notify_notification_show", api.show, missing);
  resolve(library, "g_list_free_full", api.list_free_full, missing);
  resolve(library, "g_free", api.free, missing);
  resolve(library, "g_markup_escape_text", api.markup_escape_text, missing);
  resolve(library, "g_object_unref", api.object_unref, missing);
  resolve(library, "g_error_free", api.error_free, missing);
  if (!missing.empty()) {
    return std::unexpected(std::string("the notification library lacks ") + missing);
  }
  return api;
}

std::mutex g_mutex;
std::optional<NotifyApi> g_api;  // set once the library is loaded
bool g_initialised = false;
// Meaningful only once g_initialised is true; until then false merely means not asked yet.
bool g_markup = false;

bool server_reads_markup(const NotifyApi& api) {
  GList* caps = api.get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    const char* cap = static_cast<const char*>(c->data);
    if (cap != nullptr && std::strcmp(cap, "body-markup") == 0) markup = true;
  }
  // The list and its strings belong to the caller, so both are freed, with GLib's own function.
  api.list_free_full(caps, api.free);
  return markup;
}

}  // namespace

std::expected<void, PlatformError> show_desktop_notification(const std::string& summary,
                                                           const std::string& body,
                                                           const std::string& app_name,
                                                           int timeout_ms) {
  std::lock_guard lock(g_mutex);
  if (!g_api) {
    auto api = load_api();
    if (!api) return std::unexpected(api.error());
    // Stored only when complete, so a failed load leaves g_api empty and the library is looked for
    // again next time.
    g_api = *api;
  }
  const NotifyApi& api = *g_api;
  // Separate from loading: if init fails, the next call keeps the resolved functions and repeats
  // only this stage.
  if (!g_initialised) {
    if (!api.init(app_name.c_str())) {
      return std::unexpected(std::string("the notification service could not be initialised"));
    }
    g_initialised = true;
    g_markup = server_reads_markup(api);
  }
  std::string shown = body;
  if (g_markup) {
    // The escaped text is a new GLib allocation, copied into shown and then released. Without
    // markup support the body goes out unescaped, as the server would otherwise display the
    // escapes literally.
    gchar* escaped = api.markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown = escaped;
    api.free(escaped);
  }
  NotifyNotification* n = api.notification_new(summary.c_str(), shown.c_str(), nullptr);
  api.set_app_name(n, app_name.c_str());
  api.set_timeout(n, timeout_ms);
  GError* error = nullptr;
  gboolean ok = api.show(n, &error);
  // Released before the result is examined, so the success and failure paths share this one
  // release; error is separate and still readable.
  api.object_unref(n);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "the notification was not shown";
    if (error != nullptr) api.error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace zv::platform
