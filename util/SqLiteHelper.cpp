// SqLiteHelper and its row reader on the sqlite3 C library.
#include "util/SqLiteHelper.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "engine/Handle.h"
#include "engine/Log.h"
#include "util/SqliteConnectionString.h"

namespace eh::util {

namespace {

using DbHandle = engine::Handle<sqlite3, sqlite3_close_v2>;
using StmtHandle = engine::Handle<sqlite3_stmt, sqlite3_finalize>;

// The plural follows the expected count only: takes 1 with 0 given reads "the statement takes 1
// parameter, 0 given".
std::string ParamCountError(const char* op, int takes, size_t given) {
  return std::string(op) + ": the statement takes " + std::to_string(takes) + " parameter" +
         (takes == 1 ? "" : "s") + ", " + std::to_string(given) + " given";
}

// Binds by position: params[0] goes to SQL parameter 1, because SQLite numbers parameters from 1.
// The caller has already matched the count and keeps ownership of the statement when this throws.
void Bind(sqlite3* db, sqlite3_stmt* s, const std::vector<SqlValue>& params, const char* op) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const SqlValue& v = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(s, at);
    } else if (auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(s, at, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(s, at, *d);
    } else {
      const std::string& t = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite take its own copy. The statement is stepped again by later
      // Read calls, when the caller's vector may be gone.
      rc = sqlite3_bind_text64(s, at, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throw SqliteError(std::string(op) + ": " + sqlite3_errmsg(db));
  }
}

// The default branch also catches SQLITE_FLOAT, so GetInt replaces this text for real numbers.
const char* TypeText(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "an integer";
  }
}

// A REAL as SQLite itself writes it as text ("2.0", "2.5", "1.0e+300").
std::string RealText(double d) {
  char buf[64];
  // The "!" flag keeps a decimal point and a digit after it, so 2.0 does not print as "2". Unlike
  // C's snprintf, this one takes the size first.
  sqlite3_snprintf(sizeof buf, buf, "%!.15g", d);
  return buf;
}

}  // namespace

// Prepared statements by SQL text, the most recently used first, at most kCapacity: a
// game runs the same few statements over and over. Each text keeps one statement; a
// statement is taken out while it runs, so a query nested in a row callback of the same
// text prepares its own.
class SqliteStatementCache {
 public:
  static constexpr size_t kCapacity = 32;
  ~SqliteStatementCache() { Clear(); }

  sqlite3_stmt* Take(const std::string& sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == sql) {
        sqlite3_stmt* s = it->second;
        entries_.erase(it);
        return s;
      }
    return nullptr;
  }
  // s has been reset; it is finalized when the text already has one, or falls off the end.
  void Put(const std::string& sql, sqlite3_stmt* s) noexcept {
    for (const auto& e : entries_)
      if (e.first == sql) {
        sqlite3_finalize(s);
        return;
      }
    try {
      entries_.insert(entries_.begin(), {sql, s});
    } catch (...) {
      sqlite3_finalize(s);
      return;
    }
    if (entries_.size() > kCapacity) {
      sqlite3_finalize(entries_.back().second);
      entries_.pop_back();
    }
  }
  void Clear() noexcept {
    for (auto& e : entries_) sqlite3_finalize(e.second);
    entries_.clear();
  }

 private:
  std::vector<std::pair<std::string, sqlite3_stmt*>> entries_;
};

namespace {

// Owns a statement of a reader's text until it is let go of through the reader.
class HeldStatement {
 public:
  HeldStatement(SqliteQueryResult& r, sqlite3_stmt* s,
                void (SqliteQueryResult::*release)(sqlite3_stmt*) noexcept)
      : r_(r), s_(s), release_(release) {}
  ~HeldStatement() { (r_.*release_)(s_); }
  HeldStatement(const HeldStatement&) = delete;
  HeldStatement& operator=(const HeldStatement&) = delete;
  sqlite3_stmt* get() const { return s_; }
  sqlite3_stmt* Keep() { return std::exchange(s_, nullptr); }

 private:
  SqliteQueryResult& r_;
  sqlite3_stmt* s_;
  void (SqliteQueryResult::*release_)(sqlite3_stmt*) noexcept;
};

}  // namespace

// ------------------------------------------------------------------ SqliteQueryResult

