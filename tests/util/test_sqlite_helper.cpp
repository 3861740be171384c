// SqLiteHelper on real database files in a temporary folder (and in memory).
#include <gmock/gmock.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/util/UtilFixture.h"
#include "util/SqLiteHelper.h"

namespace eh::util::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Result = std::shared_ptr<IQueryResult>;

// Drives SqLiteHelper through its public calls and compares what comes back as text. Open puts a
// connection on a file under root_/data, Column0 gathers the first column through the row
// callback, and One reduces such a result to a single value. A refused OpenDb shows as false,
// sometimes with a line in log_, while a failed query, read or Close shows as a thrown SqliteError
// whose message is compared. The tests build their own helpers and tables, so a database must be
// opened and filled before it is queried.
class SqLiteHelperTest : public UtilTest {
 protected:
  // Builds the path without touching the disk, so a test can also use it to ask whether a file was
  // created.
  std::string DbPath(const std::string& name = "game.db") const {
    return (root_ / "data" / name).string();
  }
  // The path goes into the connection string unquoted. A name holding a semicolon needs the quoted
  // form that ConnectionStringKeysTakeEffect uses.
  bool Open(SqLiteHelper& h, const std::string& name = "game.db") {
    return h.OpenDb("Data Source=" + DbPath(name));
  }

