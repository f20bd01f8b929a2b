/*
 * Runs check_for_updates end to end against a local HTTPS server and a fake shell that records
 * what it is asked to do as lines of text. The UpdateFlow tests publish a signed package and a
 * manifest, run a check, let the shell work through what was posted to it, and then compare the
 * recorded calls and the program file with what is expected. The tests without that fixture need
 * no server: they look at the script statements sent to the progress window, at the page's markup
 * and at how the environment switch is read.
 */
#include "desktop/update/update_flow.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/shell/testing/fake_shell.h"
#include "desktop/update/testing/https_server.h"
#include "desktop/update/testing/minisign_signer.h"
#include "desktop/update/updater_ui.h"
#include "platform/env.h"

namespace zv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeShell;
using testing::HttpsServer;
using testing::MinisignSigner;
using zv::server::testing::read_file;
using zv::server::testing::TempDir;

// Gives a test a folder with two parts: "www" holds the published manifest and package, and "app"
// holds the installed program that an update would replace.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A value inherited from the environment the tests run in could turn automatic checks off, and
    // the flow tests would then see no calls.
    zv::platform::unset_env("ZV_DISABLE_AUTO_UPDATE");
    fs::create_directories(dir_.path() / "www");
    fs::create_directories(dir_.path() / "app");
    std::ofstream(target(), std::ios::binary) << kOld;
    server_ = std::make_unique<HttpsServer>(dir_.path());
    options_.endpoints = {server_->url("/latest.json")};
    options_.pubkey = signer_.public_key_base64();
    // A pre-release of the version that publish() offers. Their three numbers are equal, so 0.14.0
    // counts as newer because a release sorts above its own pre-releases.
    options_.current_version = "0.14.0-beta.8";
    options_.install_target = target();
    // The test server's certificate is checked against this file in place of the system's
    // certificates; verification itself stays on.
    options_.ca_file = server_->ca();
  }
  fs::path target() const { return dir_.path() / "app" / "zv-desktop"; }
  // Writes the package and a manifest naming it for this build's platform. The manifest is put
  // together by hand, so notes and signature must hold nothing that JSON would need escaped.
  // Without notes the key is left out altogether, which is a different case from an empty text.
  // The streams are temporaries, so both files are closed before the function returns.
  void publish(const std::string& signature, const std::string& notes = "") {
    std::ofstream(dir_.path() / "www" / "package", std::ios::binary) << package_;
    std::ofstream(dir_.path() / "www" / "latest.json")
        << "{\"version\":\"v0.14.0\"," << (notes.empty() ? "" : "\"notes\":\"" + notes + "\",")
        << "\"platforms\":{\"" << update_platform_key() << "\":{\"url\":\""
        << server_->url("/package") << "\",\"signature\":\"" << signature << "\"}}}";
  }
  // Picks out the statements run in the progress window, in order, and drops the prefix: "eval "
  // is 5 characters and "update-progress " is 16, hence 21.
  std::vector<std::string> evals() {
    std::vector<std::string> out;
    for (const auto& c : shell_.calls()) {
      if (c.starts_with("eval update-progress ")) out.push_back(c.substr(21));
    }
    return out;
  }
  // What a statement starts with: if the page has not set up its object yet, the && stops there
  // and the call is skipped without a script error.
  static constexpr const char* kGuard = "window.__zvUpdate && window.__zvUpdate.";

  // Declared before server_, so it is destroyed after it: the folder outlives the server that was
  // started on it.
  TempDir dir_;
  MinisignSigner signer_;
  std::unique_ptr<HttpsServer> server_;
  UpdateOptions options_;
  FakeShell shell_;
  static constexpr const char* kOld = "old program\n";
  // 1 << 20 is 1048576 bytes, the number the progress statement is expected to show.
  const std::string package_ = std::string(1 << 20, 'n');
};

