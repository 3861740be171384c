// The demo's script update service: tells the hotfix scripts which script version is
// current and serves its archive.
//
//   demo_update_service --root DIR [--host 127.0.0.1] [--port 0] [--port-file FILE]
//
//   GET /latest           "version: <minor> <major>" of DIR/version.txt
//   GET /version.txt      DIR/version.txt
//   GET /luacode.assetpk  DIR/luacode.assetpk
//
// With --port 0 the system picks a free port; --port-file receives it once the service
// listens. Stops on SIGINT or SIGTERM.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

httplib::Server* g_server = nullptr;

extern "C" void OnSignal(int) {
  if (g_server) g_server->stop();
}

std::optional<std::string> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Usage() {
  std::fputs("usage: demo_update_service --root DIR [--host H] [--port N] [--port-file FILE]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<std::filesystem::path> portFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--root")
      root = argv[++i];
    else if (a == "--host")
      host = argv[++i];
    else if (a == "--port")
      port = std::atoi(argv[++i]);
    else if (a == "--port-file")
      portFile = argv[++i];
    else
      return Usage();
  }
  if (root.empty() || !std::filesystem::is_directory(root)) {
    std::fprintf(stderr, "demo_update_service: no such folder: %s\n", root.c_str());
    return 2;
  }

  httplib::Server server;
  server.set_keep_alive_max_count(1);
  auto serveFile = [root](const std::string& name, const char* type) {
    return [root, name, type](const httplib::Request&, httplib::Response& res) {
      auto body = ReadFile(root / name);
      if (!body) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      res.set_content(*body, type);
    };
  };
  server.Get("/latest", [root](const httplib::Request&, httplib::Response& res) {
    auto v = ReadFile(root / "version.txt");
    if (!v) {
      res.status = 404;
      return;
    }
    while (!v->empty() && (v->back() == '\n' || v->back() == '\r')) v->pop_back();
    res.set_content("version: " + *v + "\n", "text/plain");
  });
  server.Get("/version.txt", serveFile("version.txt", "text/plain"));
  server.Get("/luacode.assetpk", serveFile("luacode.assetpk", "application/octet-stream"));
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::printf("update service: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
    std::fflush(stdout);
  });

  int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "demo_update_service: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  g_server = &server;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (portFile) {
    // Written to a temporary name and renamed, so a reader never sees half a number.
    auto tmp = portFile->string() + ".tmp";
    std::ofstream(tmp) << bound << "\n";
    std::filesystem::rename(tmp, *portFile);
  }
  std::printf("update service: listening on %s:%d, serving %s\n", host.c_str(), bound,
              root.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