  // Column 0 of every row, as text.
  static std::vector<std::string> Column0(SqLiteHelper& h, const std::string& sql,
                                          const std::vector<SqlValue>& params = {}) {
    // The callback runs inside ExecuteQuery, so the list is complete when that call returns. If
    // the query throws, the rows read so far are lost with it. GetString throws on NULL, so a NULL
    // in column 0 ends the query instead of giving an empty string.
    std::vector<std::string> out;
    h.ExecuteQuery(sql, params, [&](Result r) { out.push_back(r->GetString(0)); });
    return out;
  }
  // A result of any other size becomes a text such as "<0 rows>", so a failed comparison shows the
  // row count and rows[0] is not read from an empty list.
  static std::string One(SqLiteHelper& h, const std::string& sql) {
    auto rows = Column0(h, sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  // Descriptors of this process open on the file.
  static int OpenHandles(const std::string& file) {
    int n = 0;
    // On Linux this folder holds a symbolic link for each open descriptor. The links are compared
    // with the file as path text, so the file has to be given as an absolute path. A journal
    // beside the database has another name and is not counted.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // With an error_code, read_symlink does not throw but returns an empty path on failure. That
      // matches no database file, so an entry that vanished meanwhile is simply not counted.
      if (fs::read_symlink(e.path(), ec) == fs::path(file)) ++n;
    }
    return n;
  }
};

TEST_F(SqLiteHelperTest, OneConnectionPerHelper) {
  SqLiteHelper h;
  h.Close();  // nothing open: nothing happens
  ASSERT_TRUE(Open(h));
  EXPECT_FALSE(Open(h, "other.db"));
  EXPECT_FALSE(h.OpenDb("Data Source=:memory:"));
  // The refused OpenDb must not have created the second file on its way to returning false.
  EXPECT_FALSE(fs::exists(DbPath("other.db")));
  h.ExecuteQuery("CREATE TABLE t(a); INSERT INTO t VALUES (7)", nullptr);
  h.Close();
  h.Close();

  ASSERT_TRUE(Open(h));  // after Close the same helper opens again, and the data is on disk
  EXPECT_EQ(One(h, "SELECT a FROM t"), "7");
  // Close leaves no handle on the file, even with a host reader still open on it.
  auto reader = h.ExecuteQuery("SELECT a FROM t");
  // How many descriptors SQLite holds does not matter here. Finding at least one proves that
  // OpenHandles can see this file, which gives the zero after Close its meaning.
  EXPECT_GE(OpenHandles(DbPath()), 1);
  h.Close();
  EXPECT_EQ(OpenHandles(DbPath()), 0);
  // The test still owns the result object, so it outlives the connection and can report that it
  // was closed.
  EXPECT_TRUE(reader->IsClosed());
  // The two refused OpenDb calls above are reported by their return value alone and leave nothing
  // in the log.
  EXPECT_TRUE(log_->Texts().empty());
}

// Statements are kept by their text between runs: a kept one behaves as a fresh one
// would, whatever happened to it or to the database since, and Close lets go of all.
TEST_F(SqLiteHelperTest, KeptStatementsRunAsFreshOnes) {
  SqLiteHelper h;
  ASSERT_TRUE(Open(h));
  h.ExecuteQuery("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT)", nullptr);
  // Both texts sit in variables so that later runs pass exactly the same characters, which is what
  // a kept statement is found by.
  const std::string insert = "INSERT INTO t(a, b) VALUES (?, ?)";
  const std::string select = "SELECT b FROM t WHERE a = ?";
  for (int64_t i = 1; i <= 3; ++i)
    h.ExecuteQuery(insert, {i, std::string("v") + std::to_string(i)}, nullptr);
  EXPECT_THAT(Column0(h, select, {int64_t{2}}), ElementsAre("v2"));
  EXPECT_THAT(Column0(h, select, {int64_t{3}}), ElementsAre("v3")) << "the new value is bound";

  // A statement that failed runs again cleanly.
  EXPECT_THROW(h.ExecuteQuery(insert, {int64_t{1}, std::string("dup")}, nullptr), SqliteError);
  // The insert before this one broke the primary key with a = 1. The count of 4 is the three rows
  // of the loop plus this one, so the failure neither stored a row nor spoiled the statement.
  h.ExecuteQuery(insert, {int64_t{4}, std::string("v4")}, nullptr);
  EXPECT_EQ(One(h, "SELECT COUNT(*) FROM t"), "4");

  // A reader left part-way (its callback failed) is ready again from the first row.
  int seen = 0;
  // The callback gives up on row 2 of 4, and the same text runs again just below. A statement that
  // had not been reset would carry on there and yield 3 and 4 instead of 1 to 4.
  EXPECT_THROW(h.ExecuteQuery("SELECT a FROM t ORDER BY a",
                              [&](Result) {
                                if (++seen == 2) throw std::runtime_error("enough");
                              }),
               std::runtime_error);
  EXPECT_THAT(Column0(h, "SELECT a FROM t ORDER BY a"), ElementsAre("1", "2", "3", "4"));

  // The same text nested inside its own row callback reads its own rows.
  std::vector<std::string> pairs;
  // Inner and outer queries have the same text while the outer one is in the middle of its rows,
  // so a single prepared statement cannot serve both. For each outer row the inner query walks its
  // own four rows and records the outer value once, at its "1". The pairs therefore come out as 1
  // to 4.
  h.ExecuteQuery("SELECT a FROM t ORDER BY a", [&](Result outer) {
    const std::string a = outer->GetString(0);
    h.ExecuteQuery("SELECT a FROM t ORDER BY a", [&](Result inner) {
      if (inner->GetString(0) == "1") pairs.push_back(a);
    });
  });
  EXPECT_THAT(pairs, ElementsAre("1", "2", "3", "4"));

  // The table changes shape under a kept statement.
  h.ExecuteQuery("DROP TABLE t; CREATE TABLE t(a INTEGER PRIMARY KEY, extra TEXT, b TEXT)",
                 nullptr);
  h.ExecuteQuery("INSERT INTO t(a, extra, b) VALUES (2, 'x', 'after')", nullptr);
  // When this text was first prepared, b was the second column of the table; now it is the third.
  // A statement still working from the old layout would read 'x' out of extra.
  EXPECT_THAT(Column0(h, select, {int64_t{2}}), ElementsAre("after"));

  // More texts than are kept: every one still runs, and Close leaves no handle open.
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(One(h, "SELECT " + std::to_string(i) + " + a FROM t"), std::to_string(i + 2));
  h.Close();
  // SQLite keeps a connection's file open while a prepared statement on it is unfinalized, so one
  // kept statement forgotten by Close would show up here as an open descriptor.
  EXPECT_EQ(OpenHandles(DbPath()), 0);
  ASSERT_TRUE(Open(h));  // a new connection prepares its own
  EXPECT_THAT(Column0(h, select, {int64_t{2}}), ElementsAre("after"));
  EXPECT_TRUE(log_->Texts().empty());
}

TEST_F(SqLiteHelperTest, RowsReachTheCallbackInOrderThroughOneResultObject) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  h.ExecuteQuery("CREATE TABLE t(n INTEGER, s TEXT)", nullptr);
  h.ExecuteQuery("INSERT INTO t VALUES (?, 'max'), (?, 'min'), (0, 'zero')",
                 {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()},
                 nullptr);
  std::vector<IQueryResult*> objects;
  std::vector<std::string> seen;
  // Ordering by rowid gives the rows in the order they were inserted, which the expected list
  // relies on.
  h.ExecuteQuery("SELECT n, s FROM t ORDER BY rowid", [&](Result r) {
    objects.push_back(r.get());
    // The index operator must agree with GetInt; scripts reach the same read as r[0].
    EXPECT_EQ(r->GetInt(0), (*r)[0]);
    seen.push_back(std::to_string(r->GetInt(0)) + " " + r->GetString(1));
  });
  // The two ends of the 64-bit range show that integers are carried whole. A detour through double
  // would round 9223372036854775807 up to 9223372036854775808.
  EXPECT_THAT(seen, ElementsAre("9223372036854775807 max", "-9223372036854775808 min", "0 zero"));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0], objects[1]);
  EXPECT_EQ(objects[1], objects[2]);

  int calls = 0;
  // Two ways to get no callback: a SELECT that matches no row, and an UPDATE, which has no result
  // columns at all.
  h.ExecuteQuery("SELECT n FROM t WHERE n = 42", [&](Result) { ++calls; });
  h.ExecuteQuery("UPDATE t SET s = 'x'", [&](Result) { ++calls; });
  h.ExecuteQuery("SELECT n FROM t", nullptr);  // no callback: the rows are stepped through
  EXPECT_EQ(calls, 0);
  // No reader is left open: dropping a table a reader still reads fails as "locked".
  h.ExecuteQuery("DROP TABLE t", nullptr);
}

