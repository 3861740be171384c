#include "engine/Preferences.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "engine/Handle.h"

namespace eh::engine {
namespace {

using DbHandle = Handle<sqlite3, sqlite3_close_v2>;
using StmtHandle = Handle<sqlite3_stmt, sqlite3_finalize>;

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("preferences: " + what + ": " +
                           (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Resets a cached statement when a use of it ends, however it ends, so the next use
// starts clean and no read transaction stays open between calls.
class StmtUse {
 public:
  explicit StmtUse(sqlite3_stmt* s) : s_(s) {}
  ~StmtUse() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StmtUse(const StmtUse&) = delete;
  StmtUse& operator=(const StmtUse&) = delete;

 private:
  sqlite3_stmt* s_;
};

// The store holds credentials (a restore code): it is created readable by its owner only,
// and a store made earlier with wider permissions is narrowed. SQLite gives its -wal and
// -shm files the database file's permissions when it creates them.
void MakeOwnerOnly(const std::filesystem::path& dbFile) {
  const int fd = ::open(dbFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;  // sqlite3_open_v2 then reports why the file cannot be used
  ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = dbFile.string() + suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(side.c_str(), 0600);
  }
}

}  // namespace

struct Preferences::Impl {
  DbHandle db;
  StmtHandle get, set, del, delAll;  // finalised before db closes (reverse order)

  StmtHandle Prepare(const char* sql) {
    StmtHandle s;
    if (sqlite3_prepare_v2(db.Get(), sql, -1, s.Out(), nullptr) != SQLITE_OK) Fail(db.Get(), sql);
    return s;
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db.Get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(db.Get(), sql);
  }

  void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    // Explicit length: text with embedded zero bytes is kept whole.
    if (sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
      Fail(db.Get(), "bind");
  }

  // Runs a statement that returns no rows; in autocommit mode its completion is the
  // commit, so the change is on disk when this returns.
  void RunWrite(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail(db.Get(), "write");
  }
};

Preferences::Preferences(Engine& engine)
    : Preferences(engine.Config().persistentDataDir / "prefs.db") {}

Preferences::Preferences(const std::filesystem::path& dbFile) : impl_(std::make_unique<Impl>()) {
  if (dbFile.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(dbFile.parent_path(), ec);
  }
  MakeOwnerOnly(dbFile);
  // sqlite hands out a handle even on failure; it must be closed, and the handle does.
  const int rc =
      sqlite3_open_v2(dbFile.c_str(), impl_->db.Out(),
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3* raw = impl_->db.Get();
  if (rc != SQLITE_OK) Fail(raw, "open " + dbFile.string());

  // Another connection (a second engine, a tool) may briefly hold the write lock.
  sqlite3_busy_timeout(raw, 2000);
  // WAL with synchronous=FULL: each commit is fsynced to the log before the write
  // returns, so a value survives a power loss or OS crash as well as a killed
  // process. NORMAL would only survive the latter. Preference writes are rare and
  // small, so the extra fsync per write costs nothing that matters.
  impl_->Exec("PRAGMA journal_mode=WAL");
  impl_->Exec("PRAGMA synchronous=FULL");
  impl_->Exec(
      "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
      "WITHOUT ROWID");

  impl_->get = impl_->Prepare("SELECT value FROM prefs WHERE key = ?1");
  impl_->set = impl_->Prepare(
      "INSERT INTO prefs (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  impl_->del = impl_->Prepare("DELETE FROM prefs WHERE key = ?1");
  impl_->delAll = impl_->Prepare("DELETE FROM prefs");
}

Preferences::~Preferences() = default;

std::optional<std::string> Preferences::GetString(const std::string& key) const {
  sqlite3_stmt* s = impl_->get.Get();
  StmtUse use(s);
  impl_->BindText(s, 1, key);
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail(impl_->db.Get(), "read");
  // column_text first, then column_bytes: that order gives the UTF-8 length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  const int size = sqlite3_column_bytes(s, 0);
  return std::string(text ? text : "", text ? static_cast<size_t>(size) : 0);
}

void Preferences::SetString(const std::string& key, const std::string& value) {
  sqlite3_stmt* s = impl_->set.Get();
  StmtUse use(s);
  impl_->BindText(s, 1, key);
  impl_->BindText(s, 2, value);
  impl_->RunWrite(s);
}

bool Preferences::HasKey(const std::string& key) const {
  return GetString(key).has_value();
}

void Preferences::DeleteKey(const std::string& key) {
  sqlite3_stmt* s = impl_->del.Get();
  StmtUse use(s);
  impl_->BindText(s, 1, key);
  impl_->RunWrite(s);
}

void Preferences::DeleteAll() {
  sqlite3_stmt* s = impl_->delAll.Get();
  StmtUse use(s);
  impl_->RunWrite(s);
}

}  // namespace eh::engine
