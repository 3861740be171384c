// Each command's options as a CLI11 parser that its run and its help both read, so the help
// lists exactly what the parser accepts. CLI11 is a heavy header: only the command files
// (and their test) include this one.
//
// Thread: the main thread; parsers are made, used and dropped by one command.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace eh::app {

// --watch: swap the changed modules' functions in place, or restart the scripts.
enum class WatchMode { kOff, kSwap, kRestart };

struct RunOptions {
  std::optional<std::filesystem::path> package, data, scripts, caFile, device;
  std::optional<std::filesystem::path> snapshot, inputEvents, profileFile;
  std::optional<long> frames;
  std::optional<double> seconds, fixedStep;
  std::optional<std::string> screen;  // WxH[@DPI], read by ParseScreen
  std::optional<std::string> debug;   // [HOST:]PORT
  std::optional<int> profileRate;
  WatchMode watch = WatchMode::kOff;
  bool editor = false, strict = false, windowed = false, debugWait = false;
  long snapshotFrame = 1;
};

struct PackOptions {
  std::vector<std::string> positional;  // SRC OUT
  std::optional<std::filesystem::path> proto, signKey, passphraseFile;
  std::optional<std::string> version, packageId, list;
  std::optional<std::filesystem::path> key;
  bool bytecode = false, strip = false;
};

struct KeygenOptions {
  std::vector<std::string> positional;  // KEY
  std::optional<std::filesystem::path> passphraseFile;
};

struct ScriptOptions {
  std::vector<std::string> luaPaths, nativePaths;
  std::optional<std::string> package, scripts, debug;
  std::optional<std::filesystem::path> caFile, device;
  bool debugWait = false;
  std::vector<std::string> args;  // FILE and the script's own arguments
};

struct ApiOptions {
  std::vector<std::string> positional;  // DIR
  std::optional<std::string> print;
};

struct ProfileOptions {
  std::vector<std::string> positional;  // FILE.json
  int top = 15;
};

// The parsers, their options bound to `o`.
std::unique_ptr<CLI::App> MakeRunParser(RunOptions& o);
std::unique_ptr<CLI::App> MakePackParser(PackOptions& o);
std::unique_ptr<CLI::App> MakeKeygenParser(KeygenOptions& o);
std::unique_ptr<CLI::App> MakeScriptParser(ScriptOptions& o);
std::unique_ptr<CLI::App> MakeApiParser(ApiOptions& o);
std::unique_ptr<CLI::App> MakeProfileParser(ProfileOptions& o);

// Every command's parser (bound to options of its own), in the order the help shows them.
std::vector<std::unique_ptr<CLI::App>> AllParsers();

// Parses a command's arguments. Answers the exit status when the command ends here: 0
// after --help (printed), 2 after a bad command line ("emberhost CMD: ..." and, where it
// helps, the usage, on stderr); std::nullopt when the command goes on.
std::optional<int> Parse(CLI::App& parser, const std::vector<std::string>& args);

// "usage: " and the synopsis.
void PrintUsage(const CLI::App& parser, std::FILE* out);
// The synopsis, what the command does and each option.
void PrintHelp(const CLI::App& parser, std::FILE* out);
// What `emberhost --help` prints: every command with every option.
std::string TopHelp();

}  // namespace eh::app