TEST_F(SqLiteHelperTest, AFailingCallbackStopsTheRowsAndClosesTheReader) {
  SqLiteHelper h;
  ASSERT_TRUE(Open(h));
  h.ExecuteQuery("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3); CREATE TABLE after(x)",
                 nullptr);
  int calls = 0;
  Result kept;  // held on, as a script may: the reader must still be closed
  EXPECT_THAT(
      [&] {
        // The exception leaves ExecuteQuery with its own type and text, not wrapped in a
        // SqliteError. Row 3 is not delivered, and the INSERT behind the SELECT serves as a probe:
        // it must not run once the callback has failed.
        h.ExecuteQuery("SELECT a FROM t ORDER BY a; INSERT INTO after VALUES (1)", [&](Result r) {
          ++calls;
          kept = r;
          if (r->GetInt(0) == 2) throw std::runtime_error("script failed on row 2");
        });
      },
      ThrowsMessage<std::runtime_error>(StrEq("script failed on row 2")));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(One(h, "SELECT count(*) FROM after"), "0");  // nothing after the failure ran
  // kept still holds the result object at this point. The DROP can succeed only because
  // ExecuteQuery closed the reader itself instead of leaving that to the last owner, since SQLite
  // refuses to drop a table that is being read.
  h.ExecuteQuery("DROP TABLE t", nullptr);               // the reader is closed
}