SqliteQueryResult::SqliteQueryResult(sqlite3* db, std::string sql,
                                     const std::vector<SqlValue>* params,
                                     SqliteStatementCache* cache)
    : db_(db), sql_(std::move(sql)), cache_(cache) {
  constexpr const char* op = "ExecuteQuery";
  if (sql_.find('\0') != std::string::npos)
    throw SqliteError("ExecuteQuery: the SQL text holds a NUL byte");
  if (sql_.size() > static_cast<size_t>(INT_MAX))
    throw SqliteError("ExecuteQuery: the SQL text is too long");
  bool first = true;
  for (sqlite3_stmt* next = PrepareFirst(op); next; next = PrepareNext(op)) {
    HeldStatement s(*this, next, &SqliteQueryResult::Release);
    sqlite3_stmt* raw = s.get();
    const int takes = sqlite3_bind_parameter_count(raw);
    const size_t given = first && params ? params->size() : 0;
    if (takes != static_cast<int>(given)) throw SqliteError(ParamCountError(op, takes, given));
    if (first && params) {
      Bind(db_, raw, *params, op);
      // Values bind to one statement; a text holding more is refused before anything runs.
      if (!single_ && next_ < sql_.size()) {
        StmtHandle more;
        int rc = sqlite3_prepare_v2(db_, sql_.data() + next_, static_cast<int>(sql_.size() - next_),
                                    more.Out(), nullptr);
        if (rc != SQLITE_OK || more)
          throw SqliteError("ExecuteQuery: with parameters the SQL text must hold one statement");
      }
    }
    first = false;
    if (sqlite3_column_count(raw) > 0) {
      int rc = sqlite3_step(raw);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(op);
      firstRow_ = rc == SQLITE_ROW;
      stmt_ = s.Keep();
      return;
    }
    RunToEnd(raw, op);
  }
  if (params && first && !params->empty())
    throw SqliteError(ParamCountError(op, 0, params->size()));
}

SqliteQueryResult::~SqliteQueryResult() {
  Dispose();
}

sqlite3_stmt* SqliteQueryResult::PrepareFirst(const char* op) {
  if (cache_) {
    if (sqlite3_stmt* kept = cache_->Take(sql_)) {
      single_ = true;
      next_ = sql_.size();
      return kept;
    }
  }
  sqlite3_stmt* s = PrepareNext(op);
  // Only a text that is this one statement and blanks is kept under its text.
  single_ = s && std::all_of(sql_.begin() + static_cast<std::ptrdiff_t>(next_), sql_.end(),
                             [](unsigned char c) { return std::isspace(c) != 0; });
  return s;
}

void SqliteQueryResult::Release(sqlite3_stmt* s) noexcept {
  if (!s) return;
  if (single_ && cache_) {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    cache_->Put(sql_, s);
  } else {
    sqlite3_finalize(s);
  }
}

// Compiles the next statement and moves next_ past it; the caller owns the result, and null means
// the text is used up. Statements are compiled one at a time because a later one may need what an
// earlier one did, as in "CREATE TABLE t(a); SELECT a FROM t".
sqlite3_stmt* SqliteQueryResult::PrepareNext(const char* op) {
  while (next_ < sql_.size()) {
    const char* start = sql_.data() + next_;
    const char* tail = nullptr;
    StmtHandle s;
    int rc = sqlite3_prepare_v2(db_, start, static_cast<int>(sql_.size() - next_), s.Out(), &tail);
    if (rc != SQLITE_OK) Fail(op);
    // The tail points just past the compiled statement. For "SELECT 1; SELECT 2" the first call
    // uses 9 bytes, semicolon included, and the next call starts at offset 9.
    const size_t used = tail ? static_cast<size_t>(tail - start) : sql_.size() - next_;
    next_ += used;
    // Success with a null statement means this piece was empty, such as a stray semicolon, so the
    // loop tries the rest.
    if (s) return s.Release();
    if (used == 0) break;  // nothing but comments and blanks was left
  }
  next_ = sql_.size();
  return nullptr;
}

// Rows are stepped over and discarded. On failure the statement is left to the caller's guard.
void SqliteQueryResult::RunToEnd(sqlite3_stmt* stmt, const char* op) {
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) Fail(op);
  }
}

// The message describes the connection's latest failed call, so call this before anything else
// touches the connection.
void SqliteQueryResult::Fail(const char* op) const {
  throw SqliteError(std::string(op) + ": " + sqlite3_errmsg(db_));
}

// With two rows, the first Read reports the row the constructor fetched, the second steps to row
// two, and the third steps to the end and answers false. Further calls answer false without
// stepping, since stepping a finished statement could start it over.
bool SqliteQueryResult::Read() {
  if (IsClosed()) throw SqliteError("Read: the query result is closed");
  switch (state_) {
    case State::BeforeFirst:
      state_ = firstRow_ ? State::OnRow : State::AfterLast;
      return firstRow_;
    case State::OnRow: {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_ROW) return true;
      // Set before the error check, so a reader that failed is not stepped again.
      state_ = State::AfterLast;
      if (rc != SQLITE_DONE) Fail("ExecuteQuery");
      return false;
    }
    case State::AfterLast:
      break;
  }
  return false;
}

