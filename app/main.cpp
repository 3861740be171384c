// emberhost: run a script package, pack scripts into an archive, or run one script file.
//
//   emberhost run [--package DIR] --data DIR [--scripts DIR [--watch]] [--strict] ...
//   emberhost pack SRC OUT [--proto FILE] | pack --list ARCHIVE
//   emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]... FILE [ARGS...]
//   emberhost api [DIR] | api --print md|lua
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Commands.h"

namespace {

void Usage(std::FILE* out) {
  std::fputs(
      "usage:\n"
      "  emberhost run [--package DIR] --data DIR [--scripts SRC [--watch]] [--strict]\n"
      "                [--frames N] [--seconds S] [--editor]\n"
      "      boot a script package (DIR/assets, DIR/resources) with --data as the\n"
      "      persistent data directory, until the scripts quit, SIGINT/SIGTERM, or the\n"
      "      frame/second limit. --scripts: modules (and proto.bytes) from the source\n"
      "      folder SRC instead of the archive; --watch: reload when a file below SRC\n"
      "      changes; --strict: the first script error ends the run with status 1\n"
      "  emberhost pack SRC OUT [--proto FILE]\n"
      "      compile and pack every .lua file below SRC into the script archive OUT\n"
      "      (with SRC/proto.bytes unless --proto names another descriptor set)\n"
      "  emberhost pack --list ARCHIVE\n"
      "      list an archive's entries and their sizes\n"
      "  emberhost script [--package PKG | --scripts SRC] [--lua-path DIR]...\n"
      "                   [--native-path DIR]... FILE [ARGS...]\n"
      "      run one Lua file with the host binding; exits with the script's status.\n"
      "      require finds modules next to FILE and in each --lua-path DIR, then the\n"
      "      game's modules of PKG or SRC, and native modules (DIR/name.so) only in\n"
      "      each --native-path DIR\n"
      "  emberhost api [DIR] | api --print md|lua\n"
      "      write the script API reference, taken from the bindings themselves, to\n"
      "      DIR/api.md and the Lua language-server annotations to DIR/emberhost-api.lua\n"
      "      (DIR: docs), or print one of them\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed console or peer is an error on that write, not the end of the game (which
  // may not have saved yet).
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    Usage(args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "run") return eh::app::RunCommand(args);
  if (cmd == "pack") return eh::app::PackCommand(args);
  if (cmd == "script") return eh::app::ScriptCommand(args);
  if (cmd == "api") return eh::app::ApiCommand(args);
  std::fprintf(stderr, "emberhost: unknown command '%s'\n", cmd.c_str());
  Usage(stderr);
  return 2;
}
