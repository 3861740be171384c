#include <cstdio>

#include "app/Commands.h"

namespace eh::app {

int ScriptCommand(const std::vector<std::string>&) {
  std::fputs("emberhost script: not available in this build\n", stderr);
  return 2;
}

}  // namespace eh::app
