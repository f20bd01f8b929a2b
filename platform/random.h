// Random bytes from the system's generator, fit for identifiers that must not repeat.
#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

namespace zv::platform {

// Fills `size` bytes at `out`; waits only until the generator has been seeded after boot.
std::expected<void, std::error_code> random_bytes(void* out, std::size_t size);

}  // namespace zv::platform
