/*
 * Turns a lock name into a held file lock, or into an error that tells a running holder from a
 * system failure. acquire() finds and creates the folder, refuses names that would leave it, then
 * tries the lock once without waiting. The object it returns owns the open file, and destroying
 * that object gives the lock up. client_lock_name() builds names in which the spellings of
 * localhost share one lock.
 */
#include "client/single_instance.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "platform/ascii_case.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/text.h"

namespace zv::client {
namespace {

constexpr const char* kLogTarget = "zv_client_core::single_instance";

}  // namespace

std::string SingleInstanceError::text() const {
  switch (kind) {
    case Kind::kAlreadyRunning:
      return "Another instance is already running";
    case Kind::kIo:
      return fmt::format("IO error: {}", io.message());
    case Kind::kLockDirCreation:
      return "Failed to create lock directory";
  }
  // Reached only by a value outside the enumeration. With no default case, the compiler can warn
  // when a new Kind has no text here.
  return {};
}

std::string SingleInstanceError::debug_text() const {
  switch (kind) {
    case Kind::kAlreadyRunning:
      return "AlreadyRunning";
    case Kind::kIo:
      return fmt::format("Io(code: {}, message: {})", io.value(),
                         platform::debug_quote(io.message()));
    case Kind::kLockDirCreation:
      return "LockDirCreation";
  }
  return {};
}

std::string client_lock_name(std::string_view name, std::string_view host, uint16_t port) {
  bool localhost = platform::ascii_iequals(host, "localhost");
  return fmt::format("{}-at-{}-on-{}", name, localhost ? std::string_view("127.0.0.1") : host,
                     port);
}

std::optional<std::filesystem::path> client_lock_dir() {
  auto base = platform::cache_base_dir();
  if (!base) return std::nullopt;
  return *base / "zorvek" / "client_locks";
}

SingleInstance::SingleInstance(platform::FileLock file, std::filesystem::path path)
    : file_(std::move(file)),
      locked_(std::make_shared<std::atomic<bool>>(true)),
      path_(std::move(path)) {}

// A moved-from object has a null locked_ and skips all this, so a move releases nothing. The file
// closes before the flag changes, so locked() does not turn false while the lock is still held.
SingleInstance::~SingleInstance() {
  if (locked_ && locked_->load()) {
    file_.reset();  // closing the file releases the lock
    locked_->exchange(false);
  }
}

std::expected<SingleInstance, SingleInstanceError> SingleInstance::acquire(
    std::string_view lock_name) {
  auto folder = client_lock_dir();
  if (!folder) {
    return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::kLockDirCreation, {}});
  }
  std::error_code ec;
  // The return value is also false when the folder already exists, so only the error code and the
  // check that follows decide.
  std::filesystem::create_directories(*folder, ec);
  if (ec || !std::filesystem::is_directory(*folder, ec)) {
    return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::kLockDirCreation, {}});
  }
  // The name must stay one file inside the lock folder.
  if (lock_name.empty() || lock_name == "." || lock_name == ".." ||
      lock_name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    // The search set is given its length of 2, because a plain literal would end at the NUL and
    // leave only the slash to look for.
    return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::kIo,
                                               std::make_error_code(std::errc::invalid_argument)});
  }
  std::filesystem::path path = *folder / std::filesystem::path(std::string(lock_name));
  auto log = platform::logger(kLogTarget);
  log->debug("SingleInstance lockfile: {}", platform::debug_quote(path.string()));
  auto lock = platform::try_lock_file(path);
  if (!lock) {
    // This error means that someone else holds the lock. Any other, such as missing permission, is
    // passed on as kIo, so it is not mistaken for a running client.
    if (lock.error() == std::errc::resource_unavailable_try_again) {
      log->error("Another instance is already running");
      return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::kAlreadyRunning, {}});
    }
    return std::unexpected(SingleInstanceError{SingleInstanceError::Kind::kIo, lock.error()});
  }
  return SingleInstance(std::move(*lock), std::move(path));
}

}  // namespace zv::client
