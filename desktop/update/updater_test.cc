/*
 * Tests version ordering by itself, then the updater against a local HTTPS server, with real
 * signatures and a program file in a temporary folder. A test publishes a manifest, calls
 * check_for_update, and passes the result to install(), which records what the callbacks report.
 * The refusal cases also make sure that the application folder is the same as before. Some of them
 * build an Update by hand, to reach the checks in download_and_install that check_for_update would
 * otherwise answer first.
 */
#include "desktop/update/updater.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "desktop/update/testing/https_server.h"
#include "desktop/update/testing/minisign_signer.h"
#include "server/testing/temp_dir.h"
#include "testing/temp_dir.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::MinisignSigner;
using zv::server::testing::read_file;
using zv::server::testing::TempDir;

TEST(Updater, VersionsOrderAsReleasesDo) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.14.0", "0.14.0-beta.8", 1},
      {"0.14.0-beta.9", "0.14.0-beta.8", 1},
      {"0.14.0-beta.10", "0.14.0-beta.9", 1},
      {"0.14.0-beta", "0.14.0-beta.1", -1},
      {"0.14.0-alpha", "0.14.0-beta", -1},
      {"0.13.9", "0.14.0-beta.8", -1},
      {"1.0.0", "0.99.99", 1},
      {"v0.14.0-beta.8", "0.14.0-beta.8", 0},
      {"0.14.0-beta.8+build.5", "0.14.0-beta.8", 0},
  };
  // The order is that of a against b: 1 means a is newer. The last two rows show that a leading
  // "v" and build metadata do not count.
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " " << c.b;
  // In turn: empty, too few numbers, too many, a leading zero, a letter for a number, an empty
  // pre-release, and an empty part inside one.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
  }
}

// Keeps the served files in "www" and the installed program in "app", so the latter can be checked
// for leftovers by itself.
class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "www");
    fs::create_directories(dir_.path() / "app");
    std::ofstream(target(), std::ios::binary) << old_program_;
    server_ = std::make_unique<HttpsServer>(dir_.path());
    settings_.endpoints = {server_->url("/latest.json")};
    settings_.pubkey = signer_.public_key_base64();
    settings_.current_version = "0.14.0-beta.8";
    settings_.install_target = target();
    settings_.ca_file = server_->ca();
  }
  fs::path target() const { return dir_.path() / "app" / "zv-desktop"; }
  // Takes the version and, if given, another package URL, so that a manifest can be offered that
  // is old or points elsewhere.
  void publish(const std::string& version, const std::string& signature,
               const std::string& url = "") {
    std::ofstream(dir_.path() / "www" / "package", std::ios::binary) << package_;
    std::string u = url.empty() ? server_->url("/package") : url;
    std::ofstream(dir_.path() / "www" / "latest.json")
        << "{\"version\":\"" << version << "\",\"notes\":\"Faster.\",\"platforms\":{\""
        << update_platform_key() << "\":{\"url\":\"" << u << "\",\"signature\":\"" << signature
        << "\"}}}";
  }
  // The application folder holds the old program and nothing else.
  void expect_unchanged() {
    EXPECT_EQ(read_file(target()), old_program_);
    size_t files = 0;
    // Counts the entries, since a temporary file left by a broken-off installation would not show
    // in the program's contents.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path() / "app")) ++files;
    EXPECT_EQ(files, 1u);
  }
  std::expected<void, DesktopError> install(const Update& u) {
    return download_and_install(
        settings_, u,
        [&](uint64_t n, std::optional<uint64_t> t) {
          // Adds up over several installs; a test that looks at the sum after an earlier download
          // must set it back to 0 first.
          received_ += n;
          total_ = t;
        },
        [&] { finished_ = true; });
  }

  // Outlives server_, which is declared later and so destroyed first.
  TempDir dir_;
  MinisignSigner signer_;
  std::unique_ptr<HttpsServer> server_;
  UpdateOptions settings_;
  const std::string old_program_ = "#!/bin/sh\necho old\n";
  const std::string package_ = std::string(300000, 'p') + "#!/bin/sh\necho new\n";
  uint64_t received_ = 0;
  std::optional<uint64_t> total_;
  bool finished_ = false;
};

TEST_F(UpdaterFlow, ANewerSignedReleaseIsDownloadedVerifiedAndInstalled) {
  publish("0.14.0", signer_.sign(package_));
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.14.0");
  EXPECT_EQ((*found)->notes, "Faster.");
  auto installed = install(**found);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(target()), package_);
  // The pieces must add up to the whole package, 300,000 bytes plus a 19-byte script, and the
  // announced total must be the same number.
  EXPECT_EQ(received_, package_.size());
  EXPECT_EQ(total_, package_.size());
  EXPECT_TRUE(finished_);
  EXPECT_EQ(zv::testing::permission_bits(target()), 0755u);
}

TEST_F(UpdaterFlow, RefusedUpdatesChangeNothingOnDisk) {
  // A signature over other bytes, and one by another key.
  MinisignSigner other;
  // The first has the right key id and fails against the package; the second already fails at the
  // key id. Both must be reported as a failed signature check.
  for (const std::string& signature : {signer_.sign("other bytes"), other.sign(package_)}) {
    publish("0.14.0", signature);
    auto found = check_for_update(settings_);
    ASSERT_TRUE(found && found->has_value());
    auto installed = install(**found);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text().starts_with("The signature check failed: "))
        << installed.error();
    expect_unchanged();
  }
  // No signature: refused before anything is downloaded.
  publish("0.14.0", "");
  auto unsigned_update = check_for_update(settings_);
  ASSERT_TRUE(unsigned_update && unsigned_update->has_value());
  // The two downloads above have left their bytes in the sum.
  received_ = 0;
  EXPECT_EQ(install(**unsigned_update).error(), "the update has no signature");
  EXPECT_EQ(received_, 0u);
  expect_unchanged();
  // An older or the same version is no update, and is never installed.
  for (const char* version : {"0.13.0", "0.14.0-beta.8", "0.14.0-alpha"}) {
    publish(version, signer_.sign(package_));
    auto found = check_for_update(settings_);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
    // The signature is good, so nothing but the version can be the reason for the refusal.
    Update older{version, std::nullopt, server_->url("/package"), signer_.sign(package_)};
    EXPECT_TRUE(install(older).error().text().starts_with("version ")) << version;
  }
  expect_unchanged();
  // Plain HTTP, for the manifest, the package and a redirect.
  publish("0.14.0", signer_.sign(package_), "http://127.0.0.1:9/package");
  UpdateOptions plain = settings_;
  plain.endpoints = {"http://127.0.0.1:9/latest.json"};
  EXPECT_TRUE(
      check_for_update(plain).error().text().starts_with("refusing a URL that is not https"));
  // Reading the manifest does not look at the package URL's scheme, so the update is found and the
  // refusal comes when the package is to be fetched.
  auto found = check_for_update(settings_);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_NE(install(**found).error().text().find("not https"), std::string::npos);
  // The first URL is HTTPS and passes the check in https_get; it is the transfer's redirect limit
  // that stops this one.
  Update redirected{"0.14.0", std::nullopt, server_->url("/to-http"), signer_.sign(package_)};
  auto refused = install(redirected);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Download failed: ")) << refused.error();
  expect_unchanged();
  // A certificate nobody vouches for.
  UpdateOptions untrusted = settings_;
  // An empty list of certificates, so the server's own cannot be traced to a trusted one and the
  // manifest fetch fails.
  untrusted.ca_file = "/dev/null";
  EXPECT_FALSE(check_for_update(untrusted));
}

}  // namespace
}  // namespace zv::desktop