TEST_F(SqLiteHelperTest, SeveralStatementsRunInOrder) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  // Rows of the first statement with columns reach the callback; the rest run afterwards.
  EXPECT_THAT(
      Column0(h,
              "CREATE TABLE a(x); INSERT INTO a VALUES (1), (2); SELECT x FROM a ORDER BY x;"
              " INSERT INTO a VALUES (3); SELECT 'unread'; -- done"),
      ElementsAre("1", "2"));
  // Two rows were inserted before the SELECT and one after it. The 3 is missing from the rows
  // above because the SELECT was read to its end before the next statement ran.
  EXPECT_EQ(One(h, "SELECT count(*) FROM a"), "3");
  // A later statement's failure reaches the caller once the rows are read.
  std::vector<std::string> rows;
  EXPECT_THAT(
      [&] {
        // The rows are collected by hand because Column0 would lose them when the query throws.
        // Row 1 arrives first, so the second statement's missing table is noticed only once the
        // first statement is finished.
        h.ExecuteQuery("SELECT x FROM a WHERE x = 1; INSERT INTO nope VALUES (1)",
                       [&](Result r) { rows.push_back(r->GetString(0)); });
      },
      ThrowsMessage<SqliteError>(StrEq("ExecuteQuery: no such table: nope")));
  EXPECT_THAT(rows, ElementsAre("1"));
  // Text without a statement is no error; it just yields no rows.
  EXPECT_THAT(Column0(h, "  -- only a comment\n  "), ElementsAre());
}

TEST_F(SqLiteHelperTest, StatementFailuresCarrySqlitesMessage) {
  SqLiteHelper closed;
  EXPECT_THAT([&] { closed.ExecuteQuery("SELECT 1", nullptr); },
              ThrowsMessage<SqliteError>(StrEq("ExecuteQuery: no open database (OpenDb first)")));

  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  h.ExecuteQuery("CREATE TABLE t(a)", nullptr);
  struct Case {
    const char* name;
    // A std::string and not a plain C string, so that the NUL case keeps the bytes behind its NUL:
    // 9 for "SELECT 1;", 1 for the NUL and 12 for "DROP TABLE t" make the 22 given there.
    std::string sql;
    std::vector<SqlValue> params;
    // The whole message: the method's name, then either SQLite's own text or the helper's own
    // check of the arguments.
    std::string error;
  };
  const Case cases[] = {
      {"syntax", "SELEC 1", {}, "ExecuteQuery: near \"SELEC\": syntax error"},
      {"missing table", "SELECT * FROM nope", {}, "ExecuteQuery: no such table: nope"},
      {"constraint",
       "CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES (1), (1)",
       {},
       "ExecuteQuery: UNIQUE constraint failed: u.a"},
      {"NUL byte",
       std::string("SELECT 1;\0DROP TABLE t", 22),
       {},
       "ExecuteQuery: the SQL text holds a NUL byte"},
      {"a parameter without a value",
       "SELECT ?",
       {},
       "ExecuteQuery: the statement takes 1 parameter, 0 given"},
      {"too many values",
       "SELECT ?, ?",
       {int64_t{1}, int64_t{2}, int64_t{3}},
       "ExecuteQuery: the statement takes 2 parameters, 3 given"},
      {"values but no statement",
       " ",
       {int64_t{1}},
       "ExecuteQuery: the statement takes 0 parameters, 1 given"},
      {"values for two statements",
       "INSERT INTO t VALUES (?); DROP TABLE t",
       {int64_t{1}},
       "ExecuteQuery: with parameters the SQL text must hold one statement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT([&] { h.ExecuteQuery(c.sql, c.params, nullptr); },
                ThrowsMessage<SqliteError>(StrEq(c.error)));
  }
  // The texts with refused arguments hold an INSERT into t and two DROPs of it. That t exists and
  // is empty shows the refusal comes before even the first statement runs.
  EXPECT_EQ(One(h, "SELECT count(*) FROM t"), "0");  // the refused texts ran nothing
}

