/*
 * Checks that new ids have the version 4 form and that a folder's id, once stored, is returned
 * unchanged. Each case calls device_id_in on a temporary folder, so the profile cell plays no
 * part.
 */
#include "server/device_id.h"

#include <gtest/gtest.h>

#include <set>

#include "server/testing/temp_dir.h"

namespace zv::server {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Accepts only the lower-case 8-4-4-4-12 form. Index 14 is the version digit, and index 19 holds
// the variant bits 10, which leaves 8, 9, a or b.
bool is_v4_text(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Fails both for a missing hyphen and for one in the wrong place.
    if (dash != (id[i] == '-')) return false;
    if (!dash && !((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(DeviceId, NewIdsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_uuid_v4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(is_v4_text(*id)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so 64 entries mean that no id was repeated.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(DeviceId, MadeOnceThenKept) {
  TempDir tmp;
  auto first = device_id_in(tmp.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(is_v4_text(*first));
  EXPECT_EQ(read_file(tmp.path() / "device_id"), *first);
  auto second = device_id_in(tmp.path());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  // No temporary file is left beside it.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(tmp.path())) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

// The trailing newline, the capitals and the surrounding spaces must come back as they are, and
// reading must not rewrite the file.
TEST(DeviceId, WhateverTheFileHoldsIsTheId) {
  const std::string contents[] = {"abc\n", "", "ABCDEF00-0000-4000-8000-000000000000", "  x  "};
  for (const auto& content : contents) {
    TempDir tmp;
    write_file(tmp.path() / "device_id", content);
    auto id = device_id_in(tmp.path());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, content);
    EXPECT_EQ(read_file(tmp.path() / "device_id"), content);
  }
}

// Neither a folder nor bytes that are not UTF-8 may be replaced by a new id.
TEST(DeviceId, UnreadableEntriesAreErrorsAndStay) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "device_id");
  EXPECT_FALSE(device_id_in(tmp.path()).has_value());
  EXPECT_TRUE(fs::is_directory(tmp.path() / "device_id"));

  TempDir bad;
  write_file(bad.path() / "device_id", "\xff\xfe");
  EXPECT_FALSE(device_id_in(bad.path()).has_value());
  EXPECT_EQ(read_file(bad.path() / "device_id"), "\xff\xfe");
}

}  // namespace
}  // namespace zv::server
