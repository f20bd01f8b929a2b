// The one way a program ends on a fatal error. The record of it ("panic") holds the failing
// thread's name, the message, the place in the source that raised it (left out when it is not
// known: an exception that escapes in a build without debug information) and the symbolized stack
// of that thread. A program installs one hook, which puts the record into its log; from then on
// an exception that escapes every handler (std::terminate) ends the same way. Every end here has
// exit code 101, and no other code of the programs ends the process on its own.
#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace zv::platform {

// The calling thread's name, "<unnamed>" when it has none of its own.
std::string current_thread_name();

// Where a panic record goes once a program has a log; called once, on the failing thread, and the
// process ends when it returns.
using PanicHook = std::function<void(const std::string& record)>;

// What standard error shows of a fatal end besides the hook's record: nothing (the log's console
// output shows the record), or the message as a line of its own, for a program that tells its
// fatal errors there.
enum class FatalMessage { kRecordOnly, kOnStandardError };

// Installs `hook` for `panic`, `fatal_error` and exceptions that escape every handler.
void set_panic_hook(PanicHook hook, FatalMessage message = FatalMessage::kRecordOnly);

// A broken invariant: the record goes to the hook, or to standard error without one. Exit code
// 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

// A fatal error that the program words for the person: the record goes to the hook; without one,
// the message alone goes to standard error as a line of its own. Exit code 101.
[[noreturn]] void fatal_error(std::string_view message,
                              std::source_location where = std::source_location::current());

// Ends the process at once with `code` once standard output and standard error are flushed: no
// destructor and no handler of the program's end runs. For a bound on an orderly end that did not
// finish, and for the fatal ends above.
[[noreturn]] void exit_now(int code);

}  // namespace zv::platform
