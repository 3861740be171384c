// Reading 100,000 rows through the script callback: a script's
// SqLiteHelper:ExecuteQuery(sql, onRow), against a C loop over the same statement on the
// same database file that calls the same Lua function per row, handing it a bare
// userdata whose GetInt and GetString are plain C functions over sqlite3_column_*. Both
// connections are opened without SQLite's per-call lock, as the helper's is.
// Ratio = ours / the C loop's time for all rows.
//
// And the same work as Python's sqlite3 module (Debian's python3, run in the same run on
// its own copy of the database): inserts with bound values inside one transaction, point
// selects by key, and a scan of 100,000 rows, each per row or statement against Python's.
// Goal <= 1.2 on each.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/common/Ratios.h"
#include "bench/common/Targets.h"
#include "script/lua/LuaEnv.h"
#include "util/lua/UtilBinding.h"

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
  -- The workloads Python runs too (N rows or statements each).
  N = 20000
  function inserts()
    db:ExecuteQuery("BEGIN")
    for i = 1, N do
      db:ExecuteQuery("INSERT INTO scratch(name, level) VALUES (?, ?)", {"a new hero", i})
    end
    db:ExecuteQuery("ROLLBACK")
  end
  local name
  local function onName(r) name = r:GetString(0) end
  function selects()
    local total = 0
    for i = 1, N do
      db:ExecuteQuery("SELECT name FROM hero WHERE id = ?", {i}, onName)
      total = total + #name
    end
    sum = total
  end
  function scan()
    sum = 0
    db:ExecuteQuery("SELECT id, name FROM hero", onRow)
  end
)lua";

fs::path g_db;

// The same three workloads for Python, timed by itself: the best of five runs each, in
// nanoseconds per row or statement, printed as "name ns" lines.
constexpr const char* kPython = R"py(
import sqlite3, sys, time
db = sqlite3.connect(sys.argv[1], isolation_level=None)
def best(f, n):
    t = min(timer(f) for _ in range(5))
    return t * 1e9 / n
def timer(f):
    s = time.perf_counter(); f(); return time.perf_counter() - s
N = 20000
def insert():
    db.execute("BEGIN")
    for i in range(N):
        db.execute("INSERT INTO scratch(name, level) VALUES (?, ?)", ("a new hero", i))
    db.execute("ROLLBACK")
def select():
    total = 0
    for i in range(1, N + 1):
        total += len(db.execute("SELECT name FROM hero WHERE id = ?", (i,)).fetchone()[0])
def scan():
    total = 0
    for row in db.execute("SELECT id, name FROM hero"):
        total += row[0] + len(row[1])
print("insert", best(insert, N))
print("select", best(select, N))
print("scan", best(scan, 100000))
)py";

// Python's figures, or empty when python3 cannot run them.
std::map<std::string, double> PythonFigures() {
  std::map<std::string, double> out;
  const fs::path copy = g_db.string() + ".py";
  std::error_code ec;
  fs::copy_file(g_db, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return out;
  const fs::path script = g_db.string() + ".bench.py";
  if (FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kPython, f);
    std::fclose(f);
  }
  const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd =
      std::string(python) + " '" + script.string() + "' '" + copy.string() + "'";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 256> line;
    while (std::fgets(line.data(), line.size(), p)) {
      char name[32];
      double ns = 0;
      if (std::sscanf(line.data(), "%31s %lf", name, &ns) == 2) out[name] = ns;
    }
    pclose(p);
  }
  fs::remove(copy, ec);
  fs::remove(script, ec);
  return out;
}

bool MakeDatabase() {
  g_db = fs::temp_directory_path() / ("eh_bench_sqlite_" + std::to_string(::getpid()) + ".db");
  sqlite3* db = nullptr;
  if (sqlite3_open(g_db.c_str(), &db) != SQLITE_OK) return false;
  std::string sql =
      "CREATE TABLE hero(id INTEGER PRIMARY KEY, name TEXT);"
      "CREATE TABLE scratch(id INTEGER PRIMARY KEY, name TEXT, level INTEGER); BEGIN;";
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

// One call of a script function doing `rows` rows or statements.
void RunScript(benchmark::State& state, const char* fn, int rows) {
  Fixture f;
  auto run = f.env.GetGlobal<eh::script::LuaFunction>(fn);
  for (auto _ : state) run.Call<void>();
  state.SetItemsProcessed(state.iterations() * rows);
}
void BM_Inserts(benchmark::State& state) {
  RunScript(state, "inserts", 20000);
}
void BM_PointSelects(benchmark::State& state) {
  RunScript(state, "selects", 20000);
}
void BM_Scan(benchmark::State& state) {
  RunScript(state, "scan", kRows);
}

BENCHMARK(BM_ScriptCallback)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Inserts)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_PointSelects)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_Scan)->UseRealTime()->MinTime(0.5);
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
  const auto python = PythonFigures();
  struct Row {
    const char* what;
    const char* ours;
    int rows;
    const char* theirs;
  };
  const Row rows[] = {
      {"insert with bound values, per row", "BM_Inserts", 20000, "insert"},
      {"point select by key, per statement", "BM_PointSelects", 20000, "select"},
      {"scan of 100,000 rows, per row", "BM_Scan", kRows, "scan"},
  };
  for (const Row& r : rows) {
    const double ours = ratios.Ns(r.ours) / r.rows;
    const auto it = python.find(r.theirs);
    if (ours <= 0 || it == python.end() || it->second <= 0) {
      std::printf("%s vs Python's sqlite3: not measured\n", r.what);
      continue;
    }
    std::printf("%s vs Python's sqlite3: %.0f ns vs %.0f ns, ratio %.2f%s\n", r.what, ours,
                it->second, ours / it->second, eh::bench::kShowTargets ? " (target <= 1.20)" : "");
  }
  std::error_code ec;
  fs::remove(g_db, ec);
  benchmark::Shutdown();
  return 0;
}
