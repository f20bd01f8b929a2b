#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <sstream>
#include <vector>

namespace zv::cli {
namespace {

constexpr const char* kHelpName = "help";
constexpr const char* kHelpTarget = "COMMAND";

// The help of `app` itself. CLI11's App::help() gives the help of the subcommand that was parsed,
// which after "help" would be the help subcommand's own.
std::string help_of(const CLI::App& app, const std::string& path) {
  return app.get_formatter()->make_help(&app, path, CLI::AppFormatMode::Normal);
}

// The single-valued option of `app` or its subcommands that was given more than once.
const CLI::Option* repeated_option(const CLI::App& app) {
  for (const auto* option : app.get_options()) {
    if (option->count() > 1 && option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
      return option;
    }
  }
  for (const auto* sub : app.get_subcommands({})) {
    if (const auto* found = repeated_option(*sub)) return found;
  }
  return nullptr;
}

// The option as the usage shows it: "--port <PORT>".
std::string usage_name(const CLI::Option& option) {
  std::string name = option.get_name();
  if (!option.get_type_name().empty()) name += " <" + option.get_type_name() + ">";
  return name;
}

// The subcommand of `app` named `name`, or null.
const CLI::App* subcommand(const CLI::App& app, const std::string& name) {
  auto found = app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

// What the help subcommand prints: the program's help, or that of the named subcommand. The
// name is the help subcommand's value, unless the parser took it as that subcommand itself (a
// program that allows more than one subcommand).
CliExit run_help(const CLI::App& app, const CLI::App& help, std::string_view usage) {
  std::string program = app.get_name();
  const CLI::App* named = nullptr;
  for (const CLI::App* sub : app.get_subcommands()) {
    if (sub != &help) named = sub;
  }
  const CLI::Option* target = help.get_option_no_throw(kHelpTarget);
  if (named == nullptr && target != nullptr && target->count() > 0) {
    std::string name = target->as<std::string>();
    named = subcommand(app, name);
    if (named == nullptr || named == &help) {
      return usage_error("unrecognized subcommand '" + name + "'", usage);
    }
  }
  if (named == nullptr) return {0, help_of(app, program), ""};
  return {0, help_of(*named, program + " " + named->get_name()), ""};
}

}  // namespace

void add_help_subcommand(CLI::App& app) {
  auto* help =
      app.add_subcommand(kHelpName, "Print this message or the help of the given subcommand(s)");
  // The name is read back from the option's results (run_help); nothing is bound to it.
  help->add_option_function<std::string>(
      kHelpTarget, [](const std::string&) {}, "The subcommand whose help to print");
}

CliExit usage_error(std::string_view message, std::string_view usage) {
  std::string err = "error: ";
  err.append(message);
  err += "\n\nUsage: ";
  err.append(usage);
  err += "\n\nFor more information, try '--help'.\n";
  return {kExitUsage, "", std::move(err)};
}

std::optional<CliExit> parse_or_exit(CLI::App& app, int argc, const char* const* argv,
                                     std::string_view usage,
                                     const std::function<void()>& before_help) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0) {
      if (const CLI::Option* repeated = repeated_option(app)) {
        return usage_error(
            "the argument '" + usage_name(*repeated) + "' cannot be used multiple times", usage);
      }
      return usage_error(e.what(), usage);
    }
    if (before_help && dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr) before_help();
    // Help and version: CLI11 prints them, for the subcommand they were asked of.
    std::ostringstream out, err;
    app.exit(e, out, err);
    return CliExit{0, out.str(), err.str()};
  }
  const CLI::App* help = subcommand(app, kHelpName);
  if (help != nullptr && help->parsed()) return run_help(app, *help, usage);
  return std::nullopt;
}

int print_exit(const CliExit& exit) {
  std::fwrite(exit.out.data(), 1, exit.out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(exit.err.data(), 1, exit.err.size(), stderr);
  return exit.exit_code;
}

}  // namespace zv::cli
