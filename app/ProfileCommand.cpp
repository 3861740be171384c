/*
 * Prints a summary of one trace file on standard output; the exit status is 2 for a wrong number
 * of files, 1 when summarizing throws.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/TraceSummary.h"

namespace eh::app {

int ProfileCommand(const std::vector<std::string>& args) {
  ProfileOptions o;
  auto parser = MakeProfileParser(o);
  if (auto status = Parse(*parser, args)) return *status;
  if (o.positional.size() > 1) {
    std::fputs("emberhost profile: give one trace file\n", stderr);
    return 2;
  }
  if (o.positional.empty()) {
    PrintUsage(*parser, stderr);
    return 2;
  }
  const std::string& file = o.positional[0];
  const int top = o.top;
  try {
    // The text is complete before fputs runs, so an exception from either step leaves no partial
    // summary on standard output.
    const TraceSummary summary = SummarizeTraceFile(file);
    std::fputs(FormatSummary(summary, top).c_str(), stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emberhost profile: %s: %s\n", file.c_str(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace eh::app
