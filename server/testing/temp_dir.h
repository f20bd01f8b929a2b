// The test-support library's temporary folder and file helpers, by the names the route tests use.
#pragma once

#include <fstream>

#include "testing/temp_dir.h"

namespace zv::server::testing {

using zv::testing::read_file;
using zv::testing::TempDir;
using zv::testing::write_file;

}  // namespace zv::server::testing
