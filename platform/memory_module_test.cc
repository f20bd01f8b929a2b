/*
 * Gives the loader input it must refuse: 4096 bytes of 'x', which fail in dlopen, and an empty
 * span, turned away before a file is made.
 */
#include "platform/memory_module.h"

#include <gtest/gtest.h>

#include <vector>

namespace zv::platform {
namespace {

TEST(MemoryModule, BytesThatAreNoSharedObjectAreRefusedWithTheName) {
  std::vector<unsigned char> junk(4096, 'x');
  auto loaded = load_module_from_memory("zv-junk", junk);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().text().find("cannot load the module zv-junk"), std::string::npos);
  EXPECT_FALSE(load_module_from_memory("zv-empty", {}));
}

}  // namespace
}  // namespace zv::platform