void SqliteQueryResult::Finish() {
  if (IsClosed()) return;
  Release(stmt_);  // the reader's statement goes first: later ones may change its table
  stmt_ = nullptr;
  state_ = State::AfterLast;
  while (sqlite3_stmt* raw = PrepareNext("ExecuteQuery")) {
    StmtHandle s(raw);
    if (int takes = sqlite3_bind_parameter_count(raw); takes != 0)
      throw SqliteError(ParamCountError("ExecuteQuery", takes, 0));
    RunToEnd(raw, "ExecuteQuery");
  }
  Dispose();
}

void SqliteQueryResult::Dispose() noexcept {
  Release(stmt_);
  stmt_ = nullptr;
  cache_ = nullptr;
  db_ = nullptr;
  state_ = State::AfterLast;
}

// The check in front of both getters; op puts the getter's name in the error. The closed test
// comes first because a disposed result has no statement to ask.
sqlite3_stmt* SqliteQueryResult::Row(const char* op, int i) const {
  if (IsClosed())
    throw SqliteError(std::string(op) +
                      ": the query result is closed (use it only inside its row callback, while "
                      "ExecuteQuery runs)");
  if (state_ != State::OnRow) throw SqliteError(std::string(op) + ": there is no current row");
  const int n = sqlite3_data_count(stmt_);
  // With 2 columns the valid indexes are 0 and 1.
  if (i < 0 || i >= n)
    throw SqliteError(std::string(op) + ": column " + std::to_string(i) + " is outside the row (" +
                      std::to_string(n) + " column" + (n == 1 ? "" : "s") + ")");
  return stmt_;
}

int64_t SqliteQueryResult::GetInt(int i) const {
  sqlite3_stmt* s = Row("GetInt", i);
  // The type is read before any value, since a converting read could leave it undefined. Text is
  // not parsed: a stored "12" is an error here.
  const int type = sqlite3_column_type(s, i);
  if (type == SQLITE_INTEGER) return sqlite3_column_int64(s, i);
  if (type == SQLITE_FLOAT) {
    // A whole number stored as REAL (2.0) reads as that integer; 2^63 itself does not fit.
    const double d = sqlite3_column_double(s, i);
    // The range is tested before the cast, because converting a double outside int64_t is
    // undefined. 2.5 fails the first test, and infinity fails the range.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<int64_t>(d);
  }
  std::string held = TypeText(type);
  if (type == SQLITE_FLOAT) held = "a real number (" + RealText(sqlite3_column_double(s, i)) + ")";
  throw SqliteError("GetInt: column " + std::to_string(i) + " holds " + held + ", not an integer");
}

std::string SqliteQueryResult::GetString(int i) const {
  std::string scratch;
  std::string_view v = GetStringView(i, scratch);
  // Equal pointers mean the number was formatted into scratch, which can be moved out. Otherwise
  // the view points into SQLite's memory and must be copied.
  return v.data() == scratch.data() ? std::move(scratch) : std::string(v);
}

// For text and blobs the view borrows SQLite's memory and ends with the next step or Dispose; for
// numbers it lasts as long as scratch is unchanged.
std::string_view SqliteQueryResult::GetStringView(int i, std::string& scratch) const {
  sqlite3_stmt* s = Row("GetString", i);
  // Numbers are formatted here rather than through sqlite3_column_text, which would
  // convert the stored value and leave its reported type undefined for later reads.
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      scratch = std::to_string(sqlite3_column_int64(s, i));
      return scratch;
    case SQLITE_FLOAT:
      scratch = RealText(sqlite3_column_double(s, i));
      return scratch;
    case SQLITE_TEXT: {
      // The text is fetched before its byte count, because fetching may convert the encoding and
      // change the length.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i))};
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      // SQLite returns a null pointer for a zero-length blob, which reads as an empty string.
      return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i))};
    }
    default:
      throw SqliteError("GetString: column " + std::to_string(i) + " is NULL");
  }
}

// ------------------------------------------------------------------ SqLiteHelper

SqLiteHelper::SqLiteHelper() = default;

SqLiteHelper::~SqLiteHelper() {
  // Close can throw while rows are being read, which a destructor must not do.
  CloseNow();
}

