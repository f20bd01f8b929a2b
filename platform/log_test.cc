#include "platform/log.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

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

// A sink that counts the lines it is given.
class CountingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg&) override { ++lines_; }
  void flush_() override {}

 private:
  int lines_ = 0;
};

// Sinks are replaced while another thread logs: nothing crashes and every line reaches exactly one
// of the sinks installed meanwhile.
TEST(Log, SinksCanBeReplacedWhileAnotherThreadLogs) {
  set_log_level(spdlog::level::info);
  std::vector<std::shared_ptr<CountingSink>> used{std::make_shared<CountingSink>()};
  set_log_sinks({used.back()});
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    auto l = logger("zv_test::busy");
    while (!stop) {
      l->info("line");
      ++written;
    }
  });
  while (written == 0) std::this_thread::yield();
  for (int i = 0; i < 2000; ++i) {
    used.push_back(std::make_shared<CountingSink>());
    set_log_sinks({used.back()});
  }
  stop = true;
  writer.join();
  set_log_sinks({});
  int counted = 0;
  for (auto& sink : used) counted += sink->lines();
  EXPECT_EQ(counted, written.load());
}

// A fatal end reaches the log as one error record of the target "panic"; standard error shows its
// message as well when the program tells its fatal errors there.
void fail_with_log(FatalMessage message) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("%l [%n] %v");
  set_log_sinks({sink});
  log_panics(message);
  fatal_error("the disk is gone");
}

TEST(LogDeathTest, AFatalEndIsAnErrorRecordOfThePanicTarget) {
  EXPECT_EXIT(fail_with_log(FatalMessage::kRecordOnly), ::testing::ExitedWithCode(101),
              "^error \\[panic\\] thread 'main' panicked at 'the disk is gone'");
  EXPECT_EXIT(fail_with_log(FatalMessage::kOnStandardError), ::testing::ExitedWithCode(101),
              "^the disk is gone\nerror \\[panic\\] thread 'main' panicked at 'the disk is gone'");
}

}  // namespace
}  // namespace zv::platform
