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

TEST(Log, LevelFunctionChoosesPerTarget) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%v");
  set_log_sinks({sink});
  set_log_level_function([](const std::string& target) {
    return target == "zv_test::loud" ? spdlog::level::debug : spdlog::level::err;
  });
  logger("zv_test::loud")->debug("a");
  logger("zv_test::quiet")->warn("b");
  logger("zv_test::quiet")->error("c");
  EXPECT_EQ(out.str(), "a\nc\n");
  set_log_level(spdlog::level::info);
}

}  // namespace
}  // namespace zv::platform
