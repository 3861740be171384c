// The executable's commands. Each answers the process exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace eh::app {

int RunCommand(const std::vector<std::string>& args);
int PackCommand(const std::vector<std::string>& args);
int KeygenCommand(const std::vector<std::string>& args);

// The passphrase of a signing key: the file's first line. Throws std::runtime_error when
// the file cannot be read or the line is empty.
std::string ReadPassphraseFile(const std::filesystem::path& file);
int ScriptCommand(const std::vector<std::string>& args);
int ApiCommand(const std::vector<std::string>& args);
// emberhost profile FILE.json [--top N]: the tables of a trace written by run --profile.
int ProfileCommand(const std::vector<std::string>& args);

}  // namespace eh::app
