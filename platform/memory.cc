/*
 * Has glibc return free heap memory, keeping no padding (0).
 */
#include "platform/memory.h"

#include <malloc.h>

namespace zv::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace zv::platform