bool SqLiteHelper::OpenDb(const std::string& connectionString) {
  if (dbConnection) return false;
  const ParsedConnectionString parsed = ParseSqliteConnectionString(connectionString);
  if (!parsed.IsValid()) {
    engine::Log::Warning("OpenDb: " + parsed.error);
    return false;
  }
  for (const std::string& w : parsed.warnings) engine::Log::Warning("OpenDb: " + w);
  const SqliteConnectionOptions& o = parsed.options;
  int flags = o.readOnly ? SQLITE_OPEN_READONLY
                         : SQLITE_OPEN_READWRITE | (o.failIfMissing ? 0 : SQLITE_OPEN_CREATE);
  if (o.isUri) flags |= SQLITE_OPEN_URI;
  // One thread at a time uses a helper, so SQLite's per-call connection lock is not needed.
  flags |= SQLITE_OPEN_NOMUTEX;

  // SQLite built with URI names on (as Debian's is) reads every name starting with "file:"
  // as a URI, whatever the flags; "./" keeps a path a path.
  const std::string name =
      !o.isUri && o.database.starts_with("file:") ? "./" + o.database : o.database;
  DbHandle handle;  // sqlite hands out a connection even when the open fails
  int rc = sqlite3_open_v2(name.c_str(), handle.Out(), flags, nullptr);
  if (rc == SQLITE_CANTOPEN && o.readOnly)
    engine::Log::Warning("OpenDb: 'Read Only' opens an existing database only, and '" + o.database +
                         "' cannot be opened");
  if (rc != SQLITE_OK) return false;
  sqlite3* db = handle.Get();

  sqlite3_busy_timeout(db, o.defaultTimeoutSeconds * 1000);
  // Built only from validated values: names from a fixed list, integers printed here.
  // The page size goes first: it cannot change once the journal is in WAL mode.
  std::string pragmas;
  if (o.pageSize) pragmas += "PRAGMA page_size=" + std::to_string(*o.pageSize) + ";";
  if (o.journalMode) pragmas += "PRAGMA journal_mode=" + *o.journalMode + ";";
  if (o.synchronous) pragmas += "PRAGMA synchronous=" + *o.synchronous + ";";
  if (o.cacheSize) pragmas += "PRAGMA cache_size=" + std::to_string(*o.cacheSize) + ";";
  if (!pragmas.empty() && sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;

  dbConnection = handle.Release();
  return true;
}

std::shared_ptr<SqliteQueryResult> SqLiteHelper::Execute(const std::string& sql,
                                                         const std::vector<SqlValue>* params) {
  if (!dbConnection) throw SqliteError("ExecuteQuery: no open database (OpenDb first)");
  std::erase_if(open_, [](const std::weak_ptr<SqliteQueryResult>& w) {
    auto r = w.lock();
    return !r || r->IsClosed();
  });
  // No values at all is the plain form: nothing binds, so several statements may run.
  if (params && params->empty()) params = nullptr;
  if (!statements_) statements_ = std::make_unique<SqliteStatementCache>();
  std::shared_ptr<SqliteQueryResult> r(
      new SqliteQueryResult(dbConnection, sql, params, statements_.get()));
  open_.push_back(r);
  return r;
}

std::shared_ptr<SqliteQueryResult> SqLiteHelper::ExecuteQuery(const std::string& queryString) {
  return Execute(queryString, nullptr);
}

std::shared_ptr<SqliteQueryResult> SqLiteHelper::ExecuteQuery(const std::string& queryString,
                                                              const std::vector<SqlValue>& params) {
  return Execute(queryString, &params);
}

void SqLiteHelper::ExecuteQuery(const std::string& queryString, const ReadFunc& readFunc) {
  Run(queryString, nullptr, readFunc);
}

void SqLiteHelper::ExecuteQuery(const std::string& queryString, const std::vector<SqlValue>& params,
                                const ReadFunc& readFunc) {
  Run(queryString, &params, readFunc);
}

void SqLiteHelper::Run(const std::string& sql, const std::vector<SqlValue>* params,
                       const ReadFunc& readFunc) {
  std::shared_ptr<SqliteQueryResult> result = Execute(sql, params);
  // The reader is closed however this is left; an error passes on after that.
  struct Scope {
    SqLiteHelper& h;
    SqliteQueryResult& r;
    ~Scope() {
      --h.reading_;
      r.Dispose();
    }
  };
  // A count rather than a flag, because a row callback may run another query on the same helper.
  // It rises only after Execute has succeeded, so each increment is paired with the Scope's
  // decrement.
  ++reading_;
  Scope scope{*this, *result};
  // Without a callback the rows are still stepped through, so the statement runs to its end.
  while (result->Read())
    if (readFunc) readFunc(result);
  result->Finish();
}

void SqLiteHelper::Close() {
  if (!dbConnection) return;
  // Only the callback forms raise this count. Results handed out by the other overloads do not
  // block closing; they are disposed instead.
  if (reading_ > 0)
    throw SqliteError(
        "Close: ExecuteQuery is still reading rows; close the database after it returns");
  CloseNow();
}

void SqLiteHelper::CloseNow() noexcept {
  if (!dbConnection) return;
  for (auto& w : open_)
    if (auto r = w.lock()) r->Dispose();
  open_.clear();
  if (statements_) statements_->Clear();
  // Every statement is finalized above, so the handle and its file close now.
  sqlite3_close_v2(dbConnection);
  dbConnection = nullptr;
}

}  // namespace eh::util
