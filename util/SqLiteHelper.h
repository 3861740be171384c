// SqLiteHelper: one SQLite database per helper, SQL run against it, result rows read one
// at a time through a callback that receives an IQueryResult. Scripts create helpers
// themselves; on the sqlite3 C library.
//
//   SqLiteHelper db;
//   db.OpenDb("Data Source=/data/save.db;Journal Mode=WAL");   // connection string keys:
//                                                             // SqliteConnectionString.h
//   db.ExecuteQuery("SELECT id, name FROM hero WHERE level > ?", {int64_t{3}},
//                   [](std::shared_ptr<IQueryResult> r) { use(r->GetInt(0), r->GetString(1)); });
//
// Statements: the SQL text may hold several statements; they run in order. The rows of the
// first one that returns columns go to the callback; the statements after it run once
// those rows are read, their rows unread. With parameter values ("?", bound by SQLite,
// never spliced into the text) the text must be one statement, and the count of values
// must match its parameters; a statement with parameters and no values is an error as
// well. An empty list of values is the same as none.
//
// Prepared statements are kept by SQL text (a bounded number per helper, the ones used
// last): a text of one statement run again skips SQLite's compile step. Close lets go of
// them.
//
// Errors: statement failures (syntax, a missing table, a locked database, no open
// database) and failing column reads throw SqliteError carrying SQLite's message
// ("ExecuteQuery: database is locked"). An error inside the callback passes through
// unchanged. The reader is closed before anything propagates; after a failure the
// statements after the failing point do not run.
//
// The result object is valid only while ExecuteQuery runs: the same object for every row,
// showing the row the reader stands on. Kept and used after ExecuteQuery has returned it
// throws SqliteError ("... the query result is closed ...") instead of touching freed
// SQLite memory.
//
// Thread: one thread at a time, the thread of the script that owns the helper (the frame
// loop for scripts). Results belong to their helper's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace eh::util {

class SqliteStatementCache;

class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value for a "?" parameter: NULL, an integer, a float or text (any bytes).
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// The current row of a query, by 0-based column index.
class IQueryResult {
 public:
  virtual ~IQueryResult() = default;
  // An INTEGER column, or a REAL one holding a whole number. NULL, text, blobs, fractions
  // and an index outside the row throw SqliteError.
  virtual int64_t GetInt(int i) const = 0;
  // A TEXT column as stored, a number in SQLite's text form, a blob's bytes. NULL and an
  // index outside the row throw SqliteError.
  virtual std::string GetString(int i) const = 0;
  // GetString without a copy where the result holds the bytes: valid until the row moves.
  // Numbers and copies go through scratch.
  virtual std::string_view GetStringView(int i, std::string& scratch) const {
    scratch = GetString(i);
    return scratch;
  }
  int64_t operator[](int i) const { return GetInt(i); }
};

// The row reader of one executed SQL text.
class SqliteQueryResult final : public IQueryResult {
 public:
  ~SqliteQueryResult() override;
  SqliteQueryResult(const SqliteQueryResult&) = delete;
  SqliteQueryResult& operator=(const SqliteQueryResult&) = delete;

  // Advances to the next row; false when there is none. Throws SqliteError when the step
  // fails or the result is closed.
  bool Read();
  // Runs the statements after the reader's (their rows unread), then closes. Throws
  // SqliteError for the first that fails; the rest then do not run.
  void Finish();
  // Closes the reader without running anything more. Idempotent; never throws.
  void Dispose() noexcept;
  bool IsClosed() const { return stmt_ == nullptr && db_ == nullptr; }

  int64_t GetInt(int i) const override;
  std::string GetString(int i) const override;
  // GetString without a copy where SQLite holds the bytes: valid until the next Read or
  // Dispose. Numbers are formatted into scratch.
  std::string_view GetStringView(int i, std::string& scratch) const override;

 private:
  friend class SqLiteHelper;
  enum class State { BeforeFirst, OnRow, AfterLast };

  // Runs the statements up to the first with columns and steps it once: the reader then
  // stands before its first row. Throws SqliteError.
  SqliteQueryResult(sqlite3* db, std::string sql, const std::vector<SqlValue>* params,
                    SqliteStatementCache* cache);
  // The text's first statement: kept from an earlier run of the same text, or prepared.
  sqlite3_stmt* PrepareFirst(const char* op);
  // The next statement of the text, or null at its end.
  sqlite3_stmt* PrepareNext(const char* op);
  // Lets go of a statement of this text: kept for the next run when the text is that one
  // statement, else finalized.
  void Release(sqlite3_stmt* s) noexcept;
  void RunToEnd(sqlite3_stmt* stmt, const char* op);
  [[noreturn]] void Fail(const char* op) const;
  sqlite3_stmt* Row(const char* op, int i) const;

  sqlite3* db_;  // not owned; null once closed
  std::string sql_;
  size_t next_ = 0;  // offset of the statements not yet prepared
  sqlite3_stmt* stmt_ = nullptr;
  State state_ = State::BeforeFirst;
  bool firstRow_ = false;                  // the first step's answer
  SqliteStatementCache* cache_ = nullptr;  // the helper's; null once closed
  bool single_ = false;                    // the text is exactly one statement: it may be kept
};

class SqLiteHelper {
 public:
  using ReadFunc = std::function<void(std::shared_ptr<IQueryResult>)>;

  SqLiteHelper();
  ~SqLiteHelper();
  SqLiteHelper(const SqLiteHelper&) = delete;
  SqLiteHelper& operator=(const SqLiteHelper&) = delete;

  // Opens the database the connection string names. False when a database is open already
  // (it stays open), when the string has an unknown key, a key given twice, a URI
  // parameter outside the allowed ones or a bad value (with a warning line naming it), or
  // when SQLite cannot open it (no log line, except with "Read Only", which creates no
  // file: a warning names the key).
  bool OpenDb(const std::string& connectionString);
  // Runs the SQL and calls readFunc (may be empty) once per result row, in SQLite's order.
  void ExecuteQuery(const std::string& queryString, const ReadFunc& readFunc);
  // The same with values for the statement's "?" parameters, in order.
  void ExecuteQuery(const std::string& queryString, const std::vector<SqlValue>& params,
                    const ReadFunc& readFunc);
  // For host code: runs the SQL and answers the reader standing before the first row. The
  // caller reads, then calls Finish (or Dispose). Close closes readers still open.
  std::shared_ptr<SqliteQueryResult> ExecuteQuery(const std::string& queryString);
  std::shared_ptr<SqliteQueryResult> ExecuteQuery(const std::string& queryString,
                                                  const std::vector<SqlValue>& params);
  // Closes the readers still open and the connection; no file handle stays open. Nothing
  // happens without a connection. Throws SqliteError when called from inside a row
  // callback of this helper (the rows still being read need the connection).
  void Close();
  void Dispose() { Close(); }
  bool IsOpen() const { return dbConnection != nullptr; }

 private:
  std::shared_ptr<SqliteQueryResult> Execute(const std::string& sql,
                                             const std::vector<SqlValue>* params);
  void Run(const std::string& sql, const std::vector<SqlValue>* params, const ReadFunc& readFunc);
  void CloseNow() noexcept;

  sqlite3* dbConnection = nullptr;
  std::vector<std::weak_ptr<SqliteQueryResult>> open_;  // readers Close must close first
  std::unique_ptr<SqliteStatementCache> statements_;    // made with the connection
  int reading_ = 0;  // row loops running (nested queries from callbacks count each)
};

}  // namespace eh::util
