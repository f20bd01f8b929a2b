// The entry of zv-sync: command line, profile, logging, sync folder, server port and key, the one
// client (which holds the single-instance lock), then the subcommand. Exit codes: 0 success, 1 a
// run failure ("Error: " and the failure on standard error), 2 a command-line error, 101 an
// invalid profile name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "sync/program/engine_seam.h"

namespace zv::sync {

std::string bracket_ipv6_host(std::string_view host);
// The run failure of a second zv-sync for the same server: who holds the lock and what to do.
std::string already_running_text(std::string_view host, std::uint16_t port,
                                 std::string_view report);

int run_zv_sync(int argc, char** argv, const SyncEngine& engine);

}  // namespace zv::sync
