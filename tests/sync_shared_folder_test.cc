// Devices that share one sync folder the way a file-sync tool shares it: each has its own
// zv-desktop and runs zv-sync as a person does. The folder is put in the states such a tool
// leaves: a peer's file torn or damaged in the part that arrived since the last copy, a partial
// download beside the whole file, a file written while it is read, peers that cannot be read at
// all, this device's own file unusable. No pass takes a partial read for a whole one, none keeps
// the other peers from being pulled or this device from pushing, every failure names the file,
// and the next pass with a whole file gives an exact copy.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "models/datetime.h"
#include "models/json.h"
#include "tests/harness.h"

namespace zv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The title of event `i` as it is stored.
std::string title_of(int i) { return "a fairly long window title of event " + std::to_string(i); }

// Events `from` .. `from + n - 1`: one second each, two seconds apart, with titles long enough
// that a few thousand of them fill many pages.
std::string events_json(int from, int n) {
  std::string body = "[";
  for (int i = from; i < from + n; ++i) {
    if (i > from) body += ",";
    const int64_t seconds = 1'714'521'600 + 2 * int64_t{i};  // from 2024-05-01T00:00:00Z
    const models::DateTime t = models::datetime_from_unix_nanos(seconds * models::kNanosPerSecond);
    body += R"({"timestamp":")" + models::datetime_to_json_text(t) +
            R"(","duration":1,"data":{"title":")" + title_of(i) + R"("}})";
  }
  return body + "]";
}

// One device: its own home and zv-desktop, the shared sync folder, and its zv-sync runs.
class Device {
 public:
  Device(const fs::path& shared, std::string name) : shared_(shared), name_(std::move(name)) {
    desktop_.emplace(home_, std::vector<std::string>{"--daemon"});
    EXPECT_TRUE(desktop_->ready()) << desktop_->process->err();
    auto info = models::parse_json(http_request(port(), "GET", "/api/0/info").body);
    if (info && info->is_object()) id_ = info->value("device_id", "");
  }
  ~Device() { desktop_->stop(); }

  uint16_t port() const { return desktop_->port; }
  const std::string& id() const { return id_; }
  const TempHome& home() const { return home_; }

