// The update-progress window: a small webview on the "zv-update" page, driven by one guarded
// JavaScript statement per change (window.__zvUpdate.*), with a queue stub as its initialization
// script so that calls made before the page has loaded are replayed in order. None of these
// operations fails its caller: a failure is a warning in the log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/shell/shell.h"

namespace zv::desktop {

inline constexpr char kUpdateWindow[] = "update-progress";
// The scheme of the page, served by the program itself.
inline constexpr char kUpdateScheme[] = "zv-update";

// The page served by the "zv-update" scheme.
const std::string& update_progress_page();
// The window's definition and its queue stub.
WindowDefinition update_progress_window_definition();

// Shows the window (creating it when needed) with the version; false when there is none.
bool open_update_progress_window(Shell& shell, const std::string& version);
void set_update_version(Shell& shell, const std::string& version);
void set_update_progress(Shell& shell, double percent, uint64_t downloaded,
                         std::optional<uint64_t> total);
void set_update_status(Shell& shell, const std::string& message);
void set_update_installing(Shell& shell);
void set_update_ready(Shell& shell);
void set_update_error(Shell& shell, const std::string& message);
void close_update_progress_window(Shell& shell);

// The shortest decimal text that reads back as the same double ("100", "42.5").
std::string shortest_decimal(double value);

}  // namespace zv::desktop
