/*
 * Holds two process-wide values in set-once cells, created on first use, which the functions below
 * fill, read or wait on.
 */
#include "desktop/shell/app_handle.h"

#include "platform/panic.h"
#include "platform/set_once.h"

namespace zv::desktop {
namespace {

zv::platform::SetOnce<Shell*>& handle_cell() {
  static zv::platform::SetOnce<Shell*> cell;
  return cell;
}

zv::platform::SetOnce<std::string>& tray_cell() {
  static zv::platform::SetOnce<std::string> cell;
  return cell;
}

}  // namespace

void set_app_handle(Shell* shell) {
  // Null is ignored and leaves the cell empty, so a published handle can be dereferenced without a
  // further check.
  if (shell != nullptr) (void)handle_cell().set(shell);
}

Shell& app_handle() {
  // The cell returns a pointer to the stored pointer, hence the double dereference below.
  Shell* const* handle = handle_cell().get();
  if (handle == nullptr) zv::platform::fatal_error("HANDLE not initialized");
  return **handle;
}

bool has_app_handle() { return handle_cell().get() != nullptr; }

void set_tray_id(std::string id) {
  if (!tray_cell().set(std::move(id))) zv::platform::fatal_error("failed to set TRAY_ID");
}

const std::string& wait_for_tray_id() { return tray_cell().wait(); }

}  // namespace zv::desktop