  // Stores events in `bucket` (made on first use, its host this device's name).
  void add_events(const std::string& bucket, int from, int n) {
    const std::string path = "/api/0/buckets/" + bucket;
    if (http_request(port(), "GET", path).status != 200) {
      ASSERT_EQ(http_request(port(), "POST", path,
                             R"({"client":"watcher","type":"currentwindow","hostname":")" + name_ +
                                 R"("})")
                    .status,
                200);
    }
    for (int done = 0; done < n; done += 5000) {
      ASSERT_EQ(http_request(port(), "POST", path + "/events",
                             events_json(from + done, std::min(5000, n - done)))
                    .status,
                200);
    }
  }

  // zv-sync with this device's port and home, the shared folder as its sync folder.
  RunOutcome zv_sync(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"--port", std::to_string(port()), "--sync-dir", shared_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out_dir = home_.root() / ("run" + std::to_string(++runs_));
    fs::create_directories(out_dir);
    return run_to_end(program_path("zv-sync"), argv, home_.environment(), out_dir, 120s);
  }

  // A bucket's events as text without their ids, oldest first.
  std::vector<std::string> events(const std::string& bucket) {
    auto answer = http_request(port(), "GET", "/api/0/buckets/" + bucket + "/events");
    std::vector<std::string> texts;
    auto parsed = models::parse_json(answer.body);
    if (answer.status != 200 || !parsed || !parsed->is_array()) return texts;
    for (auto& event : *parsed) {
      event.erase("id");
      texts.push_back(event.value("timestamp", "") + " " + models::json_to_string(event));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // The file `zv-sync sync --mode push` writes.
  fs::path staging() const { return shared_ / id_ / "test.db"; }

 private:
  TempHome home_;
  fs::path shared_;
  std::string name_;
  std::optional<Desktop> desktop_;
  std::string id_;
  int runs_ = 0;
};

// Puts `content` under `path` as a file-sync tool does: a new file beside it, renamed over it.
void arrive(const fs::path& path, const std::string& content) {
  const fs::path part = path.parent_path() / ".arriving.part";
  std::ofstream(part, std::ios::binary | std::ios::trunc) << content;
  fs::rename(part, path);
}

std::size_t page_size(const std::string& file) {
  const auto hi = static_cast<unsigned char>(file[16]);
  const auto lo = static_cast<unsigned char>(file[17]);
  const std::size_t size = (hi << 8) | lo;
  return size == 1 ? 65536 : size;
}

// `file` with the page at `at` overwritten by noise.
std::string with_noise(std::string file, std::size_t at) {
  for (std::size_t i = 0; i < page_size(file); ++i) file[at + i] = static_cast<char>(i * 131 + 7);
  return file;
}

// True when `copy` holds the oldest events of `whole` and nothing else: whatever a pass left out
// lies after everything it wrote, so the next pass still reads it.
bool is_oldest_part(const std::vector<std::string>& copy, const std::vector<std::string>& whole) {
  return copy.size() <= whole.size() && std::equal(copy.begin(), copy.end(), whole.begin());
}

class SharedFolder : public ::testing::Test {
 protected:
  TempHome folder_home_;
  fs::path shared_ = folder_home_.root() / "shared";
  void SetUp() override { fs::create_directories(shared_); }
};

// A's copy of B's buckets after each state of B's file: torn or damaged in the part that arrived
// since A's last copy, then whole again.
TEST_F(SharedFolder, ATornOrDamagedFileIsNeverTakenForAWholeOneAndTheWholeFileGivesAnExactCopy) {
  struct Case {
    const char* name;
    // What arrives, made from the whole new file and the size of the copy A read before.
    std::function<std::string(const std::string& whole, std::size_t before)> arrived;
  } cases[] = {
      {"torn a quarter into the new part",
       [](const std::string& w, std::size_t before) {
         return w.substr(0, before + (w.size() - before) / 4);
       }},
      {"torn one page before the end",
       [](const std::string& w, std::size_t) { return w.substr(0, w.size() - page_size(w)); }},
      {"a page of noise where the new part begins",
       [](const std::string& w, std::size_t before) {
         const std::size_t page = page_size(w);
         return with_noise(w, (before + page - 1) / page * page);
       }},
      {"a page of noise over rows in the middle of the new part",
       [](const std::string& w, std::size_t) {
         const std::size_t page = page_size(w);
         return with_noise(w, w.find(title_of(4500)) / page * page);
       }},
      {"the data of one row in the new part broken",
       [](const std::string& w, std::size_t) {
         std::string d = w;
         d[d.find(title_of(4500)) - std::string(R"({"title":")").size()] = 'x';
         return d;
       }},
      {"the last page zeroed",
       [](const std::string& w, std::size_t) {
         std::string d = w;
         const std::size_t page = page_size(w);
         std::fill(d.end() - static_cast<std::ptrdiff_t>(page), d.end(), '\0');
         return d;
       }},
  };
  // The cases wait on files more than they work: each runs on a thread of its own.
  auto run = [&](const Case& c, const fs::path& shared) {
    SCOPED_TRACE(c.name);
    // Two devices of their own: A has a whole copy of B's bucket, then B's file grows.
    Device a(shared, "devicea");
    Device b(shared, "deviceb");
    b.add_events("w", 0, 1000);
    ASSERT_EQ(b.zv_sync({"sync", "--mode", "push"}).code, 0);
    RunOutcome first = a.zv_sync({"sync", "--mode", "pull"});
    ASSERT_EQ(first.code, 0) << first.all();
    ASSERT_EQ(a.events("w-synced-from-deviceb"), b.events("w"));
    const std::size_t before = fs::file_size(b.staging());

    b.add_events("w", 1000, 7000);
    ASSERT_EQ(b.zv_sync({"sync", "--mode", "push"}).code, 0);
    const std::string whole = read_file(b.staging());
    arrive(b.staging(), c.arrived(whole, before));
    RunOutcome damaged = a.zv_sync({"sync"});
    const auto copy = a.events("w-synced-from-deviceb");
    const auto truth = b.events("w");
    EXPECT_TRUE(is_oldest_part(copy, truth))
        << copy.size() << " of " << truth.size() << " events\n"
        << damaged.all();
    if (copy != truth) {
      EXPECT_NE(damaged.out.find(b.staging().string()), std::string::npos)
          << "the file is named\n"
          << damaged.all();
    }
    EXPECT_EQ(damaged.out.find("Failed to commit datastore transaction"), std::string::npos)
        << damaged.out;
    // A row that cannot be read is the read's failure, never a line and a row left out.
    EXPECT_EQ(damaged.out.find("][zv_datastore::datastore]: Corrupt event"), std::string::npos)
        << damaged.out;

    arrive(b.staging(), whole);
    RunOutcome mended = a.zv_sync({"sync", "--mode", "pull"});
    EXPECT_EQ(mended.code, 0) << mended.all();
    EXPECT_EQ(a.events("w-synced-from-deviceb"), truth) << mended.out;
  };
  std::vector<std::thread> threads;
  for (const Case& c : cases) {
    const fs::path shared = shared_ / std::to_string(&c - cases);
    fs::create_directories(shared);
    threads.emplace_back(run, std::cref(c), shared);
  }
  for (auto& t : threads) t.join();
}

// A partial download of B's next file lies beside the whole one: it is never a candidate, and the
// whole file is pulled at once.
TEST_F(SharedFolder, APartialDownloadBesideTheWholeFileIsNeverRead) {
  Device a(shared_, "devicea");
  Device b(shared_, "deviceb");
  b.add_events("w", 0, 3000);
  ASSERT_EQ(b.zv_sync({"sync", "--mode", "push"}).code, 0);
  const std::string whole = read_file(b.staging());
  // Larger than the whole file: the start of a newer one, the rest not there yet.
  std::ofstream(b.staging().parent_path() / "~test.db", std::ios::binary)
      << whole << std::string(whole.size(), '\0');
  std::ofstream(b.staging().parent_path() / ".test.db.tool", std::ios::binary) << whole;
  RunOutcome pulled = a.zv_sync({"sync"});
  ASSERT_EQ(pulled.code, 0) << pulled.all();
  EXPECT_EQ(a.events("w-synced-from-deviceb"), b.events("w"));
  EXPECT_EQ(pulled.out.find("~test.db"), std::string::npos) << pulled.out;

  RunOutcome status = a.zv_sync({"status"});
  ASSERT_EQ(status.code, 0) << status.all();
  EXPECT_NE(status.out.find((b.staging().parent_path() / "~test.db").string() +
                            "  -\n    not pulled: a file-sync tool's partial or temporary copy "
                            "(its name begins with '~')\n"),
            std::string::npos)
      << status.out;
}

// B pushes again and again while A pulls back to back: no pass of A fails, and once B stops, A's
// copy is exact, nothing missing and nothing twice.
TEST_F(SharedFolder, AFileWrittenWhileItIsReadFailsNoPassAndLosesNothing) {
  Device a(shared_, "devicea");
  Device b(shared_, "deviceb");
  b.add_events("w", 0, 6000);
  ASSERT_EQ(b.zv_sync({"sync", "--mode", "push"}).code, 0);
  // B's pushes are large, so that its file is written for a while each time.
  std::atomic<bool> running = true;
  std::thread writer([&] {
    for (int next = 6000; running; next += 8000) {
      b.add_events("w", next, 8000);
      RunOutcome pushed = b.zv_sync({"sync", "--mode", "push"});
      EXPECT_EQ(pushed.code, 0) << pushed.all();
      std::this_thread::sleep_for(1500ms);
    }
  });
  std::vector<RunOutcome> passes;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) passes.push_back(a.zv_sync({"sync"}));
  running = false;
  writer.join();
  for (const RunOutcome& pass : passes) {
    EXPECT_EQ(pass.code, 0) << pass.all();
    EXPECT_EQ(pass.out.find("ERROR\x1b[0m]"), std::string::npos) << pass.out;
    EXPECT_EQ(pass.out.find("malformed"), std::string::npos) << pass.out;
  }
  RunOutcome last = a.zv_sync({"sync"});
  ASSERT_EQ(last.code, 0) << last.all();
  EXPECT_EQ(a.events("w-synced-from-deviceb"), b.events("w"));
}

// Peers that cannot be read are named with their files and causes; the good peer is pulled and
// this device's own events are pushed. With only bad peers left, the pass fails, after its push.
TEST_F(SharedFolder, APeerThatCannotBeReadStopsNeitherTheOtherPullsNorThePush) {
  Device a(shared_, "devicea");
  Device b(shared_, "deviceb");
  b.add_events("w", 0, 100);
  ASSERT_EQ(b.zv_sync({"sync", "--mode", "push"}).code, 0);
  const fs::path garbage = shared_ / "dev-garbage" / "test.db";
  const fs::path empty = shared_ / "dev-empty" / "test.db";
  const fs::path newer = shared_ / "dev-newer" / "test.db";
  for (const fs::path& p : {garbage, empty, newer}) fs::create_directories(p.parent_path());
  std::ofstream(garbage) << std::string(8192, 'x');
  std::ofstream(empty).close();
  fs::copy_file(b.staging(), newer);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(newer.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  a.add_events("mine", 0, 10);
  RunOutcome pass = a.zv_sync({"sync"});
  EXPECT_EQ(pass.code, 0) << pass.all();
  EXPECT_EQ(a.events("w-synced-from-deviceb"), b.events("w"));
  for (const std::string& text :
       {"Failed to open remote db " + garbage.string() + ": file is not a database",
        empty.string() + " is empty (0 bytes): it is pulled once a whole copy of it has arrived",
        newer.string() + ": made by a newer zv-sync (version 7; this one reads 6): update this "
                         "device"}) {
    EXPECT_NE(pass.out.find(text), std::string::npos) << text << "\n" << pass.out;
  }
  EXPECT_EQ(pass.out.find("version 0"), std::string::npos) << pass.out;

  // Only peers that cannot be read: this device's new events are published all the same.
  fs::remove_all(b.staging().parent_path());
  fs::remove_all(empty.parent_path());
  fs::remove_all(newer.parent_path());
  a.add_events("mine", 10, 5);
  RunOutcome alone = a.zv_sync({"sync"});
  EXPECT_EQ(alone.code, 1) << alone.all();
  EXPECT_NE(alone.err.find("Failed to open remote db " + garbage.string() +
                           ": file is not a database"),
            std::string::npos)
      << alone.err;
  RunOutcome b_pulls = b.zv_sync({"sync", "--mode", "pull"});
  EXPECT_EQ(b_pulls.code, 0) << b_pulls.all();
  EXPECT_EQ(b.events("mine-synced-from-devicea"), a.events("mine"));
}

// zv-desktop's zv-sync module with pull on and a torn peer as the only one: the pass fails after
// its push, and the module keeps running for its next pass instead of ending.
TEST_F(SharedFolder, TheDaemonModuleGoesOnAfterAFailedPass) {
  TempHome home;
  const fs::path config = home.config() / "zorvek" / "zv-desktop" / "config.toml";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "port = 5600\ndiscovery_paths = [\""
                        << program_path("zv-sync").parent_path().string()
                        << "\"]\n[autostart]\nenabled = false\nminimized = true\n"
                        << "modules = [{ name = \"zv-sync\", args = \"daemon\" }]\n";
  const fs::path sync_config = home.config() / "zorvek" / "zv-sync" / "config.toml";
  fs::create_directories(sync_config.parent_path());
  std::ofstream(sync_config) << "[daemon]\npull = true\n";
  const fs::path torn = shared_ / "dev-torn" / "test.db";
  fs::create_directories(torn.parent_path());
  std::ofstream(torn) << "SQLite format 3" << std::string(1000, '\0');
  Desktop desktop(home, {"--daemon"}, {{"ZV_SYNC_DIR", shared_.string()}});
  ASSERT_TRUE(desktop.ready()) << desktop.process->err();
  ASSERT_EQ(http_request(desktop.port, "POST", "/api/0/buckets/mine",
                         R"({"client":"c","type":"t","hostname":"devicea"})")
                .status,
            200);
  ASSERT_EQ(http_request(desktop.port, "POST", "/api/0/buckets/mine/events", events_json(0, 3))
                .status,
            200);
  // zv-sync's log files, one per start.
  auto sync_log = [&] {
    std::string text;
    std::error_code ec;
    for (const auto& file :
         fs::directory_iterator(home.cache() / "zorvek" / "Logs" / "zv-sync", ec)) {
      text += read_file(file.path());
    }
    return text;
  };
  for (int i = 0; i < 600 && sync_log().find("sleeping for 5 minutes") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  const std::string text = sync_log();
  ASSERT_NE(text.find("Sync pass done, sleeping for 5 minutes"), std::string::npos) << text;
  EXPECT_NE(text.find("Error during sync cycle: all 1 discovered peers failed to open"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(torn.string()), std::string::npos) << text;
  auto info = models::parse_json(http_request(desktop.port, "GET", "/api/0/info").body);
  ASSERT_TRUE(info && info->is_object());
  EXPECT_TRUE(fs::exists(shared_ / info->value("device_id", "") / "test.db")) << "pushed";
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(read_file(desktop_log(home)).find("crashed"), std::string::npos)
      << read_file(desktop_log(home));
  EXPECT_EQ(sync_log().find("Termination signal"), std::string::npos) << "still running";
  EXPECT_EQ(desktop.stop(), 0);
}

// This device's own file cannot be used: the failure names the file and says what to do.
TEST_F(SharedFolder, AnUnusableOwnFileOrFolderIsNamedWithTheCause) {
  Device a(shared_, "devicea");
  a.add_events("mine", 0, 10);
  ASSERT_EQ(a.zv_sync({"sync", "--mode", "push"}).code, 0);
  const std::string whole = read_file(a.staging());
  std::ofstream(a.staging(), std::ios::trunc) << std::string(8192, 'x');
  RunOutcome garbage = a.zv_sync({"sync", "--mode", "push"});
  EXPECT_EQ(garbage.code, 1);
  EXPECT_NE(garbage.err.find("This device's sync file " + a.staging().string() +
                             " is not a database (file is not a database): move it away, and "
                             "the next push writes a new one"),
            std::string::npos)
      << garbage.all();
  EXPECT_EQ(garbage.all().find("SendError"), std::string::npos) << garbage.all();
  arrive(a.staging(), whole);

  // The sync folder mounted read-only, in a user and mount namespace of the run's own.
  TempHome probe_home;
  Process probe("/usr/bin/unshare", {"--user", "--map-root-user", "--mount", "true"},
                probe_home.environment(), probe_home.root());
  if (probe.wait(10s) != 0) GTEST_SKIP() << "no user namespaces here";
  std::vector<std::string> argv{"--user", "--map-root-user", "--mount", "sh", "-c",
                                R"(mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && )"
                                R"(exec "$@")",
                                shared_.string(), program_path("zv-sync").string(), "--port",
                                std::to_string(a.port()), "--sync-dir", shared_.string(), "sync",
                                "--mode", "push"};
  Process ro("/usr/bin/unshare", argv, a.home().environment(), a.home().root());
  ASSERT_EQ(ro.wait(60s), 1) << ro.out() << ro.err();
  EXPECT_NE(ro.err().find("Cannot write this device's sync file " + a.staging().string() +
                          ": its folder " + a.staging().parent_path().string() +
                          " does not take writes (Read-only file system)"),
            std::string::npos)
      << ro.out() << ro.err();
}

}  // namespace
}  // namespace zv::e2e
