// emberhost: run a script package, pack scripts into an archive, or run one script file.
//
//   emberhost run [--package DIR] --data DIR [--scripts DIR [--watch]] [--strict]
//                 [--ca-file FILE] ...
//   emberhost pack SRC OUT [--proto FILE] [--bytecode] [--sign KEY [--passphrase-file FILE]]
//   emberhost pack --list ARCHIVE [--key PUBLIC_KEY]
//   emberhost keygen KEY [--passphrase-file FILE]
//   emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]... [--ca-file FILE]
//                    FILE [ARGS...]
//   emberhost api [DIR] | api --print md|lua
//   emberhost profile FILE.json [--top N]
//   run and script also take --debug [HOST:]PORT [--debug-wait]
//
// Each command's options are in app/CommandLine.cpp, the table its parser and help share.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "boot/MainValue.h"

namespace {

// Every command with every option, from the tables the parsers read.
void Usage(std::FILE* out) {
  std::fputs("usage: emberhost --help | --version | CMD --help\n", out);
  for (const eh::app::CommandSpec* cmd : eh::app::AllCommands()) {
    std::fputs("\n", out);
    eh::app::PrintHelp(*cmd, out);
  }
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
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    Usage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version" || args[0] == "version") {
    std::printf("emberhost %s\n", eh::boot::MainValue::Version().c_str());
    return 0;
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  // CMD --help: the first argument only, so that a script's own arguments stay its own.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    for (const eh::app::CommandSpec* spec : eh::app::AllCommands()) {
      if (cmd != spec->name) continue;
      eh::app::PrintHelp(*spec, stdout);
      return 0;
    }
  }
  if (cmd == "run") return eh::app::RunCommand(args);
  if (cmd == "pack") return eh::app::PackCommand(args);
  if (cmd == "keygen") return eh::app::KeygenCommand(args);
  if (cmd == "script") return eh::app::ScriptCommand(args);
  if (cmd == "api") return eh::app::ApiCommand(args);
  if (cmd == "profile") return eh::app::ProfileCommand(args);
  std::fprintf(stderr, "emberhost: unknown command '%s'\n", cmd.c_str());
  Usage(stderr);
  return 2;
}
