// Each command's options, in one table that both its parser and its help read, so the help
// lists exactly what the parser accepts.
//
// Thread: tables are constant; the functions only print.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace eh::app {

struct OptionSpec {
  const char* name;   // "--data"
  const char* value;  // its value's placeholder ("DIR"), or "" for a flag
  const char* help;   // one line or more, already wrapped
};

struct CommandSpec {
  const char* name;      // "run"
  const char* synopsis;  // the usage lines, each starting with "emberhost <name>"
  const char* about;     // what it does, wrapped and indented
  std::vector<OptionSpec> options;
};

const CommandSpec& RunSpec();
const CommandSpec& PackSpec();
const CommandSpec& KeygenSpec();
const CommandSpec& ScriptSpec();
const CommandSpec& ApiSpec();
const CommandSpec& ProfileSpec();
// Every command, in the order the help shows them.
std::vector<const CommandSpec*> AllCommands();

// The option named `name` in the command's table, or null for one the command does not know.
const OptionSpec* FindOption(const CommandSpec& cmd, std::string_view name);

// "usage: " and the synopsis.
void PrintUsage(const CommandSpec& cmd, std::FILE* out);
// The synopsis, what the command does and each option.
void PrintHelp(const CommandSpec& cmd, std::FILE* out);

}  // namespace eh::app
