#include <cstdio>
#include <exception>
#include <string>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/TraceSummary.h"

namespace eh::app {

int ProfileCommand(const std::vector<std::string>& args) {
  std::string file;
  int top = 15;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--top") {
      size_t used = 0;
      try {
        if (i + 1 >= args.size()) throw std::invalid_argument("missing");
        top = std::stoi(args[i + 1], &used);
        if (used != args[i + 1].size() || top < 1) throw std::invalid_argument("not positive");
      } catch (const std::exception&) {
        std::fputs("emberhost profile: --top needs a positive number\n", stderr);
        return 2;
      }
      ++i;
    } else if (!a.empty() && a[0] == '-' && !FindOption(ProfileSpec(), a)) {
      std::fprintf(stderr, "emberhost profile: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (file.empty()) {
      file = a;
    } else {
      std::fputs("emberhost profile: give one trace file\n", stderr);
      return 2;
    }
  }
  if (file.empty()) {
    PrintUsage(ProfileSpec(), stderr);
    return 2;
  }
  try {
    const TraceSummary summary = SummarizeTraceFile(file);
    std::fputs(FormatSummary(summary, top).c_str(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost profile: %s: %s\n", file.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace eh::app
