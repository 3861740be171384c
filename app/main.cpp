// emberhost: run a script package, pack scripts into an archive, or run one script file.
//
//   emberhost run [--package DIR] --data DIR [--scripts DIR [--watch[=swap|restart]]] [--strict]
//                 [--ca-file FILE] ...
//   emberhost pack SRC OUT [--proto FILE] [--bytecode [--strip]] [--sign KEY ...]
//   emberhost pack --list ARCHIVE [--key PUBLIC_KEY]
//   emberhost keygen KEY [--passphrase-file FILE]
//   emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]... [--ca-file FILE]
//                    FILE [ARGS...]
//   emberhost api [DIR] | api --print md|lua
//   emberhost profile FILE.json [--top N]
//   run and script also take --debug [HOST:]PORT [--debug-wait]
//
// Each command's options are in app/CommandLine.cpp, the parser its run and help share.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "boot/MainValue.h"

namespace {

using CommandFn = int (*)(const std::vector<std::string>&);

struct Command {
  const char* name;
  CommandFn run;
};

constexpr Command kCommands[] = {
    {"run", &eh::app::RunCommand},       {"pack", &eh::app::PackCommand},
    {"keygen", &eh::app::KeygenCommand}, {"script", &eh::app::ScriptCommand},
    {"api", &eh::app::ApiCommand},       {"profile", &eh::app::ProfileCommand},
};

// The words before the command: --help and --version; the command and its words are left
// over for the command's own parser.
int Dispatch(std::vector<std::string> args) {
  // "help" and "version" as words, for those who type them so.
  if (!args.empty() && (args[0] == "help" || args[0] == "version")) args[0] = "--" + args[0];
  CLI::App top("", "emberhost");
  top.prefix_command();
  top.set_help_flag();
  bool help = false;
  top.add_flag("-h,--help", help);
  top.set_version_flag("--version", "emberhost " + eh::boot::MainValue::Version());
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    top.parse(reversed);
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "emberhost: %s\n", e.what());
    return 2;
  }
  if (help) {
    std::fputs(eh::app::TopHelp().c_str(), stdout);
    return 0;
  }
  std::vector<std::string> rest = top.remaining();
  if (rest.empty()) {
    std::fputs(eh::app::TopHelp().c_str(), stderr);
    return 2;
  }
  const std::string cmd = rest.front();
  rest.erase(rest.begin());
  for (const Command& c : kCommands)
    if (cmd == c.name) return c.run(rest);
  std::fprintf(stderr, "emberhost: unknown command '%s'\n", cmd.c_str());
  std::fputs(eh::app::TopHelp().c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed console or peer is an error on that write, not the end of the game (which
  // may not have saved yet).
  std::signal(SIGPIPE, SIG_IGN);
  // Unless TZ is set, glibc's mktime checks /etc/localtime with a stat on every call, and
  // libzip calls it for each entry of an archive it opens, twice when it compares local
  // and central headers: 6,000 system calls, most of the open, for a 3,000-module archive.
  // Naming the same zone file keeps local time as it is.
  if (!std::getenv("TZ")) setenv("TZ", ":/etc/localtime", 0);
  return Dispatch(std::vector<std::string>(argv + 1, argv + argc));
}
