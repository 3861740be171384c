// The demo's account service: what the host's LoginSystem talks to, over HTTPS form posts
// below "/quintrel/". Accounts live in an SQLite database; user ids, restore codes and
// access tokens go back as JSON.
//
//   POST /quintrel/new-user     udid, pf, dev, osver, appver
//        -> {"userid": N, "code": "...", "token": "..."}   a new account for this device
//   POST /quintrel/login-user   udid, code, pf, dev, osver, appver
//        -> {"userid": N, "code": "...", "token": "..."}   the account of that restore code,
//           now on this device (a new device restores the account this way), with a fresh
//           token; 401 without a code, 404 for an unknown one
//   POST /quintrel/report-data  userid, code, udid, pf, dev, osver, appver, token
//        -> {"result": "ok"}    recorded; 401 unless userid, code and token belong together
//
// Parameters are read from the form body only (application/x-www-form-urlencoded). The
// database keeps SHA-256 digests of restore codes and tokens, never the values, and the
// service logs neither.
//
// Thread: Start and Stop from one thread; requests are served on the server's own threads
// (the database is used under a lock).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace eh::demo {

class AccountService {
 public:
  struct Options {
    std::string dbPath;    // the SQLite database (made if missing)
    std::string certFile;  // PEM server certificate and key
    std::string keyFile;
    // Called with each restore code and token issued (the demo's check uses it to show
    // that neither reached the host's log). Empty: none is revealed.
    std::function<void(const std::string&)> reveal;
  };

  explicit AccountService(Options options);
  ~AccountService();
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Listens on host:port (0: a free port) and serves on a thread of its own. Answers the
  // port, or -1 when the database, the certificate or the socket cannot be used.
  int Start(const std::string& host, int port);
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace eh::demo
