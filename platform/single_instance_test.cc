/*
 * Plays both sides of a launch within one process, so it relies on a lock that refuses a second
 * holder even there. The first claim stays alive while the second is forwarded, and its callback
 * passes the arguments from the listener thread to the test through a promise. A further test
 * covers the events of a watched folder.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <future>

#include "platform/folder_watch.h"
#include "testing/temp_dir.h"

namespace zv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Dir {
  // Declared before `path`, which is initialised from it.
  zv::testing::TempDir tmp{"zv-instance-"};
  fs::path path = tmp.path();
};

TEST(SingleInstance, ASecondClaimTellsTheOwnerAndAnotherProfileRunsBeside) {
  Dir dir;
  // Outlives `owner`, whose destructor joins the listener thread, so the callback cannot touch a
  // promise that is gone.
  std::promise<std::vector<std::string>> told;
  auto owner = InstanceClaim::claim(
      dir.path / "a.lock", dir.path / "a.sock", {},
      [&](std::vector<std::string> args, std::string) { told.set_value(std::move(args)); });
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->outcome, InstanceClaim::Outcome::kOwner);
  // The empty argument checks that the message keeps parts without any characters.
  auto second = InstanceClaim::claim(dir.path / "a.lock", dir.path / "a.sock", {"--x", ""}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, InstanceClaim::Outcome::kForwarded);
  auto args = told.get_future();
  // The callback may still be running when the claim returns, since the answer is sent first.
  ASSERT_EQ(args.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(args.get(), (std::vector<std::string>{"--x", ""}));

  auto other = InstanceClaim::claim(dir.path / "b.lock", dir.path / "b.sock", {}, {});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->outcome, InstanceClaim::Outcome::kOwner);

  // Once the owner is gone the next claim owns, a stale socket file notwithstanding.
  owner->owner.reset();
  auto again = InstanceClaim::claim(dir.path / "a.lock", dir.path / "a.sock", {}, {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, InstanceClaim::Outcome::kOwner);
}

TEST(FolderWatch, CreateAndWriteOfAFileAreSeen) {
  Dir dir;
  auto watch = FolderWatch::open(dir.path);
  ASSERT_TRUE(watch);
  fs::path file = dir.path / "x.lock";
  { std::ofstream(file) << ""; }
  auto first = (*watch)->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, FolderEventKind::kCreate);
  EXPECT_EQ(first->path, file);
  // A truncating rewrite of the file is seen as a change.
  { std::ofstream(file, std::ios::trunc) << ""; }
  bool changed = false;
  // Other events may come before the change, so up to four are read.
  for (int i = 0; i < 4 && !changed; ++i) {
    auto e = (*watch)->next();
    ASSERT_TRUE(e);
    changed = e->kind == FolderEventKind::kModify && e->path == file;
  }
  EXPECT_TRUE(changed);
  EXPECT_FALSE(FolderWatch::open(dir.path / "missing"));
}

}  // namespace
}  // namespace zv::platform
