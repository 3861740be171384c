// SqLiteHelper and IQueryResult as scripts see them, through a real environment.
#include <gmock/gmock.h>

#include "script/lua/LuaEnv.h"
#include "tests/script/lua/ScriptError.h"
#include "tests/util/UtilFixture.h"
#include "util/lua/UtilBinding.h"

namespace eh::util::testing {
namespace {

using ::testing::HasSubstr;

// Runs Lua chunks in a real environment to check what scripts get from SqLiteHelper: rows, bound
// parameters, error texts and the results of opening and closing. SetUp leaves a global db, open
// in memory, with a table t of three rows for the chunks to work on. Details are asserted inside
// the Lua code, which then returns a short summary or raises an error for the C++ side to compare.
class SqLiteHelperLuaTest : public UtilTest {
 protected:
  void SetUp() override {
    UtilTest::SetUp();
    // Comes before the environment is built, because its first chunk already calls SqLiteHelper().
    RegisterUtilBindings();
    env_ = std::make_unique<script::LuaEnv>();
    env_->DoString(R"lua(
      db = SqLiteHelper()
      assert(db:OpenDb("Data Source=:memory:"))
      db:ExecuteQuery("CREATE TABLE t(n INTEGER, s TEXT)")
      db:ExecuteQuery("INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')")
    )lua");
  }
  void TearDown() override {
    // Reverses the order of SetUp: the Lua objects, db among them, go before the base fixture is
    // taken down.
    env_.reset();
    UtilTest::TearDown();
  }
  // Returns a callable instead of running the code, since ThrowsMessage has to make the call
  // itself to catch the error.
  std::function<void()> Run(const std::string& code) { return script::testing::Chunk(*env_, code); }
  std::unique_ptr<script::LuaEnv> env_;
};

TEST_F(SqLiteHelperLuaTest, RowsThroughOneObjectWithIndexer) {
  // rawequal compares identity, so the rows must arrive through the very same Lua object. Columns
  // count from 0 here, unlike Lua tables. The callback of the empty query raises an error, so a
  // single call to it would fail the test.
  EXPECT_EQ(env_->Eval<std::string>(R"lua(
    local out, first = {}, nil
    db:ExecuteQuery("SELECT n, s FROM t ORDER BY n", function(r)
      first = first or r
      assert(rawequal(first, r), "one result object for every row")
      assert(r[0] == r:GetInt(0) and math.type(r[0]) == "integer")
      out[#out + 1] = r:GetInt(0) .. "=" .. r:GetString(1)
    end)
    db:ExecuteQuery("SELECT n FROM t WHERE n > 99", function() error("no rows, no call") end)
    return table.concat(out, ","))lua"),
            "1=one,2=two,3=three");
}

TEST_F(SqLiteHelperLuaTest, ParametersFromATable) {
  // table.pack(5, nil) sets n to 2; without that count the nil would be lost and one value would
  // meet two parameters. The 6.5 stays real in the INTEGER column because it has a fraction. The
  // true is bound as 1 and turned into text by the TEXT column, while SELECT ?, ? has no column
  // type and returns 1 and 0 as integers.
  EXPECT_EQ(env_->Eval<std::string>(R"lua(
    local name = "x'); DROP TABLE t; --"
    db:ExecuteQuery("INSERT INTO t VALUES (?, ?)", {4, name})                       -- no callback
    db:ExecuteQuery("INSERT INTO t VALUES (?, ?)", table.pack(5, nil))             -- n counts the nil
    db:ExecuteQuery("INSERT INTO t VALUES (?, ?)", {6.5, true}, nil)
    local out = {}
    db:ExecuteQuery("SELECT n, typeof(s), s IS NULL FROM t WHERE n >= ? ORDER BY n", {4}, function(r)
      out[#out + 1] = r:GetString(0) .. ":" .. r:GetString(1) .. ":" .. r:GetInt(2)
    end)
    db:ExecuteQuery("SELECT s FROM t WHERE n = ?", {4}, function(r) assert(r:GetString(0) == name) end)
    db:ExecuteQuery("SELECT ?, ?", {true, false}, function(r) assert(r[0] == 1 and r[1] == 0) end)
    return table.concat(out, ","))lua"),
            "4:text:0,5:null:1,6.5:text:0");
}

TEST_F(SqLiteHelperLuaTest, AFailingCallbackOnTheSecondRow) {
  // pcall gets the method and db separately, which equals db:ExecuteQuery(...). kept still refers
  // to the result when the table is dropped, so the reader must have been closed without waiting
  // for Lua's garbage collector.
  const std::string got = env_->Eval<std::string>(R"lua(
    local calls, kept = 0, nil
    local ok, err = pcall(db.ExecuteQuery, db, "SELECT n FROM t ORDER BY n", function(r)
      calls = calls + 1
      kept = r
      if calls == 2 then error("boom on row " .. r:GetInt(0)) end
    end)
    assert(not ok)
    db:ExecuteQuery("DROP TABLE t")   -- fails as "locked" while a reader is open
    return calls .. "|" .. err)lua");
  EXPECT_THAT(got, ::testing::StartsWith("2|"));
  EXPECT_THAT(got, HasSubstr(":6: boom on row 2"));
}

TEST_F(SqLiteHelperLuaTest, ErrorsReachTheScript) {
  struct Case {
    const char* code;
    // Looked for inside the message, since a Lua error may carry a position and more text around
    // it.
    const char* error;
  };
  const Case cases[] = {
      {"db:ExecuteQuery('SELECT * FROM nope', function() end)",
       "ExecuteQuery: no such table: nope"},
      {"local k; db:ExecuteQuery('SELECT 1', function(r) k = r end); k:GetInt(0)",
       "GetInt: the query result is closed"},
      {"local k; db:ExecuteQuery('SELECT 1', function(r) k = r end); local v = k[0]",
       "GetInt: the query result is closed"},
      {"db:ExecuteQuery('SELECT 1', function(r) r:GetString(3) end)",
       "GetString: column 3 is outside the row (1 column)"},
      {"db:ExecuteQuery('SELECT 1', function(r) db:Close() end)",
       "Close: ExecuteQuery is still reading rows"},
      {"db:ExecuteQuery('SELECT ?', {{}})", "parameter [1]: a table cannot be bound"},
      {"db:ExecuteQuery('SELECT 1', 5)", "table of parameters or function expected"},
      {"db:ExecuteQuery('SELECT ?', function() end, {1})", "the callback comes last"},
      {"db:ExecuteQuery('SELECT ?', nil, {1})", "the parameters come second"},
      {"SqLiteHelper():ExecuteQuery('SELECT 1')", "ExecuteQuery: no open database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The cases share one db, so each leaves its state to the next, including the refused Close
    // from inside a callback.
    EXPECT_THAT(Run(c.code), ::testing::ThrowsMessage<script::LuaError>(HasSubstr(c.error)));
  }
  // The helper is still usable after every one of them.
  EXPECT_EQ(
      env_->Eval<int>(
          "local n; db:ExecuteQuery('SELECT count(*) FROM t', function(r) n = r[0] end); return n"),
      3);
}

TEST_F(SqLiteHelperLuaTest, OpenCloseAndWarnings) {
  env_->SetGlobal("path", Data("save.db"));
  // The second open is refused because h is already open. After Dispose it may open again, but the
  // unknown key makes that attempt fail and leaves h closed, so the read-only open succeeds and
  // finds the 9 on disk. Together this reads true, false, false, true, 9.
  EXPECT_EQ(env_->Eval<std::string>(R"lua(
    local h = SqLiteHelper()
    local a = h:OpenDb("Data Source=" .. path)
    local b = h:OpenDb("Data Source=:memory:")
    h:ExecuteQuery("CREATE TABLE kept(a); INSERT INTO kept VALUES (9)")
    h:Dispose()
    local c = h:OpenDb("data source=" .. path .. ";Secret=1")
    local d = h:OpenDb("Data Source=" .. path .. ";Read Only=True")
    local v; h:ExecuteQuery("SELECT a FROM kept", function(r) v = r[0] end)
    h:Close()
    h:Close()
    return tostring(a) .. tostring(b) .. tostring(c) .. tostring(d) .. v)lua"),
            "truefalsefalsetrue9");
  EXPECT_TRUE(log_->Contains("OpenDb: unknown key 'Secret'"));
}

}  // namespace
}  // namespace eh::util::testing