TEST_F(SqLiteHelperTest, ParametersAreBoundNotSpliced) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  h.ExecuteQuery("CREATE TABLE t(a, b)", nullptr);
  // Pasted between quotes, this text would close the literal and the value list and then drop the
  // table. Bound as a parameter it is plain data and comes back unchanged.
  const std::string hostile = "x'); DROP TABLE t; --";
  // A default-made SqlValue is bound as NULL, which the IS NULL query below finds.
  h.ExecuteQuery("INSERT INTO t VALUES (?, ?)", {hostile, SqlValue{}}, nullptr);
  h.ExecuteQuery("INSERT INTO t VALUES (?, ?)", {2.5, std::string("a\0b", 3)}, nullptr);
  EXPECT_THAT(Column0(h, "SELECT a FROM t WHERE b IS NULL"), ElementsAre(hostile));
  // SQLite's length() stops at the first NUL in a text value. The cast to BLOB makes it count
  // bytes, so the 3 proves that the string was bound by its length.
  EXPECT_THAT(Column0(h, "SELECT length(CAST(b AS BLOB)) FROM t WHERE a = ?", {2.5}),
              ElementsAre("3"));
  // The columns of t have no declared type, so SQLite converts nothing on storing and typeof
  // reports the type that was bound.
  EXPECT_THAT(Column0(h, "SELECT typeof(a) FROM t ORDER BY rowid"), ElementsAre("text", "real"));
}

TEST_F(SqLiteHelperTest, ColumnReads) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  // One row with a value of each storage class. GetInt accepts a real without a fraction, such as
  // 2.0, but not 2.5, and not 9.3e18, which is whole yet above the 64-bit maximum of about
  // 9.22e18. The text '42' is refused too: the stored type decides, not what the text looks like.
  const char* row = "SELECT 42, 2.0, 2.5, 'abc', NULL, x'00ff', '42', 9.3e18, 1e300";
  struct Case {
    bool asInt;
    int column;
    std::string value;  // the answer, or the error text
    bool fails;
  };
  const Case cases[] = {
      {true, 0, "42", false},
      {true, 1, "2", false},
      {true, 2, "GetInt: column 2 holds a real number (2.5), not an integer", true},
      {true, 3, "GetInt: column 3 holds text, not an integer", true},
      {true, 4, "GetInt: column 4 holds NULL, not an integer", true},
      {true, 5, "GetInt: column 5 holds a blob, not an integer", true},
      {true, 6, "GetInt: column 6 holds text, not an integer", true},
      {true, 7, "GetInt: column 7 holds a real number (9.3e+18), not an integer", true},
      {true, 9, "GetInt: column 9 is outside the row (9 columns)", true},
      {true, -1, "GetInt: column -1 is outside the row (9 columns)", true},
      {false, 0, "42", false},
      {false, 1, "2.0", false},
      {false, 2, "2.5", false},
      {false, 3, "abc", false},
      {false, 4, "GetString: column 4 is NULL", true},
      {false, 5, std::string("\0\xff", 2), false},
      {false, 8, "1.0e+300", false},
      {false, 9, "GetString: column 9 is outside the row (9 columns)", true},
  };
  h.ExecuteQuery(row, [&](Result r) {
    for (const auto& c : cases) {
      SCOPED_TRACE((c.asInt ? "GetInt " : "GetString ") + std::to_string(c.column));
      // Both reads are turned into text here so that one comparison serves integers, strings and
      // error messages alike.
      auto read = [&] {
        return c.asInt ? std::to_string(r->GetInt(c.column)) : r->GetString(c.column);
      };
      if (c.fails)
        EXPECT_THAT(read, ThrowsMessage<SqliteError>(StrEq(c.value)));
      else
        EXPECT_EQ(read(), c.value);
    }
    // Reading a number as text leaves it readable as a number.
    EXPECT_EQ(r->GetString(0), "42");
    // The order of these two reads matters: SQLite can convert a column's value when it is asked
    // for text, and GetInt depends on the column's type.
    EXPECT_EQ(r->GetInt(0), 42);
  });
}

