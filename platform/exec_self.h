// The running program's own file and command line, and starting that file again in this process.
//
// remember_program() keeps both as they were at start: an update replaces the program file by a
// rename, after which /proc/self/exe names the replaced image ("<path> (deleted)") and no longer
// the file that now stands at the program's path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zv::platform {

// Call first in main, before anything can replace the program file.
void remember_program(int argc, char** argv);

// The program's file as it was at start (symbolic links resolved); read now when
// remember_program was not called; nothing when the system cannot tell.
std::optional<std::filesystem::path> program_file();

// Replaces the process with the file now at program_file()'s path, started with the remembered
// command line; every descriptor of this process is closed on the way. Returns only when that
// failed, with the reason.
std::string exec_program_again();

}  // namespace zv::platform
