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
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
      "                [--frames N] [--seconds S] [--editor] [--ca-file FILE]\n"
      "                [--screen WxH[@DPI]] [--input EVENTS] [--fixed-step S]\n"
      "                [--profile FILE.json [--profile-rate HZ]]\n"
      "      boot a script package (DIR/assets, DIR/resources) with --data as the\n"
      "      persistent data directory, until the scripts quit, SIGINT/SIGTERM, or the\n"
      "      frame/second limit. --scripts: modules (and proto.bytes) from the source\n"
      "      folder SRC instead of the archive; --watch: reload when a file below SRC\n"
      "      changes; --strict: the first script error ends the run with status 1;\n"
      "      --screen: the screen's pixels and density (540x960@160); --input: a file of\n"
      "      timed touches and keys (docs/scripting.md); --fixed-step: seconds between\n"
      "      fixed steps (0.02); --profile: write a trace of the frames, hooks, routines,\n"
      "      web requests, socket batches, collection steps and sampled script functions\n"
      "      to FILE.json (Chrome trace events), sampling HZ times a second of script\n"
      "      code (10000)\n"
      "  emberhost pack SRC OUT [--proto FILE] [--bytecode] [--sign KEY [--passphrase-file F]]\n"
      "      compile and pack every .lua file below SRC into the script archive OUT\n"
      "      (with SRC/proto.bytes unless --proto names another descriptor set); --sign\n"
      "      signs it with the private key KEY, --bytecode stores precompiled modules\n"
      "      (signed archives only)\n"
      "  emberhost pack --list ARCHIVE [--key PUBLIC_KEY]\n"
      "      list an archive's entries and their sizes, and whether its signature\n"
      "      verifies with the public key\n"
      "  emberhost keygen KEY [--passphrase-file F]\n"
      "      write a new Ed25519 key pair: KEY (private) and KEY.pub (the package's\n"
      "      resources/scriptkey.pub)\n"
      "  emberhost script [--package PKG | --scripts SRC] [--lua-path DIR]...\n"
      "                   [--native-path DIR]... [--ca-file FILE] [--device PROFILE]\n"
      "                   FILE [ARGS...]\n"
      "      run one Lua file with the host binding; exits with the script's status.\n"
      "      require finds modules next to FILE and in each --lua-path DIR, then the\n"
      "      game's modules of PKG or SRC, and native modules (DIR/name.so) only in\n"
      "      each --native-path DIR; --device: on the simulated phone of the profile;\n"
      "      print writes to standard output, the log to standard error\n"
      "  emberhost api [DIR] | api --print md|lua\n"
      "      write the script API reference, taken from the bindings themselves, to\n"
      "      DIR/api.md and the Lua language-server annotations to DIR/emberhost-api.lua\n"
      "      (DIR: docs), or print one of them\n"
      "  emberhost profile FILE.json [--top N]\n"
      "      print the top N (15) functions by self and total time and the slowest\n"
      "      frames of a trace written by run --profile\n"
      "  --ca-file FILE (run, script): trust the CA certificates in FILE (PEM) as well as\n"
      "      the system's for https; certificates and host names are always verified\n"
      "  --debug [HOST:]PORT [--debug-wait] (run, script): listen for a Debug Adapter\n"
      "      Protocol client (an editor's debugger) on 127.0.0.1 unless HOST is named;\n"
      "      --debug-wait holds the start until it has attached (docs/debugging.md)\n",
      out);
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
  const std::string cmd = args[0];
  args.erase(args.begin());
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
