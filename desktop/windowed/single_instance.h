// One windowed zv-desktop per profile, and the first run. A second launch is kept from running
// (the instance lock); the running instance's callback writes the profile's signal file into the
// data folder, and the watcher thread, seeing it written, deletes it and brings the main window
// forward. On the first run a welcome notification is shown with the main window.
#pragma once

#include <filesystem>
#include <string>

namespace zv::desktop {

// "single_instance.lock" for the default profile, else "single_instance-<profile>.lock".
std::string lock_file_name(const std::string& profile);

// The instance lock and the socket a second launch reaches the running one through, per profile,
// under the local application-data folder.
std::filesystem::path instance_lock_path(const std::string& profile);
std::filesystem::path instance_socket_path(const std::string& profile);

// Runs in the running instance when a second launch asked: writes the signal file.
void single_instance_callback(const std::string& lock_name);

// Starts the watcher of the signal file (a detached thread, for the life of the process).
void spawn_lock_file_watcher(const std::string& profile);

// When this is the first run: the welcome notification and the main window.
void spawn_first_run_thread();

}  // namespace zv::desktop
