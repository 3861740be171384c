#include <cstdio>
#include <optional>

#include "app/Commands.h"
#include "script/ScriptPacker.h"

namespace eh::app {

int PackCommand(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  std::optional<std::filesystem::path> proto;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--proto") {
      if (i + 1 >= args.size()) {
        std::fputs("emberhost pack: --proto needs a file\n", stderr);
        return 2;
      }
      proto = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "emberhost pack: unknown option '%s'\n", args[i].c_str());
      return 2;
    } else {
      pos.push_back(args[i]);
    }
  }
  if (pos.size() != 2) {
    std::fputs("usage: emberhost pack SRC OUT [--proto FILE]\n", stderr);
    return 2;
  }
  if (proto && !std::filesystem::is_regular_file(*proto)) {
    std::fprintf(stderr, "emberhost pack: no such file: %s\n", proto->c_str());
    return 2;
  }
  try {
    auto r = script::PackScripts(pos[0], pos[1], proto);
    std::printf("packed %d modules%s into %s\n", r.modules, r.proto ? " and proto.bytes" : "",
                pos[1].c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace eh::app
