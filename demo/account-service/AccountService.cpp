/*
 * Runs the account API on an HTTPS server backed by one SQLite connection. A form post passes
 * through Route's content check and ParseForm into one of three handlers, which answers with JSON;
 * an exception from a handler becomes a 500 answer. The handlers share the database handle, so
 * each takes the same lock before preparing a statement. Start opens the database, loads the
 * certificate, registers the routes and binds the port, and only then starts the listening thread;
 * Stop ends that thread before the database is closed.
 */
#include "AccountService.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace eh::demo {
namespace {

using Form = std::map<std::string, std::string>;

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, so Unescape can test a
// pair before combining it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one key or value: "a%2Bb+c" becomes "a+b c", since 2 * 16 + 11 is 43, the code of '+'. A
// '%' without two hex digits after it is copied as it stands.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The fields of an application/x-www-form-urlencoded body; a later duplicate wins.
Form ParseForm(std::string_view body) {
  Form form;
  while (!body.empty()) {
    // Splitting comes before unescaping, so an escaped '&' or '=' stays inside its value. Pieces
    // with no '=' or an empty name are skipped, and only the first '=' separates: "a=b=c" gives a
    // the value "b=c".
    const size_t amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && eq > 0)
      form[Unescape(piece.substr(0, eq))] = Unescape(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return form;
}

// A missing field reads as empty, so the handlers treat absent and empty alike.
std::string Field(const Form& f, const std::string& name) {
  auto it = f.find(name);
  return it == f.end() ? std::string() : it->second;
}

// Gives 64 lowercase hex characters. Storing and checking both go through here, so a change of
// format would orphan the digests already in the database.
std::string Sha256Hex(const std::string& s) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0x5A gives 5 and then 10, written "5a".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// n characters from alphabet, from the system's cryptographic generator. The alphabets
// have 32 or 16 letters, so taking bytes modulo their size favours none.
std::string RandomText(size_t n, std::string_view alphabet) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  std::string out;
  // Byte 240 with the 32-letter alphabet gives index 16, the letter J.
  for (char b : bytes) out.push_back(alphabet[static_cast<unsigned char>(b) % alphabet.size()]);
  return out;
}

// Restore codes are read and typed by players: no 0/O or 1/I to confuse.
std::string NewRestoreCode() {
  // Sixteen letters of 5 bits each make 80 random bits.
  return RandomText(16, "23456789ABCDEFGHJKLMNPQRSTUVWXYZ");
}
// 48 hex digits make 192 random bits; each new account and each login gets a fresh one.
std::string NewToken() {
  return RandomText(48, "0123456789abcdef");
}

// Whole seconds since the Unix epoch, the unit of the created, last_login and at columns.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Owns one prepared statement and finalizes it on every way out of a handler, exceptions included.
// Parameters are numbered from 1 but result columns from 0, and Int and Text are meaningful only
// after Row has returned true.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text. Callers pass temporaries, such as the result of
    // Field, which are gone before Row runs the statement.
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  // Runs the statement to its next row. An INSERT or UPDATE does its whole work in the first call
  // and returns false; a broken constraint throws.
  bool Row() {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(s)));
  }
  int64_t Int(int col) { return sqlite3_column_int64(s, col); }
  std::string Text(int col) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    // SQLite gives a null pointer for a NULL column, which a std::string cannot be built from.
    return t ? t : "";
  }
};

// Account ids are shown to players: they start above 10000.
constexpr int64_t kIdBase = 10000;

}  // namespace

// Holds everything the handlers touch. The options are set before the server starts and only read
// afterwards, while db is used by requests under dbMu.
struct AccountService::Impl {
  Options opt;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::mutex dbMu;
  sqlite3* db = nullptr;

  // The service's destructor has already joined the server thread when this runs, so no handler
  // can still hold a statement on db.
  ~Impl() {
    if (db) sqlite3_close(db);
  }

