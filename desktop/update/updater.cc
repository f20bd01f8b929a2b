/*
 * Finds a newer release and puts it in place of the program file. check_for_update fetches the
 * manifest and hands its text to update_from_manifest, which compares versions and picks this
 * platform's entry; download_and_install then takes the resulting Update through download,
 * signature check and installation. Both fetches go through https_get, which keeps the answer in
 * memory up to a limit. The package therefore reaches the disk only after its signature has held,
 * and a failure at an earlier step leaves the program as it was.
 */
#include "desktop/update/updater.h"

#include "client/transfer.h"
#include "desktop/update/update_signature.h"
#include "models/json.h"
#include "platform/ascii_case.h"
#include "platform/files.h"

namespace zv::desktop {
namespace {

// A package larger than this is refused while it downloads.
constexpr uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;
constexpr uint64_t kMaxManifestBytes = 1024 * 1024;

bool is_https(const std::string& url) {
  return url.size() > 8 && zv::platform::ascii_istarts_with(url, "https://");
}

// GETs `url` over HTTPS only, with the peer verified.
std::expected<std::string, DesktopError> https_get(const std::string& url,
                                                   const UpdateOptions& settings, uint64_t limit,
                                                   const ChunkCallback* on_chunk) {
  // Covers the first URL only. Where a redirect leads is limited by redirect_protocols below.
  if (!is_https(url)) return std::unexpected("refusing a URL that is not https: " + url);
  client::Transfer transfer(client::TlsUse::kVerified);
  if (!transfer.ready()) return std::unexpected("the HTTP library cannot start");
  client::TransferRequest request;
  request.url = url;
  request.protocols = "https";
  request.redirect_protocols = "https";
  request.max_redirects = 5;
  request.ca_file = settings.ca_file;
  request.connect_timeout_ms = 30'000;
  request.low_speed_abort_s = 60;
  request.user_agent = "zv-desktop";
  std::string body;
  bool too_large = false;
  request.on_body = [&](std::string_view piece, const client::AnswerHead&,
                        std::optional<uint64_t> announced) {
    // Asked before the piece is added, so the body cannot grow past the limit; a body of exactly
    // the limit is accepted. It counts the bytes received and does not rely on the announced
    // length.
    if (body.size() + piece.size() > limit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    // The manifest is fetched with a null pointer, and a caller may also pass an empty function,
    // so both are tested before the call.
    if (on_chunk && *on_chunk && !piece.empty()) (*on_chunk)(piece.size(), announced);
    return true;
  };
  client::TransferResult done = transfer.perform(request);
  // Comes before the transfer's own result, so that the size is named as the reason when the
  // callback stopped the transfer.
  if (too_large) return std::unexpected("the download is larger than allowed");
  if (!done.ok()) return std::unexpected(done.error);
  // An error page also has a body, which must not be taken for a manifest or a package.
  if (done.head.status != 200) {
    return std::unexpected("the server answered " + std::to_string(done.head.status));
  }
  return body;
}

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  // The dot-separated parts after the first '-'; empty for a release.
  std::vector<std::string> pre;
};

std::optional<uint64_t> number(const std::string& s) {
  // At most 18 digits stay well below what 64 bits can hold, so the sum cannot overflow. A leading
  // zero is refused, though "0" itself is fine.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Keeps empty pieces, and an empty text gives one empty piece. parse_version relies on that to
// refuse "1.2.3-" and "1.2.3-a..b".
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t end = s.find(by, at);
    out.push_back(s.substr(at, end - at));
    if (end == std::string::npos) return out;
    at = end + 1;
  }
}

std::optional<Version> parse_version(std::string s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.erase(0, 1);
  // Cut off before the '-' is looked for, because build metadata may contain one too.
  // "v0.14.0-beta.8+build.5" becomes 0.14.0 with the parts "beta" and "8".
  if (size_t plus = s.find('+'); plus != std::string::npos) s.resize(plus);  // build metadata
  Version v;
  std::string core = s;
  if (size_t dash = s.find('-'); dash != std::string::npos) {
    core = s.substr(0, dash);
    v.pre = split(s.substr(dash + 1), '.');
    for (const auto& id : v.pre) {
      if (id.empty()) return std::nullopt;
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Writes the package beside the program and renames it over the program.
std::expected<void, DesktopError> check_installable(const std::filesystem::path& target) {
  if (target.empty()) return std::unexpected("the program's file is unknown");
  std::filesystem::path folder = target.parent_path();
  // Replacing a file by rename needs write permission on its folder, not on the file, so the
  // folder is what gets asked about.
  if (!platform::may_write(folder)) {
    return std::unexpected("zv-desktop is installed in " + folder.string() +
                           ", which this user cannot change: updates are left to the system's "
                           "package manager");
  }
  return {};
}

std::expected<void, DesktopError> install_program(const std::filesystem::path& target,
                                                  const std::string& package) {
  // download_and_install has asked this already, but the download in between can take long enough
  // for the folder to change.
  if (auto ok = check_installable(target); !ok) return ok;
  // The mode makes the new file executable; without it the replaced program could not be started
  // again.
  auto written = platform::write_file_durably(target, package, 0755);
  if (written) return {};
  using Step = platform::WriteError::Step;
  std::string reason = written.error().text();
  switch (written.error().step) {
    case Step::kMode:
      return std::unexpected("cannot make the update executable: " + reason);
    case Step::kRename:
      return std::unexpected("cannot replace the program: " + reason);
    default:
      return std::unexpected("cannot write the update: " + reason);
  }
}

}  // namespace

std::string update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

// Returns -1, 0 or 1. The three numbers decide first, then the pre-release parts from left to
// right.
std::optional<int> compare_versions(const std::string& a, const std::string& b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  auto cmp = [](auto p, auto q) { return p < q ? -1 : p > q ? 1 : 0; };
  if (int c = cmp(std::tie(x->major, x->minor, x->patch), std::tie(y->major, y->minor, y->patch)))
    return c;
  // At least one side is a release. For 0.14.0 against 0.14.0-beta.8 this compares true with false
  // and gives 1; two releases give 0.
  if (x->pre.empty() || y->pre.empty()) return cmp(x->pre.empty(), y->pre.empty());
  for (size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
    auto n = number(x->pre[i]), m = number(y->pre[i]);
    // Two numbers compare by value, so beta.10 comes after beta.9, which as text would be the
    // other way round. A number sorts below a word, and two words compare as text.
    int c = n && m ? cmp(*n, *m) : n ? -1 : m ? 1 : cmp(x->pre[i], y->pre[i]);
    if (c) return c;
  }
  // The shared parts are equal, so the longer list is the higher version: "beta" comes before
  // "beta.1".
  return cmp(x->pre.size(), y->pre.size());
}

std::expected<std::optional<Update>, DesktopError> update_from_manifest(
    const std::string& manifest, const std::string& current_version) {
  using Fail = std::unexpected<std::string>;
  auto parsed = models::parse_json(manifest);
  // Text that does not parse becomes a null value, which is not an object, so the next test
  // refuses it as well.
  models::Json j = parsed ? std::move(*parsed) : models::Json();
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) {
    return Fail("the release manifest is not valid: no version");
  }
  Update u;
  u.version = j["version"].get<std::string>();
  if (!u.version.empty() && (u.version[0] == 'v' || u.version[0] == 'V')) u.version.erase(0, 1);
  auto order = compare_versions(u.version, current_version);
  if (!order) return Fail("the release manifest's version is not valid: " + u.version);
  // Returned before the platform table is read, so a manifest without a package for this platform
  // is no error when the program is already current.
  if (*order <= 0) return std::optional<Update>();
  if (j.contains("notes") && j["notes"].is_string()) u.notes = j["notes"].get<std::string>();
  const std::string key = update_platform_key();
  if (!j.contains("platforms") || !j["platforms"].is_object() || !j["platforms"].contains(key) ||
      !j["platforms"][key].is_object()) {
    return Fail("the release manifest has no package for " + key);
  }
  const auto& p = j["platforms"][key];
  if (!p.contains("url") || !p["url"].is_string()) {
    return Fail("the release manifest has no package URL for " + key);
  }
  u.url = p["url"].get<std::string>();
  // A missing signature is not an error at this point. The field stays empty, and
  // download_and_install refuses the update.
  if (p.contains("signature") && p["signature"].is_string()) {
    u.signature = p["signature"].get<std::string>();
  }
  return u;
}

std::expected<std::optional<Update>, DesktopError> check_for_update(const UpdateOptions& settings) {
  // Also guarantees that the loop below runs at least once, so the error returned after it has a
  // text.
  if (settings.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  if (settings.pubkey.empty()) return std::unexpected("no update public key is configured");
  std::string last_error;
  for (const std::string& endpoint : settings.endpoints) {
    auto manifest = https_get(endpoint, settings, kMaxManifestBytes, nullptr);
    if (!manifest) {
      last_error = manifest.error().text();
      continue;
    }
    // The first endpoint that answers decides. A manifest that turns out to be invalid is reported
    // and the next endpoint is not tried; only a failed fetch moves on.
    return update_from_manifest(*manifest, settings.current_version);
  }
  return std::unexpected(last_error);
}

std::expected<void, DesktopError> download_and_install(const UpdateOptions& settings,
                                                       const Update& update,
                                                       const ChunkCallback& on_chunk,
                                                       const std::function<void()>& on_finish) {
  // Refused before anything is fetched: an older version, no signature, a plain URL.
  auto order = compare_versions(update.version, settings.current_version);
  if (!order || *order <= 0) {
    return std::unexpected("version " + update.version + " is not newer than " +
                           settings.current_version);
  }
  if (update.signature.empty()) return std::unexpected("the update has no signature");
  // Asked before the fetch, so that a package of up to 512 MiB is not downloaded for a folder that
  // cannot be written.
  if (auto ok = check_installable(settings.install_target); !ok) return ok;
  auto package = https_get(update.url, settings, kMaxPackageBytes, &on_chunk);
  if (!package) return std::unexpected("Download failed: " + package.error().text());
  // Runs before the signature is checked, so a caller that shows "installing" here must still be
  // ready for an error.
  if (on_finish) on_finish();
  // Checks the very bytes in memory that install_program writes afterwards; they are not read back
  // from a file in between.
  auto verified = verify_update_signature(
      {reinterpret_cast<const unsigned char*>(package->data()), package->size()}, update.signature,
      settings.pubkey);
  if (!verified) return std::unexpected("The signature check failed: " + verified.error().text());
  return install_program(settings.install_target, *package);
}

}  // namespace zv::desktop