TEST_F(SqLiteHelperTest, AResultKeptPastItsQueryRefusesReads) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  Result kept;
  h.ExecuteQuery("SELECT 1", [&](Result r) { kept = r; });
  // Stops the test here if the callback did not run, as the reads below go through this pointer.
  ASSERT_TRUE(kept);
  EXPECT_THAT([&] { kept->GetInt(0); },
              ThrowsMessage<SqliteError>(HasSubstr("GetInt: the query result is closed")));
  EXPECT_THAT([&] { kept->GetString(0); },
              ThrowsMessage<SqliteError>(HasSubstr("GetString: the query result is closed")));

  // The host's reader: read at will, then Finish; Close closes a reader still open.
  auto reader = h.ExecuteQuery("SELECT 1 UNION ALL SELECT 2");
  // Without a callback, ExecuteQuery hands out a reader standing before the first row, so Read has
  // to come before GetInt. The second row is still unread when Close is called.
  ASSERT_TRUE(reader->Read());
  EXPECT_EQ(reader->GetInt(0), 1);
  h.Close();
  EXPECT_TRUE(reader->IsClosed());
  EXPECT_THAT([&] { reader->GetInt(0); }, ThrowsMessage<SqliteError>(HasSubstr("closed")));
  EXPECT_THAT([&] { reader->Read(); },
              ThrowsMessage<SqliteError>(StrEq("Read: the query result is closed")));
}

TEST_F(SqLiteHelperTest, CloseInsideTheRowCallbackIsRefused) {
  SqLiteHelper h;
  ASSERT_TRUE(h.OpenDb("Data Source=:memory:"));
  int calls = 0;
  EXPECT_THAT(
      [&] {
        h.ExecuteQuery("SELECT 1 UNION ALL SELECT 2", [&](Result) {
          ++calls;
          // The query is still stepping through its statement, so Close throws instead of pulling
          // the connection away. The exception passes through the callback and ends the query,
          // which is why the second row is not reached and calls stays 1.
          h.Close();
        });
      },
      ThrowsMessage<SqliteError>(
          StrEq("Close: ExecuteQuery is still reading rows; close the database after it returns")));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(h.IsOpen());
  // A query inside the callback of another on the same helper works.
  std::vector<std::string> inner;
  h.ExecuteQuery("SELECT 1", [&](Result) { inner = Column0(h, "SELECT 'nested'"); });
  EXPECT_THAT(inner, ElementsAre("nested"));
  // Accepted this time, since no query is running. Were the helper still marked as reading after
  // the callback threw, this Close would be refused as well.
  h.Close();
  EXPECT_FALSE(h.IsOpen());
}

TEST_F(SqLiteHelperTest, ALockedDatabaseIsAnError) {
  // Two helpers are two connections to one file, so SQLite's file locks apply between them.
  SqLiteHelper holder, other;
  ASSERT_TRUE(Open(holder));
  ASSERT_TRUE(Open(other));
  holder.ExecuteQuery(
      "CREATE TABLE t(a); INSERT INTO t VALUES (1); BEGIN EXCLUSIVE; INSERT INTO t VALUES (2)",
      nullptr);
  // The exclusive transaction is open until the COMMIT below. With no 'Default Timeout' the busy
  // timeout is 0, so the other connection fails at once instead of waiting.
  EXPECT_THAT([&] { Column0(other, "SELECT a FROM t"); },
              ThrowsMessage<SqliteError>(StrEq("ExecuteQuery: database is locked")));
  EXPECT_THAT([&] { other.ExecuteQuery("INSERT INTO t VALUES (3)", nullptr); },
              ThrowsMessage<SqliteError>(StrEq("ExecuteQuery: database is locked")));
  holder.ExecuteQuery("COMMIT", nullptr);
  // The same query that failed as locked now runs on the same helper. There is no 3, so the
  // refused INSERT left nothing behind.
  EXPECT_THAT(Column0(other, "SELECT a FROM t ORDER BY a"), ElementsAre("1", "2"));
}

