/*
 * Turns the arguments of zv-sync into an Opts value, or into the exit that help, version or a bad
 * argument calls for. parse_command_line declares the options and subcommands on a CLI11 app,
 * whose callbacks write into local option objects while it parses. After a successful parse the
 * chosen subcommand's object is copied into Opts. The options that daemon and sync share are
 * declared by add_pass_options, and the rules on repeated options are applied once the options
 * they cover exist.
 */
#include "sync/program/cli.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "cli/port_option.h"
#include "platform/utf8.h"

namespace zv::sync {

namespace {

// Throws because it runs inside CLI11 callbacks, where a ValidationError becomes a command-line
// error. The path options do not pass through it.
std::string valid_text(const std::string& value) {
  if (!platform::is_valid_utf8(value)) throw CLI::ValidationError("invalid UTF-8 was detected");
  return value;
}

// The callbacks keep a reference to `options` and the pointer `hosts` and write through them
// during parsing, so both targets must outlive the parse. A null `hosts` leaves --host out.
void add_pass_options(CLI::App* sub, PassOptions& options, std::string_view mode_help,
                      std::optional<std::vector<std::string>>* hosts) {
  if (hosts) {
    // allow_extra_args(false) gives each --host one value, so a following word is not swallowed as
    // another host. TakeAll then hands the values of all occurrences to one call: "a, b" and "c"
    // become a, b, c.
    sub->add_option_function<std::vector<std::string>>(
           "--host",
           [hosts](const std::vector<std::string>& values) {
             std::vector<std::string> all;
             for (const auto& v : values) {
               for (auto& name : parse_comma_list(valid_text(v))) all.push_back(std::move(name));
             }
             *hosts = std::move(all);
           },
           "Host(s) to pull from, comma separated. Will pull from all hosts if not specified")
        ->type_name("HOST")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  sub->add_option_function<std::string>(
         "--start-date",
         [&options](const std::string& value) {
           // Checked while parsing, so a bad date ends as a command-line error before any sync
           // work starts.
           auto date = parse_date_arg(valid_text(value));
           if (!date) {
             throw CLI::ValidationError(
                 "invalid value '" + value +
                 "' for '--start-date <START_DATE>': " + date.error().text());
           }
           options.start_date = *date;
         },
         "Date to start syncing from. If not specified, start from beginning. Format: YYYY-MM-DD")
      ->type_name("START_DATE");
  sub->add_option_function<std::vector<std::string>>(
         "--buckets",
         [&options](const std::vector<std::string>& values) {
           std::vector<std::string> all;
           for (const auto& v : values) {
             for (auto& name : parse_comma_list(valid_text(v))) all.push_back(std::move(name));
           }
           // Set even when the list is empty: a value of " , " gives a present but empty list,
           // which run_sync_command still treats as a request for advanced sync.
           options.buckets = std::move(all);
         },
         "Specify buckets to sync using a comma-separated list. By default, all buckets are synced")
      ->type_name("BUCKETS")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option_function<std::string>(
         "--mode",
         [&options](const std::string& value) {
           auto mode = sync_mode_from_text(value);
           if (!mode) {
             throw CLI::ValidationError(
                 "--mode <MODE>",
                 "invalid value '" + std::string(value) + "' [possible values: push, pull, both]");
           }
           // Stays unset without --mode, and that matters: run_daemon then follows the
           // configuration file, and run_sync_command may choose the simple sync.
           options.mode = *mode;
         },
         std::string(mode_help) + " [possible values: push, pull, both]")
      ->type_name("MODE");
  // Stored as given; build_plan later refuses a path that is relative or outside the sync folder.
  sub->add_option_function<std::string>(
         "--sync-db", [&options](const std::string& value) { options.sync_db = value; },
         "Full path to sync db file Useful for syncing buckets from a specific db file in the sync "
         "directory. Must be a valid absolute path to a file in the sync directory")
      ->type_name("SYNC_DB");
}

// A single-valued option or a flag given more than once, in the command or a subcommand.
// "-h" asks for the short help, "--help" for the long one; the first of them counts.
bool short_help_asked(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--" the words are plain arguments, so a later "-h" asks for nothing.
    if (arg == "--") break;
    if (arg == "-h") return true;
    if (arg == "--help") return false;
  }
  return false;
}

}  // namespace

std::vector<std::string> parse_comma_list(std::string_view text) {
  std::vector<std::string> list;
  std::string_view whole = platform::trim_unicode_space(text);
  if (whole.empty()) return list;
  size_t start = 0;
  // The last piece sets comma to the size, so start becomes size + 1 and the loop ends. For "a ,
  // ,b" (size 6) start runs 0, 3, 5, 7: "a" is kept, the blank dropped, "b" kept.
  while (start <= whole.size()) {
    size_t comma = whole.find(',', start);
    if (comma == std::string_view::npos) comma = whole.size();
    std::string_view piece = platform::trim_unicode_space(whole.substr(start, comma - start));
    if (!piece.empty()) list.emplace_back(piece);
    start = comma + 1;
  }
  return list;
}

std::expected<models::DateTime, SyncError> parse_date_arg(std::string_view text) {
  // Reads digits from pos, moves pos past them and fails if there are none. The digit limit also
  // keeps the sum far from overflow.
  auto number = [&](size_t& pos, size_t max_digits, int64_t& out) {
    size_t begin = pos;
    out = 0;
    while (pos < text.size() && pos - begin < max_digits && text[pos] >= '0' && text[pos] <= '9') {
      out = out * 10 + (text[pos] - '0');
      ++pos;
    }
    return pos > begin;
  };
  size_t pos = 0;
  int64_t year = 0, month = 0, day = 0;
  bool negative = pos < text.size() && (text[pos] == '-' || text[pos] == '+');
  if (negative) ++pos;
  // Up to six digits are taken greedily, so "20240229" reads 202402 as the year and then fails
  // because '2' is not a dash.
  if (!number(pos, 6, year))
    return std::unexpected(std::string("input contains invalid characters"));
  // Looks at the sign itself, because `negative` is also true for a leading '+'.
  if (text.size() > 0 && text[0] == '-') year = -year;
  if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
  if (text[pos] != '-') return std::unexpected(std::string("input contains invalid characters"));
  ++pos;
  if (!number(pos, 2, month))
    return std::unexpected(std::string("input contains invalid characters"));
  if (pos >= text.size()) return std::unexpected(std::string("premature end of input"));
  if (text[pos] != '-') return std::unexpected(std::string("input contains invalid characters"));
  ++pos;
  if (!number(pos, 2, day)) return std::unexpected(std::string("premature end of input"));
  // Refuses a time after the day: "2024-02-29T10:00" stops at position 10 with text left over.
  if (pos != text.size()) return std::unexpected(std::string("trailing input"));
  auto t =
      models::datetime_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The month and day bounds alone would let 2023-02-29 through; that day is refused by the empty
  // result of the calendar conversion.
  if (!t || month < 1 || month > 12 || day < 1) {
    return std::unexpected(std::string("input is out of range"));
  }
  return *t;
}

CliOutcome parse_command_line(int argc, const char* const* argv) {
  Opts opts;
  CLI::App app{"", "zv-sync"};
  app.set_version_flag("-V,--version", "zv-sync 0.1");
  // No subcommand is accepted too; opts.command then stays empty and the caller has to handle
  // that.
  app.require_subcommand(0, 1);
  // This host is the server to connect to. The --host of the sync subcommand is a different
  // option, naming the peers to pull from.
  app.add_option("--host", opts.host, "Host of instance to connect to")
      ->type_name("HOST")
      ->capture_default_str()
      ->transform([](std::string v) { return valid_text(v); });
  cli::add_port_option(app, opts.port, "Port of instance to connect to");
  app.add_option_function<std::string>(
         "-c,--config", [&opts](const std::string& v) { opts.config = v; },
         "Path to the local zv-server config file")
      ->type_name("CONFIG");
  app.add_option_function<std::string>(
         "--profile", [&opts](const std::string& v) { opts.profile = valid_text(v); },
         "Named instance profile (e.g. \"default\", \"testing\", \"research\"). `--testing` is an "
         "alias for `--profile testing`. Also reads ZV_PROFILE, which zv-panel exports for the "
         "modules it spawns")
      ->type_name("PROFILE");
  app.add_flag("--testing", opts.testing,
               "Convenience option for using the default testing host and port. Alias for "
               "`--profile testing`");
  app.add_option_function<std::string>(
         "--sync-dir", [&opts](const std::string& v) { opts.sync_dir = v; },
         "Full path to sync directory. If not specified, use ZV_SYNC_DIR env var, or default to "
         "~/ZorvekSync")
      ->type_name("SYNC_DIR");
  app.add_flag("--verbose", opts.verbose, "Enable debug logging");
  // A single-valued option or flag given twice is refused.
  for (auto* option : app.get_options()) {
    if (option->get_name() != "--help") option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  // Filled by callbacks during the parse, so these must stay in scope until parse_or_exit returns.
  DaemonCommand daemon;
  SyncCommand sync;
  auto* daemon_app = app.add_subcommand(
      "daemon", "Daemon subcommand Starts zv-sync as a daemon, which will sync every 5 minutes");
  add_pass_options(daemon_app, daemon.options,
                   "Mode to sync in. Can be \"push\", \"pull\", or \"both\". If not given, follows "
                   "zv-sync's own config.toml: push-only unless `pull = true` is set there (#714)",
                   nullptr);
  // Read from the raw arguments because the footers are chosen while the app is being built,
  // before CLI11 has parsed anything.
  const bool short_help = short_help_asked(argc, argv);
  auto* sync_app = app.add_subcommand("sync", "Sync subcommand");
  if (!short_help) {
    sync_app->footer(
        "Syncs data between local zv-server and sync directory. First pulls remote buckets from "
        "the sync directory to the local zv-server. Then pushes local buckets from the zv-server "
        "to the local sync directory.");
  }
  add_pass_options(sync_app, sync.options,
                   "Mode to sync in. Can be \"push\", \"pull\", or \"both\". Defaults to \"both\". "
                   "Implies advanced sync mode (see below), since the simple host-based sync mode "
                   "always does both",
                   &sync.host);
  auto* list_app = app.add_subcommand("list", "List buckets and their sync status");
  auto* status_app = app.add_subcommand(
      "status", "Doctor: classify every entry in the sync folder and say why pull is empty");
  if (!short_help) {
    // The long help heads with the full sentence; the command list keeps the short text.
    status_app->footer(
        "3-level peers come from the same `RemoteDb` walker `pull_all` uses; 2-level leftovers "
        "and unrecognised entries sit on top of that list. Also prints the last persisted "
        "`SyncReport` (what the previous pass did). Does not create staging files.");
  }
  cli::add_help_subcommand(app);
  // --host and --buckets are left out because their repeated values are joined; Throw would refuse
  // them.
  for (auto* sub : {daemon_app, sync_app}) {
    for (auto* option : sub->get_options()) {
      std::string name = option->get_name();
      if (name != "--help" && name != "--host" && name != "--buckets") {
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
      }
    }
  }

  // Passed on as a callback because parsed() has no useful answer until the arguments have been
  // read.
  auto long_status_help = [&] {
    if (!short_help && status_app->parsed()) {
      status_app->description(
          "Doctor: classify every entry in the sync folder and say why pull is empty.");
    }
  };
  if (auto exit = cli::parse_or_exit(app, argc, argv, "zv-sync [OPTIONS] [COMMAND]",
                                     long_status_help)) {
    return *exit;
  }
  // Copied only now, when the callbacks have filled the objects. At most one of these tests holds,
  // as require_subcommand allows one subcommand.
  if (daemon_app->parsed()) opts.command = daemon;
  if (sync_app->parsed()) opts.command = sync;
  if (list_app->parsed()) opts.command = ListCommand{};
  if (status_app->parsed()) opts.command = StatusCommand{};
  return opts;
}

}  // namespace zv::sync