  void OpenDb() {
    // SQLite normally sets db even when opening fails, which is why the message can be read from
    // it and the destructor still closes it.
    if (sqlite3_open(opt.dbPath.c_str(), &db) != SQLITE_OK)
      throw std::runtime_error(std::string("cannot open ") + opt.dbPath + ": " +
                               sqlite3_errmsg(db));
    // Safe to run on each start, since existing tables are kept. UNIQUE makes a repeated restore
    // code fail the insert and also indexes the lookup at login. The INTEGER PRIMARY KEY is
    // SQLite's rowid, which NewUser relies on for the new id.
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS accounts ("
        "  id INTEGER PRIMARY KEY, code_sha256 TEXT NOT NULL UNIQUE, token_sha256 TEXT NOT NULL,"
        "  udid TEXT NOT NULL, device TEXT, os TEXT, appver TEXT, platform TEXT,"
        "  created INTEGER NOT NULL, last_login INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS reports ("
        "  id INTEGER PRIMARY KEY, account INTEGER NOT NULL REFERENCES accounts(id),"
        "  udid TEXT, device TEXT, os TEXT, appver TEXT, at INTEGER NOT NULL);";
    char* err = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &err) != SQLITE_OK) {
      // The text belongs to SQLite, so it is copied and freed before the throw.
      std::string e = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("schema: " + e);
    }
  }

  void Reveal(const std::string& code, const std::string& token) {
    if (!opt.reveal) return;
    opt.reveal(code);
    opt.reveal(token);
  }

  static void Answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Row 1 is shown as user 10001. The code has to come from the caller, because the table holds
  // only its digest.
  nlohmann::json Account(int64_t rowid, const std::string& code, const std::string& token) {
    return {{"userid", kIdBase + rowid}, {"code", code}, {"token", token}};
  }

  // Creates an account on every successful call, even for a udid seen before. Code and token are
  // made before the lock is taken, and their plain values exist only in this request.
  void NewUser(const Form& f, httplib::Response& res) {
    const std::string udid = Field(f, "udid");
    if (udid.empty()) return Answer(res, 400, {{"error", "udid is required"}});
    const std::string code = NewRestoreCode(), token = NewToken();
    std::lock_guard lock(dbMu);
    Stmt st(db,
            "INSERT INTO accounts (code_sha256, token_sha256, udid, device, os, appver, platform, "
            "created, "
            "last_login) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
    st.Bind(1, Sha256Hex(code)).Bind(2, Sha256Hex(token)).Bind(3, udid).Bind(4, Field(f, "dev"));
    st.Bind(5, Field(f, "osver"))
        .Bind(6, Field(f, "appver"))
        .Bind(7, Field(f, "pf"))
        .Bind(8, Now());
    // The insert happens here; if it throws, nothing is revealed or answered as created.
    st.Row();
    // This value belongs to the connection, so it must be read under the same lock as the insert,
    // or another request's insert could replace it.
    const int64_t id = sqlite3_last_insert_rowid(db);
    Reveal(code, token);
    std::printf("account-service: new account %lld for a %s device\n",
                static_cast<long long>(kIdBase + id), Field(f, "pf").c_str());
    Answer(res, 200, Account(id, code, token));
  }

  // Finds the account by the digest of its code, then moves it to the calling device. The row
  // holds a single token digest, so the token from the previous login stops working for reports.
  void LoginUser(const Form& f, httplib::Response& res) {
    const std::string code = Field(f, "code"), udid = Field(f, "udid");
    // The restore code is the credential: a device id alone, which any app on the device
    // may read, logs nobody in.
    if (code.empty()) return Answer(res, 401, {{"error", "a restore code is required"}});
    if (udid.empty()) return Answer(res, 400, {{"error", "udid is required"}});
    std::lock_guard lock(dbMu);
    Stmt find(db, "SELECT id, udid FROM accounts WHERE code_sha256 = ?1");
    find.Bind(1, Sha256Hex(code));
    if (!find.Row()) return Answer(res, 404, {{"error", "unknown restore code"}});
    const int64_t id = find.Int(0);
    // Compared with the stored udid before the update overwrites it; the result only changes the
    // log line.
    const bool newDevice = find.Text(1) != udid;
    const std::string token = NewToken();
    Stmt upd(db,
             "UPDATE accounts SET token_sha256 = ?1, udid = ?2, device = ?3, os = ?4, appver = ?5, "
             "last_login = ?6 WHERE id = ?7");
    upd.Bind(1, Sha256Hex(token)).Bind(2, udid).Bind(3, Field(f, "dev")).Bind(4, Field(f, "osver"));
    upd.Bind(5, Field(f, "appver")).Bind(6, Now()).Bind(7, id);
    upd.Row();
    if (opt.reveal) opt.reveal(token);
    std::printf("account-service: account %lld logged in%s\n", static_cast<long long>(kIdBase + id),
                newDevice ? " on a new device (restored)" : "");
    Answer(res, 200, Account(id, code, token));
  }

  // Stores a report once the account's code and token both match. The row keeps its own copy of
  // the device fields, so later logins do not alter old reports.
  void ReportData(const Form& f, httplib::Response& res) {
    int64_t userid = 0;
    try {
      // stoll throws for an empty, non-numeric or out-of-range value; catching it here gives a 400
      // in place of Route's general 500.
      userid = std::stoll(Field(f, "userid"));
    } catch (const std::exception&) {
      return Answer(res, 400, {{"error", "userid is required"}});
    }
    std::lock_guard lock(dbMu);
    Stmt find(db, "SELECT code_sha256, token_sha256 FROM accounts WHERE id = ?1");
    // Undoes the offset added by Account: user 10001 is row 1.
    find.Bind(1, userid - kIdBase);
    const std::string code = Sha256Hex(Field(f, "code")), token = Sha256Hex(Field(f, "token"));
    // Compared in constant time, both, so a wrong guess tells nothing about either.
    bool ok = find.Row();
    if (ok) {
      const std::string wantCode = find.Text(0), wantToken = find.Text(1);
      // The single | evaluates both sides, where || would stop at the first mismatch. Both digests
      // are 64 characters, so the lengths agree.
      ok = (CRYPTO_memcmp(code.data(), wantCode.data(), code.size()) |
            CRYPTO_memcmp(token.data(), wantToken.data(), token.size())) == 0;
    }
    // An unknown account and a wrong code or token get the same answer.
    if (!ok) return Answer(res, 401, {{"error", "not authorised"}});
    Stmt ins(db,
             "INSERT INTO reports (account, udid, device, os, appver, at) VALUES (?1, ?2, ?3, ?4, "
             "?5, ?6)");
    ins.Bind(1, userid - kIdBase)
        .Bind(2, Field(f, "udid"))
        .Bind(3, Field(f, "dev"))
        .Bind(4, Field(f, "osver"));
    ins.Bind(5, Field(f, "appver")).Bind(6, Now());
    ins.Row();
    std::printf("account-service: report from account %lld\n", static_cast<long long>(userid));
    Answer(res, 200, {{"result", "ok"}});
  }

  // Binds a path to a member function, so the form check and the error answer are written once for
  // the three handlers.
  void Route(const char* path, void (Impl::*handler)(const Form&, httplib::Response&)) {
    server->Post(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      // Tests only the start of the header, so a suffix such as "; charset=UTF-8" is accepted.
      if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return Answer(res, 415, {{"error", "a form body is expected"}});
      try {
        (this->*handler)(ParseForm(req.body), res);
      } catch (const std::exception& e) {
        Answer(res, 500, {{"error", e.what()}});
      }
      // Output to a file or pipe is buffered in blocks; flushing shows the log line at once.
      std::fflush(stdout);
    });
  }
};

