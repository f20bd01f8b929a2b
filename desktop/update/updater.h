// The updater: reads the release manifest from the update endpoint, and downloads, verifies and
// installs the package of a newer release. Only HTTPS is spoken (for redirects too) with the
// peer's certificate and host name checked; a package is installed only once its minisign
// signature holds with the configured public key, and only for a version newer than the running
// one. On Linux the package is the program file itself: it replaces the running program by one
// rename in the program's folder, where that folder is writable; elsewhere updates are left to the
// system's package manager.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/config/desktop_error.h"

namespace zv::desktop {

struct UpdateOptions {
  std::vector<std::string> endpoints;  // the release manifest's HTTPS URLs, tried in order
  std::string pubkey;                  // base64 minisign public-key file
  std::string current_version;
  std::filesystem::path install_target;  // the program file an update replaces
  std::string ca_file;                   // certificates to trust instead of the system's (tests)
};

struct Update {
  std::string version;  // without a leading "v"
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // base64 minisign signature file
};

// Orders two versions (major.minor.patch with an optional pre-release, which sorts below the
// release); nothing when either is not such a version.
std::optional<int> compare_versions(const std::string& a, const std::string& b);

// The manifest's update when it names a newer version for this platform; nothing when the running
// version is current; else the reason.
std::expected<std::optional<Update>, DesktopError> check_for_update(const UpdateOptions& settings);

// Reads a manifest's text (tests, and check_for_update).
std::expected<std::optional<Update>, DesktopError> update_from_manifest(
    const std::string& manifest, const std::string& current_version);

using ChunkCallback = std::function<void(uint64_t length, std::optional<uint64_t> total)>;

// Downloads the package (`on_chunk` per received piece, `on_finish` once it is all there),
// verifies its signature, and installs it. Nothing on disk changes unless the signature holds.
std::expected<void, DesktopError> download_and_install(const UpdateOptions& settings,
                                                       const Update& update,
                                                       const ChunkCallback& on_chunk,
                                                       const std::function<void()>& on_finish);

// The platform key of the manifest's "platforms" table for this build ("linux-x86_64").
std::string update_platform_key();

}  // namespace zv::desktop
