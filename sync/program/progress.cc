/*
 * Prints the running count and flushes at once, since no newline follows.
 */
#include "sync/program/progress.h"

#include <cstdio>

namespace zv::sync {

void show_transfer_progress(std::uint64_t copied) {
  std::printf("(%llu/\u2026)\r", static_cast<unsigned long long>(copied));
  std::fflush(stdout);
}

}  // namespace zv::sync