// Only stores the options; files and sockets are first touched in Start.
AccountService::AccountService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->opt = std::move(options);
}

// Destroying a std::thread that is still joinable ends the process, so it is joined before impl_
// goes.
AccountService::~AccountService() {
  Stop();
}

int AccountService::Start(const std::string& host, int port) {
  try {
    impl_->OpenDb();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "account-service: %s\n", e.what());
    return -1;
  }
  impl_->server =
      std::make_unique<httplib::SSLServer>(impl_->opt.certFile.c_str(), impl_->opt.keyFile.c_str());
  if (!impl_->server->is_valid()) {
    std::fprintf(stderr, "account-service: cannot use the certificate %s\n",
                 impl_->opt.certFile.c_str());
    return -1;
  }
  // At most 65536 bytes of body.
  impl_->server->set_payload_max_length(64 * 1024);  // forms are small
  impl_->Route("/quintrel/new-user", &Impl::NewUser);
  impl_->Route("/quintrel/login-user", &Impl::LoginUser);
  impl_->Route("/quintrel/report-data", &Impl::ReportData);
  // Binding on the caller's thread lets a failure, or the port the system chose, be returned
  // directly.
  const int bound = port == 0 ? impl_->server->bind_to_any_port(host.c_str())
                              : (impl_->server->bind_to_port(host.c_str(), port) ? port : -1);
  if (bound <= 0) return -1;
  // The thread borrows the server by raw pointer, which holds because Stop joins it before Impl is
  // destroyed.
  impl_->thread = std::thread([s = impl_->server.get()] { s->listen_after_bind(); });
  return bound;
}

// The stop must come first, since listen_after_bind blocks and the join would wait for it. The two
// tests let this run after a failed Start or a second time.
void AccountService::Stop() {
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace eh::demo
