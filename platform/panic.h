// The record of a fatal error ("panic"): the failing thread's name, the message, the place in the
// source that raised it (left out when it is not known: an exception that escapes in a build
// without debug information) and the symbolized stack of that thread, as one text that a program
// puts into its log. A program installs one hook; from then on an exception that escapes every
// handler (std::terminate) becomes such a record too, and the process ends with exit code 101.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace zv::platform {

// The calling thread's name, "<unnamed>" when it has none of its own.
std::string current_thread_name();

// Where a panic record goes; called once per panic, then the process ends.
using PanicHook = std::function<void(const std::string& record)>;

// Installs `hook` for `panic` and for exceptions that escape every handler.
void set_panic_hook(PanicHook hook);

// Hands the panic record to the hook (standard error without one) and ends the process with exit
// code 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace zv::platform
