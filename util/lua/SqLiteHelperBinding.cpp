// Lua glue of SqLiteHelper and the query results it hands to row callbacks.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "util/SqLiteHelper.h"
#include "util/lua/UtilBinding.h"

namespace eh::util {
namespace {

// The second and third arguments of ExecuteQuery: a table of parameter values, the row
// callback, or nothing. Told apart by type, so (sql, params) works without a callback.
struct QueryArg {
  enum class Kind { None, Params, Callback };
  Kind kind = Kind::None;
  std::vector<SqlValue> params;
  SqLiteHelper::ReadFunc func;
};

// SQLite's default ceiling on parameters in one statement.
constexpr lua_Integer kMaxParams = 32766;

// The row callback handed to SqLiteHelper: calls the script function with the result
// object, converted once and then passed by reference for every further row (the same
// object each row, so the same script value).
class RowCallback {
 public:
  explicit RowCallback(script::LuaFunction fn)
      : fn_(std::make_shared<script::LuaFunction>(std::move(fn))) {}
  void operator()(const std::shared_ptr<IQueryResult>& r) {
    if (r.get() != *current_) {
      lua_State* L = fn_->State();
      if (!L) throw script::LuaError("script function called after its environment was disposed");
      script::Stack<std::shared_ptr<IQueryResult>>::Push(L, r);  // +1
      *object_ = script::LuaRef::FromStack(L, -1);
      lua_pop(L, 1);
      *current_ = r.get();
    }
    fn_->Call<void>(*object_);
  }

 private:
  // Shared: std::function copies its target, and every copy serves the same query.
  std::shared_ptr<script::LuaFunction> fn_;
  std::shared_ptr<script::LuaRef> object_ = std::make_shared<script::LuaRef>();
  std::shared_ptr<const IQueryResult*> current_ = std::make_shared<const IQueryResult*>(nullptr);
};

}  // namespace
}  // namespace eh::util

namespace eh::script {

template <>
inline constexpr const char* kApiTypeName<util::QueryArg> = "table|function|nil";

template <>
struct Stack<util::QueryArg> {
  // Throws ConversionError only, and reads the table raw (no metamethod may raise a Lua
  // error while C++ objects are alive here).
  static util::QueryArg Get(lua_State* L, int idx) {
    using util::QueryArg;
    using util::SqlValue;
    QueryArg a;
    if (lua_isnoneornil(L, idx)) return a;
    if (lua_type(L, idx) != LUA_TTABLE || detail::IsCallable(L, idx)) {
      if (!detail::IsCallable(L, idx))
        detail::ThrowExpected(L, idx, "table of parameters or function");
      a.kind = QueryArg::Kind::Callback;
      a.func = util::RowCallback(LuaFunction::FromStack(L, idx));
      return a;
    }
    idx = lua_absindex(L, idx);
    a.kind = QueryArg::Kind::Params;
    lua_pushliteral(L, "n");
    lua_Integer n = lua_rawget(L, idx) == LUA_TNUMBER && lua_isinteger(L, -1)
                        ? lua_tointeger(L, -1)
                        : static_cast<lua_Integer>(lua_rawlen(L, idx));
    lua_pop(L, 1);
    if (n < 0 || n > util::kMaxParams)
      throw ConversionError(idx, "parameter count " + std::to_string(n) + " is out of range");
    a.params.reserve(static_cast<size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      int t = lua_rawgeti(L, idx, i);
      switch (t) {
        case LUA_TNIL:
          a.params.emplace_back(std::monostate{});
          break;
        case LUA_TBOOLEAN:
          a.params.emplace_back(int64_t{lua_toboolean(L, -1) ? 1 : 0});
          break;
        case LUA_TNUMBER:
          if (lua_isinteger(L, -1))
            a.params.emplace_back(int64_t{lua_tointeger(L, -1)});
          else
            a.params.emplace_back(double{lua_tonumber(L, -1)});
          break;
        case LUA_TSTRING: {
          size_t len = 0;
          const char* s = lua_tolstring(L, -1, &len);
          a.params.emplace_back(std::string(s, len));
          break;
        }
        default: {
          std::string type = luaL_typename(L, -1);
          lua_pop(L, 1);
          throw ConversionError(
              idx, "parameter [" + std::to_string(i) + "]: a " + type + " cannot be bound");
        }
      }
      lua_pop(L, 1);
    }
    return a;
  }
};

}  // namespace eh::script

