// The entry of zv-sync: command line, profile, logging, sync folder, server port and key, the one
// client (which holds the single-instance lock), then the subcommand. Exit codes: 0 success, 1 a
// run failure ("Error: " and the failure on standard error), 2 a command-line error, 101 an
// invalid profile name.
#pragma once
#include <string_view>

#include "sync/engine_seam.h"

namespace zv::sync {

std::string bracket_ipv6_host(std::string_view host);

int run_zv_sync(int argc, char** argv, const SyncEngine& engine);

}  // namespace zv::sync
