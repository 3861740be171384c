#include "app/CommandLine.h"

#include <string>

namespace eh::app {

namespace {

// Prints text with every line indented by `indent` spaces.
void PutIndented(const char* text, int indent, std::FILE* out) {
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    std::fprintf(out, "%*s%.*s\n", indent, "", static_cast<int>(line.size()), line.data());
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

}  // namespace

const CommandSpec& RunSpec() {
  static const CommandSpec spec{
      "run",
      "emberhost run [--package DIR] --data DIR [--scripts SRC [--watch]] [--strict]\n"
      "              [--device PROFILE.json] [--frames N] [--seconds S] [--editor]\n"
      "              [--ca-file FILE] [--screen WxH[@DPI]] [--input EVENTS]\n"
      "              [--fixed-step S] [--debug [HOST:]PORT [--debug-wait]]\n"
      "              [--profile FILE.json [--profile-rate HZ]]\n"
      "              [--window] [--snapshot FILE.png [--snapshot-frame N]]",
      "boot a script package (DIR/assets, DIR/resources) with --data as the persistent\n"
      "data directory, until the scripts quit, SIGINT/SIGTERM, or the frame/second limit",
      {
          {"--package", "DIR", "the script package: DIR/assets and DIR/resources"},
          {"--data", "DIR", "the persistent data directory (required)"},
          {"--scripts", "SRC",
           "modules (and proto.bytes) from the source folder SRC instead of the archive"},
          {"--watch", "", "reload when a file below SRC changes (needs --scripts)"},
          {"--strict", "", "the first script error ends the run with status 1"},
          {"--device", "PROFILE.json", "run on the simulated phone of the profile"},
          {"--frames", "N", "stop after N frames"},
          {"--seconds", "S", "stop after S seconds"},
          {"--editor", "",
           "run as inside the editor: no package version check, HotfixMethod.Enable false"},
          {"--ca-file", "FILE",
           "trust the CA certificates in FILE (PEM) as well as the system's for https;\n"
           "certificates and host names are always verified"},
          {"--screen", "WxH[@DPI]", "the screen's pixels and density (540x960@160)"},
          {"--input", "EVENTS", "a file of timed touches and keys (docs/scripting.md)"},
          {"--fixed-step", "S", "seconds between fixed steps (0.02)"},
          {"--window", "", "show every frame of the UI in a desktop window (540 x 960)"},
          {"--snapshot", "FILE.png",
           "draw the UI after frame N into FILE.png, then end the run unless --window,\n"
           "--frames or --seconds keeps it going"},
          {"--snapshot-frame", "N", "the frame --snapshot draws (1)"},
          {"--debug", "[HOST:]PORT",
           "listen for a Debug Adapter Protocol client (an editor's debugger) on\n"
           "127.0.0.1 unless HOST is named (docs/debugging.md)"},
          {"--debug-wait", "", "hold the start until the debugger has attached"},
          {"--profile", "FILE.json",
           "write a trace of the frames, hooks, routines, web requests, socket batches,\n"
           "collection steps and sampled script functions to FILE.json (Chrome trace events)"},
          {"--profile-rate", "HZ", "samples a second of script code (10000)"},
      }};
  return spec;
}

const CommandSpec& PackSpec() {
  static const CommandSpec spec{
      "pack",
      "emberhost pack SRC OUT [--proto FILE] [--bytecode] [--sign KEY [--passphrase-file F]\n"
      "               [--version \"MINOR MAJOR\"] [--package-id ID]]\n"
      "emberhost pack --list ARCHIVE [--key PUBLIC_KEY]",
      "compile and pack every .lua file below SRC into the script archive OUT; with\n"
      "--list, list an archive's entries and their sizes, and whether its signature\n"
      "verifies with the public key",
      {
          {"--proto", "FILE", "the descriptor set to pack (SRC/proto.bytes)"},
          {"--bytecode", "", "store precompiled modules (signed archives only)"},
          {"--sign", "KEY", "sign the archive with the private key KEY"},
          {"--passphrase-file", "F", "the signing key's passphrase: F's first line"},
          {"--version", "\"MINOR MAJOR\"", "the version signed into the archive (needs --sign)"},
          {"--package-id", "ID", "the package id signed into the archive (needs --sign)"},
          {"--list", "ARCHIVE", "list ARCHIVE instead of packing (comes first)"},
          {"--key", "PUBLIC_KEY", "with --list: check the signature with PUBLIC_KEY"},
      }};
  return spec;
}

const CommandSpec& KeygenSpec() {
  static const CommandSpec spec{
      "keygen",
      "emberhost keygen KEY [--passphrase-file FILE]",
      "write a new Ed25519 key pair: KEY (private) and KEY.pub (the package's\n"
      "resources/scriptkey.pub)",
      {
          {"--passphrase-file", "FILE", "the private key's passphrase: FILE's first line"},
      }};
  return spec;
}

const CommandSpec& ScriptSpec() {
  static const CommandSpec spec{
      "script",
      "emberhost script [--package PKG | --scripts DIR] [--lua-path DIR]...\n"
      "                 [--native-path DIR]... [--ca-file FILE] [--device PROFILE]\n"
      "                 [--debug [HOST:]PORT [--debug-wait]] FILE [ARGS...]",
      "run one Lua file with the host binding; exits with the script's status. require\n"
      "finds modules next to FILE and in each --lua-path DIR, then the game's modules of\n"
      "PKG or DIR, and native modules (DIR/name.so) only in each --native-path DIR; print\n"
      "writes to standard output, the log to standard error. Options come before FILE.",
      {
          {"--package", "PKG", "the game's modules from the package PKG"},
          {"--scripts", "DIR", "the game's modules from the source folder DIR"},
          {"--lua-path", "DIR", "also find Lua modules in DIR (repeatable)"},
          {"--native-path", "DIR", "find native modules (DIR/name.so) in DIR (repeatable)"},
          {"--ca-file", "FILE", "trust the CA certificates in FILE (PEM) as well"},
          {"--device", "PROFILE", "run on the simulated phone of the profile"},
          {"--debug", "[HOST:]PORT",
           "listen for a Debug Adapter Protocol client on 127.0.0.1 unless HOST is named"},
          {"--debug-wait", "", "hold the start until the debugger has attached"},
      }};
  return spec;
}

const CommandSpec& ApiSpec() {
  static const CommandSpec spec{
      "api",
      "emberhost api [DIR] | api --print md|lua",
      "write the script API reference, taken from the bindings themselves, to DIR/api.md\n"
      "and the Lua language-server annotations to DIR/emberhost-api.lua (DIR: docs)",
      {
          {"--print", "md|lua", "print one of them instead of writing both"},
      }};
  return spec;
}

const CommandSpec& ProfileSpec() {
  static const CommandSpec spec{
      "profile",
      "emberhost profile FILE.json [--top N]",
      "print the top N functions by self and total time and the slowest frames of a\n"
      "trace written by run --profile",
      {
          {"--top", "N", "how many functions and frames (15)"},
      }};
  return spec;
}

std::vector<const CommandSpec*> AllCommands() {
  return {&RunSpec(), &PackSpec(), &KeygenSpec(), &ScriptSpec(), &ApiSpec(), &ProfileSpec()};
}

const OptionSpec* FindOption(const CommandSpec& cmd, std::string_view name) {
  for (const OptionSpec& o : cmd.options)
    if (name == o.name) return &o;
  return nullptr;
}

void PrintUsage(const CommandSpec& cmd, std::FILE* out) {
  std::string_view rest(cmd.synopsis);
  bool first = true;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    std::fprintf(out, "%s%.*s\n", first ? "usage: " : "       ", static_cast<int>(line.size()),
                 line.data());
    first = false;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

void PrintHelp(const CommandSpec& cmd, std::FILE* out) {
  PrintUsage(cmd, out);
  PutIndented(cmd.about, 4, out);
  if (!cmd.options.empty()) std::fputs("  options:\n", out);
  for (const OptionSpec& o : cmd.options) {
    std::fprintf(out, "    %s%s%s\n", o.name, *o.value ? " " : "", o.value);
    PutIndented(o.help, 8, out);
  }
}

}  // namespace eh::app