namespace eh::util {
namespace {

void ExecuteQueryArgs(SqLiteHelper& h, const std::string& sql, QueryArg a, QueryArg b) {
  using Kind = QueryArg::Kind;
  if (a.kind == Kind::Callback) {
    if (b.kind != Kind::None)
      throw SqliteError(
          "ExecuteQuery: the callback comes last: ExecuteQuery(sql, params, readFunc)");
    h.ExecuteQuery(sql, a.func);
  } else if (b.kind == Kind::Params) {
    throw SqliteError(
        "ExecuteQuery: the parameters come second: ExecuteQuery(sql, params, readFunc)");
  } else if (a.kind == Kind::Params) {
    h.ExecuteQuery(sql, a.params, b.func);
  } else {
    h.ExecuteQuery(sql, b.func);
  }
}

// The text goes to Lua straight from SQLite's buffer; the binding pushes it before
// anything else can touch the scratch space (frame loop only).
std::string_view GetStringArg(const IQueryResult& r, int i) {
  static std::string scratch;
  return r.GetStringView(i, scratch);
}

// Stands in for a result while the binder reaches the instances' metatable.
class PlaceholderResult final : public IQueryResult {
 public:
  int64_t GetInt(int) const override { throw SqliteError("GetInt: no query"); }
  std::string GetString(int) const override { throw SqliteError("GetString: no query"); }
};

// The instances' __index: an integer key reads that column as GetInt does (r[0]); other
// keys go to the members as before. Upvalues: the previous __index, GetInt.
int ResultIndex(lua_State* L) {
  if (lua_type(L, 2) == LUA_TNUMBER) {
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
  }
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// The binding has no indexer of its own: wrap the metatable's __index, reached through a
// placeholder instance, so members keep resolving exactly as the binding set them up.
void InstallIndexer(lua_State* L) {
  const int top = lua_gettop(L);
  script::Stack<std::shared_ptr<IQueryResult>>::Push(L, std::make_shared<PlaceholderResult>());
  if (!lua_getmetatable(L, -1)) throw std::runtime_error("IQueryResult has no metatable");
  lua_pushliteral(L, "__index");
  lua_rawget(L, -2);  // object, metatable, previous __index
  lua_pushvalue(L, -1);
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushliteral(L, "GetInt");
    lua_gettable(L, -2);
    lua_remove(L, -2);
  } else {
    lua_pushvalue(L, -4);
    lua_pushliteral(L, "GetInt");
    lua_call(L, 2, 1);
  }
  if (lua_type(L, -1) != LUA_TFUNCTION)
    throw std::runtime_error("IQueryResult.GetInt is not bound");
  lua_pushcclosure(L, &ResultIndex, 2);  // object, metatable, indexer
  lua_pushliteral(L, "__index");
  lua_insert(L, -2);
  lua_rawset(L, -3);
  lua_settop(L, top);
}

}  // namespace

void BindIQueryResult(script::LuaEnv& env) {
  script::BindClass<IQueryResult>(env, "IQueryResult")
      .Method("GetInt", &IQueryResult::GetInt,
              "The column (from 0) of the current row as an integer; r[i] reads the same.")
      .Method("GetString", &GetStringArg, "The column (from 0) of the current row as text.");
  InstallIndexer(env.State());
}

void BindSqLiteHelper(script::LuaEnv& env) {
  script::BindClass<SqLiteHelper>(env, "SqLiteHelper")
      .Constructor<>("A helper with no database open.")
      .Method("OpenDb", &SqLiteHelper::OpenDb,
              "Opens the database named by the connection string (\"Data Source=...\"); true on "
              "success.")
      .Method("ExecuteQuery", &ExecuteQueryArgs,
              "Runs the SQL with the values for its \"?\" parameters, calling the function once "
              "per row.")
      .Method("Close", &SqLiteHelper::Close, "Closes the database; idempotent.")
      .Method("Dispose", &SqLiteHelper::Dispose,
              "Closes the database and lets go of it; idempotent.");
}

}  // namespace eh::util
