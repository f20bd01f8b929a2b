// How far a transfer is, as zv-sync shows it on the terminal while it copies.
#pragma once

#include <cstdint>

namespace zv::sync {

// Writes "(N/…)" and a carriage return to standard output, N being the events copied so far, so
// that the next one writes over it.
void show_transfer_progress(std::uint64_t copied);

}  // namespace zv::sync
