// The executable's commands. Each answers the process exit status.
#pragma once

#include <string>
#include <vector>

namespace eh::app {

int RunCommand(const std::vector<std::string>& args);
int PackCommand(const std::vector<std::string>& args);
int ScriptCommand(const std::vector<std::string>& args);
int ApiCommand(const std::vector<std::string>& args);

}  // namespace eh::app
