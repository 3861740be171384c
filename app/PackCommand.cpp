#include <cstdio>
#include <optional>

#include "app/Commands.h"
#include "script/PackChecks.h"
#include "script/ScriptPacker.h"

namespace eh::app {
namespace {

// emberhost pack --list ARCHIVE: each entry with its unpacked size, then the total.
int ListCommand(const std::string& archive) {
  try {
    const auto listing = script::ListArchive(archive);
    uint64_t total = 0;
    for (const auto& e : listing.entries) {
      std::printf("%10llu  %s%s\n", static_cast<unsigned long long>(e.size), e.name.c_str(),
                  e.readable ? "" : "  (unreadable: the host would refuse it)");
      total += e.size;
    }
    std::printf("%zu entries, %llu bytes\n", listing.entries.size(),
                static_cast<unsigned long long>(total));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int PackCommand(const std::vector<std::string>& args) {
  constexpr const char* kUsage =
      "usage: emberhost pack SRC OUT [--proto FILE]\n"
      "       emberhost pack --list ARCHIVE\n";
  if (!args.empty() && args[0] == "--list") {
    if (args.size() != 2) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return ListCommand(args[1]);
  }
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
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (proto && !std::filesystem::is_regular_file(*proto)) {
    std::fprintf(stderr, "emberhost pack: no such file: %s\n", proto->c_str());
    return 2;
  }
  try {
    auto r = script::PackScripts(pos[0], pos[1], proto);
    for (const auto& s : r.skipped) std::printf("skipped %s\n", s.c_str());
    for (const auto& w : r.warnings)
      std::fprintf(stderr, "emberhost pack: warning: %s\n", w.c_str());
    std::printf("packed %d modules%s into %s\n", r.modules, r.proto ? " and proto.bytes" : "",
                pos[1].c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost pack: %s\n", e.what());
    return 1;
  }
}

}  // namespace eh::app
