/*
 * Runs real shell and sleep processes through spawn and checks what comes back: output, exit
 * codes, errors and signals. Most tests follow one path: spawn, then drain or signal, then wait or
 * wait_for, whose result tells how the child ended. Where another process has to act first, a test
 * polls with a limit or sleeps briefly. The last test checks path splitting and starts nothing.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

TEST(ChildProcess, DrainsBothOutputsAndReportsTheExitCode) {
  // Each stream carries 10890 bytes, more than drain's buffer of 8192, so the callbacks must join
  // several chunks in order.
  auto child = ChildProcess::spawn(
      {"/bin/sh",
       {"-c", "i=0; while [ $i -lt 2000 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done; exit 3"},
       true,
       true});
  ASSERT_TRUE(child);
  std::string out, err;
  (*child)->drain([&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; });
  EXPECT_EQ((*child)->wait(), 3);
  EXPECT_TRUE(out.starts_with("o0\no1\n") && out.ends_with("o1999\n"));
  EXPECT_TRUE(err.starts_with("e0\n") && err.ends_with("e1999\n"));
}

TEST(ChildProcess, MissingProgramIsAnError) {
  auto child = ChildProcess::spawn({"/nonexistent/zv-none", {}, false, false});
  ASSERT_FALSE(child);
  // The failure happens in the child after the fork, so this also shows that its errno travels
  // back to the caller.
  EXPECT_EQ(child.error(), std::errc::no_such_file_or_directory);
}

TEST(ChildProcess, SignalEndsTheWholeGroupAndNothingAfterReaping) {
  // Named for this run, so a file left by another run is never read as this one's.
  std::string marker = ::testing::TempDir() + "zv-grandchild-pid-" + std::to_string(::getpid());
  std::remove(marker.c_str());
  auto child = ChildProcess::spawn(
      {"/bin/sh", {"-c", "sleep 60 & echo $! > " + marker + "; wait"}, false, false});
  ASSERT_TRUE(child);
  pid_t grandchild = 0;
  // The shell writes the id of its background sleep, and until then the read leaves 0. 500 rounds
  // of 10 ms allow about five seconds.
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream(marker) >> grandchild;
    if (grandchild == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE((*child)->signal_group(SIGTERM));
  // SIGTERM is 15, so the expected value is 143.
  EXPECT_EQ((*child)->wait(), 128 + SIGTERM);
  bool gone = false;
  // The killed grandchild keeps its id until its new parent reaps it, and kill with signal 0
  // succeeds until then, hence the polling.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE((*child)->signal_group(SIGTERM));
  std::remove(marker.c_str());
}

TEST(ChildProcess, AHandedDescriptorReachesTheChildUnderItsNumber) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe.has_value()) << pipe.error().message();
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "echo 'display 7' >&5"};
  options.handed_fd = {pipe->write_end, 5};
  auto child = ChildProcess::spawn(options);
  // This program's copy of the write end has to be closed, or the loop below would never read the
  // 0 that marks the end.
  close_file(pipe->write_end);
  ASSERT_TRUE(child);
  std::string got;
  char buffer[64];
  while (true) {
    auto n = read_some(pipe->read_end, buffer, sizeof buffer);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    if (*n == 0) break;
    got.append(buffer, *n);
  }
  close_file(pipe->read_end);
  EXPECT_EQ(got, "display 7\n");
  EXPECT_EQ((*child)->wait(), 0);
}

TEST(ChildProcess, OutputFilesTakeTheOutputsAndTheInputReadsNothing) {
  zv::testing::TempDir dir;
  const std::filesystem::path& folder = dir.path();
  SpawnOptions options;
  options.program = "/bin/sh";
  // read meets the end of /dev/null at once, so line stays empty and the shell prints "read:"
  // without waiting for input.
  options.args = {"-c", "echo out; echo err >&2; read line; echo \"read:$line\""};
  options.stdout_file = folder / "out";
  options.stderr_file = folder / "err";
  options.null_stdin = true;
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  EXPECT_EQ((*child)->wait_for(std::chrono::seconds(10)), 0);
  EXPECT_EQ(zv::testing::read_file(folder / "out"), "out\nread:\n");
  EXPECT_EQ(zv::testing::read_file(folder / "err"), "err\n");
}

TEST(ChildProcess, AnUntiedChildOutlivesTheThreadThatStartedItAndWaitForGivesUp) {
  std::shared_ptr<ChildProcess> child;
  std::thread starter([&] {
    SpawnOptions options;
    options.program = "/bin/sleep";
    options.args = {"30"};
    options.tied_to_thread = false;
    auto started = ChildProcess::spawn(options);
    if (started) child = *started;
  });
  // After the join the starting thread has ended, which is the moment a tied child would get
  // SIGKILL.
  starter.join();
  ASSERT_TRUE(child);
  // The pause gives a wrongly sent SIGKILL time to land; the empty result of wait_for then proves
  // that the child still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(child->wait_for(std::chrono::milliseconds(50)), std::nullopt);
  ASSERT_TRUE(child->signal_group(SIGKILL));
  EXPECT_EQ(child->wait_for(std::chrono::seconds(10)), 128 + SIGKILL);
}

TEST(SendSignal, ReachesAProcessKnownByItsIdAndRefusesNoId) {
  auto child = ChildProcess::spawn({"/bin/sleep", {"30"}});
  ASSERT_TRUE(child);
  EXPECT_TRUE(send_signal((*child)->pid(), SIGTERM));
  EXPECT_EQ((*child)->wait(), 128 + SIGTERM);
  // Id 0 would address the test's own process group, so it must be refused before any signal is
  // sent.
  auto none = send_signal(0, SIGTERM);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), std::errc::invalid_argument);
}

TEST(SearchPath, DropsEmptyAndRelativeEntries) {
  // Covers an empty entry in the middle, a relative one, and the empty one after the last colon;
  // the order of the others is kept.
  auto dirs = split_search_path("/usr/bin::bin:/opt/x:");
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_EQ(dirs[0], "/usr/bin");
  EXPECT_EQ(dirs[1], "/opt/x");
}

}  // namespace
}  // namespace zv::platform
