/*
 * Captures standard output to check that three successive totals share one line, each ending in a
 * carriage return and none in a newline.
 */
#include "sync/program/progress.h"

#include <gtest/gtest.h>

namespace zv::sync {
namespace {

TEST(TransferProgress, EachTotalWritesOverTheLastOnOneLine) {
  ::testing::internal::CaptureStdout();
  for (std::uint64_t copied : {2002, 7001, 12000}) show_transfer_progress(copied);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "(2002/\u2026)\r(7001/\u2026)\r(12000/\u2026)\r");
}

}  // namespace
}  // namespace zv::sync
