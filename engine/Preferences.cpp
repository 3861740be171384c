#include "engine/Preferences.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Handle.h"
#include "engine/Log.h"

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

// One write, as the writer commits it.
struct Write {
  enum class Kind { Set, Delete, DeleteAll };
  Kind kind;
  std::string key, value;
};

struct Preferences::Impl {
  DbHandle db;
  StmtHandle set, del, delAll;  // finalised before db closes (reverse order)

  // The values as every write made so far left them. Frame loop only.
  std::map<std::string, std::string> values;

  // Shared with the writer thread, under mu.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Write> queue;             // made, not committed yet, in order
  uint64_t made = 0, committed = 0;    // writes made, and committed to disk
  uint64_t attempts = 0;               // commits tried
  std::optional<std::string> failure;  // the last commit's reason, until one succeeds
  bool retry = false;                  // Save asks for another try now
  bool stop = false;
  std::thread writer;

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

  void Load() {
    StmtHandle all = Prepare("SELECT key, value FROM prefs");
    for (;;) {
      const int rc = sqlite3_step(all.Get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail(db.Get(), "read");
      // column_text first, then column_bytes: that order gives the UTF-8 length.
      auto text = [&](int c) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(all.Get(), c));
        const int n = sqlite3_column_bytes(all.Get(), c);
        return std::string(t ? t : "", t ? static_cast<size_t>(n) : 0);
      };
      std::string key = text(0);
      values[std::move(key)] = text(1);
    }
  }

  // Queues a write the values already show. Throws while commits fail.
  void Enqueue(Write w) {
    std::lock_guard lock(mu);
    queue.push_back(std::move(w));
    ++made;
    cv.notify_all();
  }

  void ThrowIfFailing() {
    std::lock_guard lock(mu);
    if (failure) throw std::runtime_error(*failure);
  }

  // One transaction for the whole batch: on disk all of it or none. Writer thread.
  std::optional<std::string> Commit(const std::vector<Write>& batch) {
    try {
      Exec("BEGIN IMMEDIATE");
      for (const Write& w : batch) {
        sqlite3_stmt* s = w.kind == Write::Kind::Set      ? set.Get()
                          : w.kind == Write::Kind::Delete ? del.Get()
                                                          : delAll.Get();
        StmtUse use(s);
        if (w.kind != Write::Kind::DeleteAll) BindText(s, 1, w.key);
        if (w.kind == Write::Kind::Set) BindText(s, 2, w.value);
        if (sqlite3_step(s) != SQLITE_DONE) Fail(db.Get(), "write");
      }
      // In WAL mode with synchronous=FULL the commit returns once the log is synced.
      Exec("COMMIT");
      return std::nullopt;
    } catch (const std::exception& e) {
      sqlite3_exec(db.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::string(e.what());
    }
  }

  // Commits what is queued, in order, as soon as it is there; after a failure it tries
  // again a second later (or when Save asks). At stop it commits what is left, once.
  void WriterLoop() {
    std::unique_lock lock(mu);
    for (;;) {
      auto ready = [&] { return stop || retry || (!queue.empty() && !failure); };
      if (failure && !queue.empty())
        cv.wait_for(lock, std::chrono::seconds(1), ready);
      else
        cv.wait(lock, ready);
      if (queue.empty()) {
        if (stop) return;
        retry = false;
        continue;
      }
      retry = false;
      const std::vector<Write> batch(queue.begin(), queue.end());
      const bool last = stop;
      lock.unlock();
      std::optional<std::string> why = Commit(batch);
      lock.lock();
      ++attempts;
      if (why) {
        failure = std::move(why);
      } else {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        committed += batch.size();
        failure.reset();
      }
      cv.notify_all();
      if (last && (failure || queue.empty())) return;
    }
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

  // Another connection (a tool) may briefly hold the write lock.
  sqlite3_busy_timeout(raw, 2000);
  // WAL with synchronous=FULL: each commit is fsynced to the log before it returns, so a
  // committed value survives a power loss or OS crash as well as a killed process. The
  // syncing happens on the writer thread, never on the frame loop.
  impl_->Exec("PRAGMA journal_mode=WAL");
  impl_->Exec("PRAGMA synchronous=FULL");
  impl_->Exec(
      "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) "
      "WITHOUT ROWID");
  impl_->Load();

  impl_->set = impl_->Prepare(
      "INSERT INTO prefs (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  impl_->del = impl_->Prepare("DELETE FROM prefs WHERE key = ?1");
  impl_->delAll = impl_->Prepare("DELETE FROM prefs");
  // From here on only the writer thread uses the connection.
  impl_->writer = std::thread([impl = impl_.get()] { impl->WriterLoop(); });
}

Preferences::~Preferences() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
    impl_->cv.notify_all();
  }
  impl_->writer.join();
  std::lock_guard lock(impl_->mu);
  if (!impl_->queue.empty())
    Log::Error("preferences: " + std::to_string(impl_->queue.size()) +
               " writes were not saved: " + impl_->failure.value_or("the store is closing"));
}

std::optional<std::string> Preferences::GetString(const std::string& key) const {
  auto it = impl_->values.find(key);
  if (it == impl_->values.end()) return std::nullopt;
  return it->second;
}

void Preferences::SetString(const std::string& key, const std::string& value) {
  impl_->ThrowIfFailing();
  impl_->values[key] = value;
  impl_->Enqueue({Write::Kind::Set, key, value});
}

bool Preferences::HasKey(const std::string& key) const {
  return impl_->values.count(key) != 0;
}

void Preferences::DeleteKey(const std::string& key) {
  impl_->ThrowIfFailing();
  impl_->values.erase(key);
  impl_->Enqueue({Write::Kind::Delete, key, {}});
}

void Preferences::DeleteAll() {
  impl_->ThrowIfFailing();
  impl_->values.clear();
  impl_->Enqueue({Write::Kind::DeleteAll, {}, {}});
}

void Preferences::Save() {
  Impl& m = *impl_;
  std::unique_lock lock(m.mu);
  const uint64_t target = m.made, tried = m.attempts;
  if (m.committed >= target) return;
  m.retry = m.failure.has_value();
  m.cv.notify_all();
  m.cv.wait(lock, [&] { return m.committed >= target || (m.failure && m.attempts > tried); });
  if (m.committed < target) throw std::runtime_error(*m.failure);
}

}  // namespace eh::engine
