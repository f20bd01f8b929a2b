/*
 * Sends a desktop notification through libnotify's own functions. The first call to initialise the
 * library also asks the server whether it reads body markup, and later calls reuse both results.
 * One mutex is held for the whole call, so it guards the two flags and lets one notification
 * through at a time.
 */
#include "notify/toast.h"

#include <libnotify/notify.h>

#include <mutex>

namespace zv::notify {
namespace {

std::mutex g_mutex;
bool g_initialised = false;
bool g_markup = false;

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

std::expected<void, NotifyError> show_toast(const std::string& summary, const std::string& body,
                                            const std::string& app_name, int timeout_ms) {
  std::lock_guard lock(g_mutex);
  // A failed notify_init leaves the flag false, so the next call tries again. The markup answer is
  // taken once and not refreshed if the server changes.
  if (!g_initialised) {
    if (!notify_init(app_name.c_str())) {
      return std::unexpected(std::string("the notification service could not be initialised"));
    }
    g_initialised = true;
    g_markup = server_reads_markup();
  }
  std::string shown = body;
  if (g_markup) {
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    shown = escaped;
    g_free(escaped);
  }
  NotifyNotification* n = notify_notification_new(summary.c_str(), shown.c_str(), nullptr);
  notify_notification_set_app_name(n, app_name.c_str());
  notify_notification_set_timeout(n, timeout_ms);
  GError* error = nullptr;
  gboolean ok = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!ok) {
    std::string text = error != nullptr ? error->message : "the notification was not shown";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

}  // namespace zv::notify