TEST_F(UpdateFlow, AnAutomaticDownloadIsAnnouncedShownInTheWindowAndEndsReady) {
  publish(signer_.sign(package_));
  check_for_updates(shell_, options_, true);
  // One call is enough here, with no waiting: the automatic check has finished its download by the
  // time check_for_updates returns.
  shell_.run_posted();
  auto calls = shell_.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0],
            "notify Zorvek Update: Downloading update v0.14.0\u2026 You will be asked to restart "
            "when it is ready.");
  EXPECT_EQ(calls[1], "create window update-progress");
  auto e = evals();
  // The five that must be there are the version, the starting status, the progress at 100,
  // installing and ready. Progress calls before the last one depend on how the bytes arrive, so
  // the end of the list is checked by counting from the back.
  ASSERT_GE(e.size(), 5u);
  // The manifest says "v0.14.0"; the leading "v" is gone by the time the version reaches the
  // window.
  EXPECT_EQ(e[0], std::string(kGuard) + "setVersion(\"0.14.0\");");
  EXPECT_EQ(e[1], std::string(kGuard) + "setStatus(\"Starting download\u2026\", null);");
  EXPECT_EQ(e[e.size() - 2], std::string(kGuard) + "setInstalling();");
  EXPECT_EQ(e.back(), std::string(kGuard) + "setReady();");
  EXPECT_EQ(e[e.size() - 3], std::string(kGuard) + "setProgress(100, 1048576, 1048576);");
  // At most one progress call per whole percent.
  size_t progress = 0;
  for (const auto& s : e) progress += s.find("setProgress(") != std::string::npos;
  // The whole percents from 0 to 100 make 101 values.
  EXPECT_LE(progress, 101u);
  EXPECT_EQ(calls.back(), "focus update-progress");
  EXPECT_EQ(read_file(target()), package_);
  const WindowDefinition& w = shell_.windows.at("update-progress");
  EXPECT_EQ(w.url, "zv-update://localhost/");
  EXPECT_EQ(w.title, "Zorvek Update");
  EXPECT_TRUE(w.always_on_top && w.centered && !w.resizable);
}

TEST_F(UpdateFlow, TheDialogAsksFirstAndNotNowDownloadsNothing) {
  publish(signer_.sign(package_));
  check_for_updates(shell_, options_, false);
  shell_.run_posted();
  EXPECT_EQ(shell_.calls(),
            (std::vector<std::string>{
                "ask Update Available [Download|Not Now]: Version 0.14.0 is available.\n\n"
                "Download and install this update?\n\nRelease notes:\nNo release notes "
                "available."}));
  // The count stays at the one recorded question, so declining opened no window and sent no
  // notification.
  shell_.answer(false);
  shell_.run_posted();
  EXPECT_EQ(shell_.calls().size(), 1u);
  EXPECT_EQ(read_file(target()), kOld);

  // "Download": the download runs on a thread of its own and ends ready.
  publish(signer_.sign(package_), "Faster.");
  shell_.clear();
  check_for_updates(shell_, options_, false);
  shell_.run_posted();
  ASSERT_EQ(shell_.calls().size(), 1u);
  EXPECT_TRUE(shell_.calls()[0].ends_with("Release notes:\nFaster."));
  shell_.answer(true);
  // The download is on another thread while posted work runs on this one, so the test alternates
  // between sleeping and running it. 400 rounds of 25 ms give it about 10 seconds; if that runs
  // out, the checks below fail instead of the test hanging.
  for (int i = 0; i < 400 && !shell_.called("focus update-progress"); ++i) {
    std::this_thread::sleep_for(25ms);
    shell_.run_posted();
  }
  EXPECT_EQ(evals().back(), std::string(kGuard) + "setReady();");
  EXPECT_EQ(read_file(target()), package_);
}

TEST_F(UpdateFlow, ABadSignatureEndsInTheWindowsErrorStateAndChangesNothing) {
  // The signature is genuine and by the right key but over other bytes, so the download completes
  // and the refusal comes from the comparison with the package.
  publish(signer_.sign("something else"));
  check_for_updates(shell_, options_, true);
  shell_.run_posted();
  EXPECT_EQ(evals().back(),
            std::string(kGuard) +
                "setError(\"Update failed: The signature check failed: the signature does not "
                "match the package\");");
  EXPECT_EQ(read_file(target()), kOld);
  // One entry means that the program is still there and no partly written file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "app"), fs::directory_iterator()),
            1);
}

