// emberhost api: the script API reference, from the binding registry itself.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Bindings.h"
#include "app/CommandLine.h"
#include "app/Commands.h"
#include "script/lua/ApiDocs.h"

namespace eh::app {
namespace {

// The stream is closed before it is tested, because buffered text may reach the disk only on
// close; a full disk then still gives false.
bool WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "emberhost api: cannot write %s\n", path.string().c_str());
    return false;
  }
  return true;
}

}  // namespace

int ApiCommand(const std::vector<std::string>& args) {
  ApiOptions o;
  auto parser = MakeApiParser(o);
  if (auto status = Parse(*parser, args)) return *status;
  if (o.positional.size() > 1) {
    PrintUsage(*parser, stderr);
    return 2;
  }
  // Without --print this is empty, matches neither form below, and so leads to writing both files.
  const std::string print = o.print.value_or("");
  const std::filesystem::path dir = o.positional.empty() ? "docs" : o.positional[0];
  // The bindings must be registered before CollectApi, which reads what they registered.
  RegisterBindings();
  script::ApiDocs docs = script::CollectApi();
  // Warnings go to stderr, so with --print stdout holds just the document.
  for (const std::string& m : docs.Undescribed())
    std::fprintf(stderr, "emberhost api: warning: %s has no description\n", m.c_str());
  if (print == "md") {
    std::fputs(docs.Markdown().c_str(), stdout);
    return 0;
  }
  if (print == "lua") {
    std::fputs(docs.Annotations().c_str(), stdout);
    return 0;
  }
  // ec is not looked at: if the folder could not be made, the first WriteFile fails and names the
  // path.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!WriteFile(dir / "api.md", docs.Markdown()) ||
      !WriteFile(dir / "emberhost-api.lua", docs.Annotations()))
    return 1;
  std::printf("wrote %s and %s\n", (dir / "api.md").string().c_str(),
              (dir / "emberhost-api.lua").string().c_str());
  return 0;
}

}  // namespace eh::app
