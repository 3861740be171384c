// Reading 100,000 rows through the script callback: a script's
// SqLiteHelper:ExecuteQuery(sql, onRow), against a C loop over the same statement on the
// same database file that calls the same Lua function per row, handing it a bare
// userdata whose GetInt and GetString are plain C functions over sqlite3_column_*. Both
// connections are opened without SQLite's per-call lock, as the helper's is.
// Ratio = ours / the C loop's time for all rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/common/Ratios.h"
#include "script/lua/LuaEnv.h"
#include "util/UtilBinding.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100'000;
constexpr const char* kSql = "SELECT id, name FROM hero";

// The per-row work both sides run, and the script side's query.
constexpr const char* kScript = R"lua(
  sum = 0
  function onRow(r)
    sum = sum + r:GetInt(0) + #r:GetString(1)
  end
  db = SqLiteHelper()
  assert(db:OpenDb("Data Source=" .. path))
  function viaHelper(sql)
    db:ExecuteQuery(sql, onRow)
  end
)lua";

fs::path g_db;

bool MakeDatabase() {
  g_db = fs::temp_directory_path() / ("eh_bench_sqlite_" + std::to_string(::getpid()) + ".db");
  sqlite3* db = nullptr;
  if (sqlite3_open(g_db.c_str(), &db) != SQLITE_OK) return false;
  std::string sql = "CREATE TABLE hero(id INTEGER PRIMARY KEY, name TEXT); BEGIN;";
  for (int i = 0; i < kRows; ++i)
    sql += "INSERT INTO hero(name) VALUES ('hero number " + std::to_string(i) + "');";
  sql += "COMMIT;";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// ---- the C loop's row object: a userdata holding the statement

sqlite3_stmt* RowStmt(lua_State* L) {
  return *static_cast<sqlite3_stmt**>(luaL_checkudata(L, 1, "BenchRow"));
}

int RowGetInt(lua_State* L) {
  sqlite3_stmt* s = RowStmt(L);
  int i = static_cast<int>(luaL_checkinteger(L, 2));
  if (i < 0 || i >= sqlite3_data_count(s)) return luaL_error(L, "column out of range");
  lua_pushinteger(L, sqlite3_column_int64(s, i));
  return 1;
}

int RowGetString(lua_State* L) {
  sqlite3_stmt* s = RowStmt(L);
  int i = static_cast<int>(luaL_checkinteger(L, 2));
  if (i < 0 || i >= sqlite3_data_count(s)) return luaL_error(L, "column out of range");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  lua_pushlstring(L, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
  return 1;
}

struct Fixture {
  eh::script::LuaEnv env;
  Fixture() {
    env.SetGlobal("path", g_db.string());
    env.DoString(kScript, "bench");
  }
  long long Sum() { return env.GetGlobal<long long>("sum"); }
};

void BM_ScriptCallback(benchmark::State& state) {
  Fixture f;
  auto run = f.env.GetGlobal<eh::script::LuaFunction>("viaHelper");
  for (auto _ : state) run.Call<void>(std::string(kSql));
  state.SetItemsProcessed(state.iterations() * kRows);
  if (f.Sum() == 0) state.SkipWithError("no rows read");
}

void BM_CLoopSameStatement(benchmark::State& state) {
  Fixture f;
  lua_State* L = f.env.State();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_db.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const int top = lua_gettop(L);
  lua_getglobal(L, "onRow");  // top+1
  auto** box =
      static_cast<sqlite3_stmt**>(lua_newuserdatauv(L, sizeof(sqlite3_stmt*), 0));  // top+2
  if (luaL_newmetatable(L, "BenchRow")) {
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, &RowGetInt);
    lua_setfield(L, -2, "GetInt");
    lua_pushcfunction(L, &RowGetString);
    lua_setfield(L, -2, "GetString");
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
  for (auto _ : state) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kSql, -1, &s, nullptr);
    *box = s;
    while (sqlite3_step(s) == SQLITE_ROW) {
      lua_pushvalue(L, top + 1);
      lua_pushvalue(L, top + 2);
      if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        break;
      }
    }
    sqlite3_finalize(s);
    *box = nullptr;
  }
  lua_settop(L, top);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
  if (f.Sum() == 0) state.SkipWithError("no rows read");
}

BENCHMARK(BM_ScriptCallback)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CLoopSameStatement)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!MakeDatabase()) {
    std::printf("100,000 rows: not measured (cannot make the database)\n");
    return 0;
  }
  eh::util::RegisterUtilBindings();
  eh::bench::Ratios ratios;
  benchmark::RunSpecifiedBenchmarks(&ratios);
  ratios.Print(
      "100,000 rows through SqLiteHelper:ExecuteQuery's script callback vs a C loop over the same "
      "statement",
      "BM_ScriptCallback", "BM_CLoopSameStatement");
  std::error_code ec;
  fs::remove(g_db, ec);
  benchmark::Shutdown();
  return 0;
}
