#include "platform/panic.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

namespace zv::platform {

namespace {

std::mutex hook_mutex;
PanicHook installed_hook;
FatalMessage installed_message = FatalMessage::kRecordOnly;

void ignore_error(void*, const char*, int) {}

backtrace_state* state() {
  // One state for the process: libbacktrace keeps what it read of the executable's debug
  // information there and never frees it.
  static backtrace_state* shared = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
  return shared;
}

std::string demangled(const char* name) {
  if (name == nullptr) return "<unknown>";
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                               std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

struct Frames {
  std::string text;
  int count = 0;
  // The first frame in the program's own sources (not the system's headers or the C library's):
  // where the program failed. Empty when no frame of the program's own carries its source place
  // (a build without debug information).
  std::string file;
  unsigned line = 0;
};

// The start of the loaded file (the program, or a library) that holds the code at `pc`.
const void* object_of(uintptr_t pc) {
  Dl_info info;
  if (::dladdr(reinterpret_cast<const void*>(pc), &info) == 0) return nullptr;
  return info.dli_fbase;
}

// True when the code at `pc` is the program's own: it lies in the file that carries this code.
// The places that libraries' debug information gives (the C library's thread start, say) are
// never where the program failed.
bool in_this_program(uintptr_t pc) {
  static const void* const self = object_of(reinterpret_cast<uintptr_t>(&object_of));
  return self != nullptr && object_of(pc) == self;
}

void symbol_found(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
  *static_cast<std::string*>(data) = demangled(symbol);
}

int frame_found(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  auto* frames = static_cast<Frames*>(data);
  if (pc == static_cast<uintptr_t>(-1)) return 0;
  std::string name;
  if (function != nullptr) {
    name = demangled(function);
  } else {
    backtrace_syminfo(state(), pc, symbol_found, ignore_error, &name);
    if (name.empty()) name = "<unknown>";
  }
  frames->text += "  " + std::to_string(frames->count++) + ": " + name + "\n";
  if (file != nullptr) {
    frames->text += "             at " + std::string(file) + ":" + std::to_string(line) + "\n";
    // The system's headers inlined into the program, and the C library's start code linked into
    // it, are not the program's own sources either.
    const std::string_view path(file);
    if (frames->file.empty() && !path.starts_with("/usr/") && !path.starts_with("../sysdeps/") &&
        !path.starts_with("../csu/") && in_this_program(pc)) {
      frames->file = file;
      frames->line = static_cast<unsigned>(line);
    }
  }
  return 0;
}

Frames collect_frames(int skip) {
  Frames frames;
  if (backtrace_state* s = state()) backtrace_full(s, skip + 1, frame_found, ignore_error, &frames);
  return frames;
}

void write_line(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

// What standard error shows of a fatal end when no hook is installed.
enum class Unhooked { kRecord, kMessage };

[[noreturn]] void report_and_exit(std::string_view message, const std::string& record,
                                  Unhooked unhooked) {
  PanicHook hook;
  FatalMessage also = FatalMessage::kRecordOnly;
  {
    std::lock_guard lock(hook_mutex);
    hook = installed_hook;
    also = installed_message;
  }
  if (!hook) {
    write_line(unhooked == Unhooked::kMessage ? message : std::string_view(record));
  } else {
    if (also == FatalMessage::kOnStandardError) write_line(message);
    hook(record);
  }
  exit_now(101);
}

std::string record_text(std::string_view message, std::string_view file, unsigned line,
                        const std::string& stack) {
  std::string text =
      "thread '" + current_thread_name() + "' panicked at '" + std::string(message) + "'";
  if (!file.empty()) text += ": " + std::string(file) + ":" + std::to_string(line);
  return text + "\n" + stack;
}

[[noreturn]] void on_terminate() {
  std::string message = "Box<Any>";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  Frames frames = collect_frames(1);
  report_and_exit(message, record_text(message, frames.file, frames.line, frames.text),
                  Unhooked::kRecord);
}

}  // namespace

std::string current_thread_name() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "<unnamed>";
  }
  // The main thread carries the program's name; it is known as "main".
  if (::gettid() == ::getpid()) return "main";
  return name;
}

void set_panic_hook(PanicHook hook, FatalMessage message) {
  {
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(hook);
    installed_message = message;
  }
  state();
  std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
  report_and_exit(message,
                  record_text(message, where.file_name(), where.line(), collect_frames(1).text),
                  Unhooked::kRecord);
}

void fatal_error(std::string_view message, std::source_location where) {
  report_and_exit(message,
                  record_text(message, where.file_name(), where.line(), collect_frames(1).text),
                  Unhooked::kMessage);
}

void exit_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace zv::platform