TEST_F(UpdateFlow, DisabledOrFailedChecksShowNothing) {
  // The spellings differ in case on purpose. A good update is published for each of them, so an
  // empty call list can only come from the switch.
  for (const char* value : {"1", "TRUE", "On", "yes"}) {
    zv::platform::set_env("ZV_DISABLE_AUTO_UPDATE", value);
    publish(signer_.sign(package_));
    check_for_updates(shell_, options_, true);
    shell_.run_posted();
    EXPECT_TRUE(shell_.calls().empty()) << value;
  }
  zv::platform::unset_env("ZV_DISABLE_AUTO_UPDATE");
  UpdateOptions plain = options_;
  // Refused for its scheme before a connection is tried. An automatic check keeps such a failure
  // to itself: no notification and no window.
  plain.endpoints = {"http://127.0.0.1:9/latest.json"};
  check_for_updates(shell_, plain, true);
  shell_.run_posted();
  EXPECT_TRUE(shell_.calls().empty());
  EXPECT_EQ(read_file(target()), kOld);
}

TEST(UpdaterUi, StatementsAreGuardedAndArgumentsEncoded) {
  FakeShell shell;
  // 142 is cut down to 100, and an unknown total is written as null.
  set_update_progress(shell, 142.0, 5, std::nullopt);
  set_update_progress(shell, 42.5, 5, 10);
  // Quotes are escaped as in a JSON string, so the text cannot end the script's string early;
  // "</script>" goes through as it is.
  set_update_status(shell, "a \"quoted\" </script>");
  set_update_error(shell, "");
  auto calls = shell.calls();
  EXPECT_EQ(
      calls[0],
      "eval update-progress window.__zvUpdate && window.__zvUpdate.setProgress(100, 5, null);");
  EXPECT_EQ(
      calls[1],
      "eval update-progress window.__zvUpdate && window.__zvUpdate.setProgress(42.5, 5, 10);");
  EXPECT_EQ(calls[2],
            "eval update-progress window.__zvUpdate && "
            "window.__zvUpdate.setStatus(\"a \\\"quoted\\\" </script>\", null);");
  EXPECT_EQ(calls[3],
            "eval update-progress window.__zvUpdate && window.__zvUpdate.setError(\"\");");
  EXPECT_EQ(shortest_decimal(100.0), "100");
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  // A second open keeps the window and its status.
  EXPECT_TRUE(open_update_progress_window(shell, "1.0.0"));
  shell.clear();
  EXPECT_TRUE(open_update_progress_window(shell, "1.0.0"));
  // No "create" and no setStatus: the existing window is brought to the front and just its version
  // is set again.
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"show update-progress", "focus update-progress",
                                      "eval update-progress window.__zvUpdate && "
                                      "window.__zvUpdate.setVersion(\"1.0.0\");"}));
  const std::string& page = update_progress_page();
  for (const char* id : {"id=\"version\"", "id=\"progress-fill\"", "id=\"status\"",
                         "id=\"percent\"", "id=\"later-btn\"", "id=\"restart-btn\""}) {
    EXPECT_NE(page.find(id), std::string::npos) << id;
  }
  // The first line feed must directly follow a carriage return. A page with no line end would fail
  // too, since npos is not equal to npos + 1, which wraps to 0.
  EXPECT_EQ(page.find("\n"), page.find("\r\n") + 1);
}

// Case does not matter, but white space does: " 1" is not trimmed and leaves updates on, as does a
// variable that is not set.
TEST(UpdateCheck, AutoUpdateDisabled) {
  struct Case {
    const char* value;
    bool disabled;
  } cases[] = {{"TRUE", true}, {"Yes", true},    {"ON", true}, {"1", true},
               {"0", false},   {"false", false}, {"", false},  {" 1", false}};
  for (const auto& c : cases) {
    zv::platform::set_env("ZV_DISABLE_AUTO_UPDATE", c.value);
    EXPECT_EQ(auto_update_disabled(), c.disabled) << c.value;
  }
  zv::platform::unset_env("ZV_DISABLE_AUTO_UPDATE");
  EXPECT_FALSE(auto_update_disabled());
}

}  // namespace
}  // namespace zv::desktop