TEST_F(SqLiteHelperTest, ConnectionStringKeysTakeEffect) {
  {
    // The block ends this helper's life before the cases run, so it cannot stand in the way of
    // those that switch the journal mode.
    SqLiteHelper seed;
    ASSERT_TRUE(Open(seed));
    seed.ExecuteQuery("CREATE TABLE t(a); INSERT INTO t VALUES (1)", nullptr);
  }
  const std::string db = DbPath();
  struct Case {
    const char* name;
    std::string conn;
    bool opens;
    // Empty means that nothing may be logged, even when the open fails: a missing file under
    // FailIfMissing and a folder given as the database both return false without a word.
    std::string warning;  // the one warning line expected, or none
    std::string query;    // run when open: its one value, or its error
    std::string expect;
    bool queryFails = false;
  };
  // The order of the cases matters where they share the file. WAL mode is stored in the database
  // and outlasts its connection, so the next case sets it back to delete. Both INSERTs meet a
  // read-only connection and fail, which keeps the table at its one row for later cases. Timeouts
  // are given in seconds and read back in milliseconds, so 3 becomes 3000.
  const Case cases[] = {
      {"a file", "Data Source=" + db, true, "", "SELECT a FROM t", "1"},
      {"in memory", "Data Source=:memory:", true, "", "SELECT count(*) FROM sqlite_master", "0"},
      {"version 3", "Data Source=" + db + ";Version=3", true, "", "SELECT a FROM t", "1"},
      {"journal mode", "Data Source=" + db + ";Journal Mode=WAL", true, "", "PRAGMA journal_mode",
       "wal"},
      {"journal mode back", "Data Source=" + db + ";journal mode=delete", true, "",
       "PRAGMA journal_mode", "delete"},
      {"synchronous", "Data Source=" + db + ";Synchronous=Off", true, "", "PRAGMA synchronous",
       "0"},
      {"cache size", "Data Source=" + db + ";Cache Size=-500", true, "", "PRAGMA cache_size",
       "-500"},
      {"page size of a new file", "Data Source=" + DbPath("paged.db") + ";Page Size=8192", true, "",
       "CREATE TABLE p(a); PRAGMA page_size", "8192"},
      {"default timeout", "Data Source=" + db + ";Default Timeout=3", true, "",
       "PRAGMA busy_timeout", "3000"},
      {"no timeout by default", "Data Source=" + db, true, "", "PRAGMA busy_timeout", "0"},
      {"pooling has no effect", "Data Source=" + db + ";Pooling=True", true, "", "SELECT a FROM t",
       "1"},
      {"read only", "Data Source=" + db + ";Read Only=True", true, "", "INSERT INTO t VALUES (2)",
       "ExecuteQuery: attempt to write a readonly database", true},
      {"uri", "Uri=file:" + db + "?mode=ro", true, "", "INSERT INTO t VALUES (2)",
       "ExecuteQuery: attempt to write a readonly database", true},
      {"quoted path with a semicolon", "Data Source=\"" + DbPath("a;b.db") + "\"", true, "",
       "CREATE TABLE q(a); SELECT count(*) FROM q", "0"},
      {"fail if missing", "Data Source=" + DbPath("missing.db") + ";FailIfMissing=True", false, "",
       "", ""},
      {"read only and missing", "Data Source=" + DbPath("missing.db") + ";Read Only=True", false,
       "OpenDb: 'Read Only' opens an existing database only, and '" + DbPath("missing.db") +
           "' cannot be opened",
       "", ""},
      {"a key given twice", "Data Source=" + DbPath("missing.db") + ";data source=" + db, false,
       "OpenDb: the key 'Data Source' is given twice", "", ""},
      {"uri naming a vfs", "Uri=file:" + db + "?vfs=unix-dotfile", false,
       "OpenDb: the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)", "", ""},
      {"uri of an immutable file", "Uri=file:" + db + "?immutable=1", false,
       "OpenDb: the parameter 'immutable' of 'Uri' is not allowed (only mode and cache)", "", ""},
      {"uri in memory", "Uri=file:" + db + "?mode=memory", false,
       "OpenDb: bad value 'memory' for the parameter 'mode' of 'Uri' (ro, rw or rwc)", "", ""},
      {"uri parameter percent-encoded", "Uri=file:" + db + "?%76fs=unix-dotfile", false,
       "OpenDb: the parameter 'vfs' of 'Uri' is not allowed (only mode and cache)", "", ""},
      {"uri with a shared cache", "Uri=file:" + db + "?cache=shared&mode=rw", true, "",
       "SELECT a FROM t", "1"},
      {"a folder", "Data Source=" + (root_ / "data").string(), false, "", "", ""},
      {"version 2", "Data Source=" + db + ";Version=2", false,
       "OpenDb: bad value '2' for 'Version' (only 3 is supported)", "", ""},
      {"unknown key", "Data Source=" + db + ";Password=hunter2", false,
       "OpenDb: unknown key 'Password'", "", ""},
      {"bad journal mode", "Data Source=" + db + ";Journal Mode=fast", false,
       "OpenDb: bad value 'fast' for 'Journal Mode' (Delete, Truncate, Persist, Memory, WAL or "
       "Off)",
       "", ""},
      {"no database", "Version=3", false, "OpenDb: no 'Data Source' or 'Uri' names the database",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Warnings of earlier cases must not count for this one.
    log_->Clear();
    SqLiteHelper h;
    ASSERT_EQ(h.OpenDb(c.conn), c.opens);
    EXPECT_EQ(h.IsOpen(), c.opens);
    if (c.warning.empty())
      EXPECT_TRUE(log_->Texts().empty());
    else
      EXPECT_THAT(log_->Texts(engine::LogLevel::Warning), ElementsAre(c.warning));
    if (!c.opens) continue;
    if (c.queryFails)
      EXPECT_THAT([&] { One(h, c.query); }, ThrowsMessage<SqliteError>(StrEq(c.expect)));
    else
      EXPECT_EQ(One(h, c.query), c.expect);
  }
  // Three cases name this file, and each must be turned down without creating it, the repeated key
  // included.
  EXPECT_FALSE(fs::exists(DbPath("missing.db")));
  // The quotes kept the semicolon inside the path; without them the value would have ended at "a".
  EXPECT_TRUE(fs::exists(DbPath("a;b.db")));
  EXPECT_FALSE(log_->ContainsSubstring("hunter2"));
}

// "Data Source" names a file, whatever its text: one that reads like a URI opens (and
// creates) the file of that name, with a warning, never an in-memory or other database.
TEST_F(SqLiteHelperTest, ADataSourceIsAPathEvenWhenItReadsLikeAUri) {
  const fs::path before = fs::current_path();
  // The name has to stand at the very start of the value to read like a URI, so it must be
  // relative, and that needs the right working folder.
  fs::current_path(root_ / "data");
  // The working folder belongs to the whole process. The destructor puts it back even when an
  // ASSERT leaves the test early.
  struct Restore {
    fs::path p;
    ~Restore() { fs::current_path(p); }
  } restore{before};

  // Taken as a URI, this would name an in-memory database and leave no file, so the checks on disk
  // below tell the two readings apart.
  const std::string name = "file:x.db?mode=memory";
  {
    SqLiteHelper h;
    ASSERT_TRUE(h.OpenDb("Data Source=" + name));
    h.ExecuteQuery("CREATE TABLE kept(a); INSERT INTO kept VALUES (7)", nullptr);
  }
  EXPECT_THAT(log_->Texts(engine::LogLevel::Warning),
              ElementsAre("OpenDb: 'Data Source' is a file path, not a URI: '" + name +
                          "' opens the file of that name (a URI goes in 'Uri')"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "data" / name));
  SqLiteHelper again;
  // The absolute path does not begin with "file:", so it reaches the same file by a plain route
  // and shows that the row was stored there.
  ASSERT_TRUE(again.OpenDb("Data Source=" + (root_ / "data" / name).string()));
  EXPECT_EQ(One(again, "SELECT a FROM kept"), "7");
}

}  // namespace
}  // namespace eh::util::testing
