// The process's memory as the system sees it.
#pragma once

namespace zv::platform {

// Hands the pages the allocator holds free back to the system, so that the resident size falls
// again after a large passing use. Costs about a pass over the allocator's free lists.
void release_free_memory();

}  // namespace zv::platform
