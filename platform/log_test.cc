#include "platform/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

namespace zv::platform {
namespace {

TEST(Log, LoggersShareTheInstalledSinksAndLevel) {
  auto before = logger("zv_test::before");
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("[%n] %v");
  set_log_sinks({sink});
  set_log_level(spdlog::level::warn);
  before->warn("one");
  logger("zv_test::after")->info("hidden");
  logger("zv_test::after")->error("two");
  EXPECT_EQ(out.str(), "[zv_test::before] one\n[zv_test::after] two\n");
  EXPECT_EQ(logger("zv_test::before"), before);
}

}  // namespace
}  // namespace zv::platform
