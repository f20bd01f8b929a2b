/*
 * Copies a shared object's bytes into an anonymous memory file and has the dynamic loader open it
 * through its /proc/self/fd path, since dlopen takes a path and not a buffer. The handle it
 * returns is what module_symbol looks names up in. The descriptor is closed on success and failure
 * alike.
 */
#include "platform/memory_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zv::platform {
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

std::expected<void*, PlatformError> load_module_from_memory(const std::string& name,
                                                           std::span<const unsigned char> bytes) {
  if (bytes.empty()) return std::unexpected("the module " + name + " is empty");
  int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return std::unexpected("cannot hold the module " + name + ": " + errno_text(errno));
  size_t written = 0;
  // write may take only part of the bytes, so each round goes on from the count so far. A return
  // of 0 sets no errno and is reported as EIO.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected("cannot hold the module " + name + ": " + errno_text(e));
    }
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Fetched right after the failed dlopen, since a later dl call could replace the text.
  const char* why = module == nullptr ? ::dlerror() : nullptr;
  ::close(fd);  // the mapping keeps what it needs
  if (module == nullptr) {
    return std::unexpected("cannot load the module " + name + ": " +
                           (why != nullptr ? why : "unknown error"));
  }
  return module;
}

void* module_symbol(void* module, const char* symbol) { return ::dlsym(module, symbol); }

}  // namespace zv::platform
