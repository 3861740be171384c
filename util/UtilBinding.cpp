// Lua glue of the utilities: CoreHelper, SqLiteHelper and IQueryResult. Byte arrays cross
// as Bytes (Lua strings with any bytes); texts as std::string; scene objects as the
// engine's bound classes.
#include "util/UtilBinding.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "engine/Tween.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/LuaEnv.h"
#include "util/CollectionsHelper.h"
#include "util/CoreHelper.h"
#include "util/SqLiteHelper.h"
#include "util/TweenExtensions.h"

namespace eh::util {
namespace {
void BindCoreHelper(script::LuaEnv& env) {
  script::BindClass<CoreHelper>(env, "CoreHelper")
      // log and scene objects
      .StaticMethod(
          "Log", [](const std::string& s) { CoreHelper::Log(s); },
          "Writes the text to the host log at info level.")
      .StaticMethod(
          "LogWarning", [](const std::string& s) { CoreHelper::LogWarning(s); },
          "Writes the text to the host log at warning level.")
      .StaticMethod(
          "LogError", [](const std::string& s) { CoreHelper::LogError(s); },
          "Writes the text to the host log at error level.")
      // Forms of one count, told apart by the class of the first argument (nil takes the
      // first form).
      .StaticOverloads(
          "IsNull", "True when the scene object or component is live (present, despite the name).",
          [](const engine::SceneObject* o) { return CoreHelper::IsNull(o); },
          [](const engine::Component* c) { return CoreHelper::IsNull(c); })
      .StaticOverloads(
          "GetComponent",
          "The live component of that type name on a scene object or transform, or nil.",
          [](const engine::SceneObject* o, const std::string& name) {
            return CoreHelper::GetComponent(o, name);
          },
          [](const engine::Transform* t, const std::string& name) {
            return CoreHelper::GetComponent(t, name);
          })
      // files and paths
      .StaticMethod(
          "FileExist", &CoreHelper::FileExist,
          "Inside the persistent data directory, whether the file exists; elsewhere always true.")
      .StaticMethod("MakeDir", &CoreHelper::MakeDir,
                    "Creates the directory part of a file path, with its missing parents.")
      .StaticMethod("CreateDirectory", &CoreHelper::CreateDirectory,
                    "Creates the directory with its missing parents.")
      .StaticMethod("DeleteFile", &CoreHelper::DeleteFile,
                    "Deletes the file; a missing file is no error.")
      .StaticMethod("MoveFile", &CoreHelper::MoveFile,
                    "Moves a file, replacing the target and creating its directory.")
      .StaticMethod("CopyFile", &CoreHelper::CopyFile,
                    "Copies a file; an existing target is an error.")
      .StaticMethod(
          "MoveDir", &CoreHelper::MoveDir,
          "Moves every file below a directory to another, then removes it; logs, never raises.")
      .StaticMethod("DeleteDirectory", &CoreHelper::DeleteDirectory,
                    "Deletes every file below the directory; the directories stay.")
      .StaticMethod("WriteBytesToFile", &CoreHelper::WriteBytesToFile,
                    "Replaces the file's content with the bytes, atomically.")
      .StaticMethod(
          "WriteStringToFile",
          [](const std::string& path, const std::string& str) {
            CoreHelper::WriteStringToFile(path, str);
          },
          "Replaces the file's content with the UTF-8 text, atomically.")
      .StaticMethod("ReadBytesToFile", &CoreHelper::ReadBytesToFile,
                    "The file's whole content as bytes.")
      .StaticMethod("ResourcesLoadText", &CoreHelper::ResourcesLoadText,
                    "The built-in text resource of that name, or nil.")
      .StaticMethod("CombinePath", &CoreHelper::CombinePath,
                    "Joins the path parts with \"/\"; an absolute part restarts the path.")
      // digests and text
      .StaticMethod(
          "GetFileMD5", &CoreHelper::GetFileMD5,
          "The MD5 of the file as 32 lowercase hex digits, or nil when it cannot be read.")
      .StaticMethod(
          "MD5String", [](const std::string& s) { return CoreHelper::MD5String(s); },
          "The MD5 of the text as 32 lowercase hex digits.")
      .StaticMethod("MD5Buf", &CoreHelper::MD5Buf,
                    "The MD5 of the bytes as 32 lowercase hex digits.")
      .StaticMethod("EncodeBase64", &CoreHelper::EncodeBase64,
                    "The bytes in standard Base64 with padding.")
      .StaticMethod("ByteToString", &CoreHelper::ByteToString,
                    "The bytes as UTF-8 text, each invalid sequence becoming U+FFFD.")
      .StaticMethod(
          "RegexMatch", &CoreHelper::RegexMatch,
          "Whether the PCRE2 pattern matches anywhere in the text (multi-line when asked).")
      .StaticMethod("GenerateId6w", &CoreHelper::GenerateId6w,
                    "A 32-bit identifier made from the frame clock and the local time.")
      // containers
      .StaticMethod("ToStringArray", &CoreHelper::ToStringArray,
                    "The list of texts as given (a host string array).")
      .StaticMethod(
          "ToListString", [](std::vector<std::string> v) { return v; },
          "The list of texts as given (a host string list).")
      .StaticMethod(
          "ToDictionaryStringString", [](std::map<std::string, std::string> v) { return v; },
          "The table of text keys and values as given (a host dictionary).")
      // platform services
      .StaticMethod("CopyToClipboard", &CoreHelper::CopyToClipboard,
                    "Puts the text on the device's clipboard.")
      .StaticMethod("GetPlayerPrefsString", &CoreHelper::GetPlayerPrefsString,
                    "The preference of that key, or the empty string.")
      .StaticMethod("SetPlayerPrefsString", &CoreHelper::SetPlayerPrefsString,
                    "Stores the preference; it reaches the disk shortly after, off the frame loop.")
      .StaticMethod("ClearAllPlayerPrefs", &CoreHelper::ClearAllPlayerPrefs,
                    "Deletes every preference.")
      .StaticMethod("OpenURL", &CoreHelper::OpenURL, "Opens the address with the device's browser.")
      // read-only properties
      .StaticProperty("Version", &CoreHelper::Version, "The host version, major.minor.patch.")
      .StaticProperty("FullVersion", &CoreHelper::FullVersion,
                      "\"Build:v<version>-<build time>\", the build time from the resource "
                      "buildtime or today's date.")
      .StaticProperty("platform", &CoreHelper::platform,
                      "The platform name the scripts expect: always \"android\".")
      .StaticProperty("hotfix_language", &CoreHelper::hotfix_language,
                      "The language of the hotfix texts: \"en\".")
      .StaticProperty("CurrentTicks", &CoreHelper::CurrentTicks,
                      "Milliseconds since 0001-01-01 00:00 UTC.")
      .StaticProperty("CurrentUnixTime", &CoreHelper::CurrentUnixTime,
                      "Milliseconds since 1970-01-01 00:00 UTC.")
      .StaticProperty("DeviceModel", &CoreHelper::DeviceModel, "The device's model name.");
}

}  // namespace
}  // namespace eh::util

namespace eh::util {
namespace {

// The second and third arguments of ExecuteQuery: a table of parameter values, the row
// callback, or nothing. Told apart by type, so (sql, params) works without a callback.
struct QueryArg {
  // None stands for a missing argument as well as for nil. An empty table is still Params, which
  // lets ExecuteQueryArgs refuse a table in the wrong place even when it holds no values.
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
  // current_ starts as null, so the first row converts the result object and keeps the script
  // value in object_. Later rows carry the same pointer and go straight to the call, without
  // creating a new Lua value per row.
  void operator()(const std::shared_ptr<IQueryResult>& r) {
    if (r.get() != *current_) {
      lua_State* L = fn_->State();
      // A null state means the environment was disposed; this must be known before anything is
      // pushed on its stack.
      if (!L) throw script::LuaError("script function called after its environment was disposed");
      script::Stack<std::shared_ptr<IQueryResult>>::Push(L, r);  // +1
      *object_ = script::LuaRef::FromStack(L, -1);
      // The reference taken above keeps the value, so the stack goes back to its earlier height.
      lua_pop(L, 1);
      *current_ = r.get();
    }
    fn_->Call<void>(*object_);
  }

 private:
  // Shared: std::function copies its target, and every copy serves the same query.
  std::shared_ptr<script::LuaFunction> fn_;
  // Both cells are shared for the same reason as fn_: a conversion made through one copy of the
  // callback must be seen by the others. With plain members, a copy would start again with no
  // object.
  std::shared_ptr<script::LuaRef> object_ = std::make_shared<script::LuaRef>();
  std::shared_ptr<const IQueryResult*> current_ = std::make_shared<const IQueryResult*>(nullptr);
};

}  // namespace
}  // namespace eh::util

namespace eh::script {

// Names the forms that Get below accepts, so the two must change together.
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
    // Asked in this order, a table that is itself callable becomes the callback and not a list of
    // parameters.
    if (lua_type(L, idx) != LUA_TTABLE || detail::IsCallable(L, idx)) {
      if (!detail::IsCallable(L, idx))
        detail::ThrowExpected(L, idx, "table of parameters or function");
      a.kind = QueryArg::Kind::Callback;
      a.func = util::RowCallback(LuaFunction::FromStack(L, idx));
      return a;
    }
    // The pushes below move the stack top, so an index counted from the top would soon mean
    // another slot; the absolute one stays on the table.
    idx = lua_absindex(L, idx);
    a.kind = QueryArg::Kind::Params;
    lua_pushliteral(L, "n");
    // An integer field "n", as table.pack writes it, gives the count, so nil values can be bound:
    // {n = 3, 5, nil, 7} yields 5, NULL and 7. Without it the raw length counts, and that may stop
    // at a hole in the table. An "n" of another type is ignored.
    lua_Integer n = lua_rawget(L, idx) == LUA_TNUMBER && lua_isinteger(L, -1)
                        ? lua_tointeger(L, -1)
                        : static_cast<lua_Integer>(lua_rawlen(L, idx));
    lua_pop(L, 1);
    // Checked before the reserve below, so a negative or huge "n" cannot turn into an enormous
    // allocation.
    if (n < 0 || n > util::kMaxParams)
      throw ConversionError(idx, "parameter count " + std::to_string(n) + " is out of range");
    a.params.reserve(static_cast<size_t>(n));
    for (lua_Integer i = 1; i <= n; ++i) {
      // Pushes exactly one value, which every path pops again: at the end of the loop body or just
      // before the throw.
      int t = lua_rawgeti(L, idx, i);
      switch (t) {
        case LUA_TNIL:
          a.params.emplace_back(std::monostate{});
          break;
        case LUA_TBOOLEAN:
          // SQLite has no boolean storage class, so true and false are bound as the integers 1 and
          // 0.
          a.params.emplace_back(int64_t{lua_toboolean(L, -1) ? 1 : 0});
          break;
        case LUA_TNUMBER:
          // Keeps Lua's two number subtypes apart: 3 is bound as an integer, 3.0 as a float.
          // Sending everything through double would round integers beyond 2^53.
          if (lua_isinteger(L, -1))
            a.params.emplace_back(int64_t{lua_tointeger(L, -1)});
          else
            a.params.emplace_back(double{lua_tonumber(L, -1)});
          break;
        // Taken with its length, so zero bytes inside the string survive. The value is known to be
        // a string already, so lua_tolstring converts nothing in place.
        case LUA_TSTRING: {
          size_t len = 0;
          const char* s = lua_tolstring(L, -1, &len);
          a.params.emplace_back(std::string(s, len));
          break;
        }
        default: {
          // The type name is copied and the element popped before the throw, so the stack is left
          // as it was found.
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

// Sorts the optional arguments into one of the helper's overloads. Accepted after the text are
// nothing, a callback, parameters, parameters with a callback, and nil followed by a callback.
// Other orders throw before any SQL runs, with a message that shows the right one.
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
    // With the third argument left out b.func is empty, which the helper allows: the statement
    // runs and its rows go to no one.
    h.ExecuteQuery(sql, a.params, b.func);
  } else {
    // Reached only when the first argument is None and the second is None or a callback, so b.func
    // may be empty here too.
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
  // Throws instead of answering a default, so an accidental read of the placeholder shows up as an
  // error and not as a zero.
  int64_t GetInt(int) const override { throw SqliteError("GetInt: no query"); }
  std::string GetString(int) const override { throw SqliteError("GetString: no query"); }
};

// The instances' __index: an integer key reads that column as GetInt does (r[0]); other
// keys go to the members as before. Upvalues: the previous __index, GetInt.
int ResultIndex(lua_State* L) {
  // Tests the actual type, since lua_isnumber would also accept numeric strings: r["0"] is looked
  // up as a member, r[0] reads a column.
  if (lua_type(L, 2) == LUA_TNUMBER) {
    // Goes through the bound GetInt, so r[i] gets the same argument checks and errors as
    // r:GetInt(i). No C++ object with a destructor lives in this function, so a Lua error raised
    // by the call skips no cleanup.
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  // __index may be a table or a function, and Lua treats them differently; both are reproduced
  // here. lua_gettable also honours the table's own metatable, so members found through a further
  // __index keep resolving.
  if (lua_type(L, -1) == LUA_TTABLE) {
    lua_pushvalue(L, 2);
    lua_gettable(L, -2);
    return 1;
  }
  // The function form is called as Lua would call it, with the object and the key.
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

// The binding has no indexer of its own: wrap the metatable's __index, reached through a
// placeholder instance, so members keep resolving exactly as the binding set them up.
void InstallIndexer(lua_State* L) {
  // Remembered so that the one settop at the end clears whatever the steps in between have left.
  const int top = lua_gettop(L);
  script::Stack<std::shared_ptr<IQueryResult>>::Push(L, std::make_shared<PlaceholderResult>());
  if (!lua_getmetatable(L, -1)) throw std::runtime_error("IQueryResult has no metatable");
  lua_pushliteral(L, "__index");
  // Read raw, to get the field of the metatable itself and not something found through a metatable
  // of its own.
  lua_rawget(L, -2);  // object, metatable, previous __index
  // One copy stays below to become the closure's first upvalue; the other is used up in finding
  // GetInt.
  lua_pushvalue(L, -1);
  if (lua_type(L, -1) == LUA_TTABLE) {
    // Table form: look GetInt up in it, then remove the table copy from beneath the result,
    // leaving GetInt on top.
    lua_pushliteral(L, "GetInt");
    lua_gettable(L, -2);
    lua_remove(L, -2);
  } else {
    // Function form: index -4 is the placeholder, below the metatable and the two copies of
    // __index. The call takes the upper copy as the function and leaves GetInt on top, as the
    // other branch does.
    lua_pushvalue(L, -4);
    lua_pushliteral(L, "GetInt");
    lua_call(L, 2, 1);
  }
  // Checked now, so a missing method fails while binding and not at a script's first r[0].
  if (lua_type(L, -1) != LUA_TFUNCTION)
    throw std::runtime_error("IQueryResult.GetInt is not bound");
  // Takes the two top values as upvalues in stack order: the previous __index becomes 1 and GetInt
  // 2, the numbers ResultIndex relies on.
  lua_pushcclosure(L, &ResultIndex, 2);  // object, metatable, indexer
  lua_pushliteral(L, "__index");
  // Slides the key under the closure, because lua_rawset wants the key below the value; the
  // metatable is then at -3.
  lua_insert(L, -2);
  lua_rawset(L, -3);
  lua_settop(L, top);
}

}  // namespace

namespace {

void BindSqLiteHelper(script::LuaEnv& env) {
  script::BindClass<IQueryResult>(env, "IQueryResult")
      .Method("GetInt", &IQueryResult::GetInt,
              "The column (from 0) of the current row as an integer; r[i] reads the same.")
      .Method("GetString", &GetStringArg, "The column (from 0) of the current row as text.");
  // Must follow the binding above: it needs the metatable to exist and GetInt to be reachable
  // through it.
  InstallIndexer(env.State());

  // ExecuteQuery is bound to the free function, whose first parameter takes the place of the
  // object. That one function covers every argument form through QueryArg.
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

}  // namespace

// ---------------------------------------------------------------- CollectionsHelper,
// Helper and TweenExtensions. Lists are sequence tables, maps are tables; a "sequence" is
// a sequence table, a FindAll result, or an iterator: a function answering the next
// element (nil at the end) or an enumerator (MoveNext/Current) consumed from where it
// stands. An element's text form is tostring's.

namespace {

using script::LuaFunction;
using script::LuaRef;
using script::LuaTable;

// Empty types that exist only to give BindClass a separate C++ type for each of the two script
// classes, which have static methods only.
struct CollectionsHelperTag {};
struct HelperTag {};

// ---- protected steps: Lua may raise in them (__lt, __tostring, __index), which must not
// unwind through C++ frames.

std::string PopError(lua_State* L) {
  // An error value in Lua can be of any type, and lua_tostring answers null for a table or nil,
  // which std::string cannot take. The text is copied before the pop, after which Lua may collect
  // it.
  std::string msg =
      lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error in a script value";
  lua_pop(L, 1);
  return msg;
}

// lua_compare honours __lt and raises for values that have no order. This thunk gives lua_pcall a
// function to run it in.
int LessThunk(lua_State* L) {
  lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
  return 1;
}
// luaL_tolstring honours __tostring, which is script code and may raise, hence a thunk here as
// well.
int TextThunk(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

// Answers Lua's a < b. Keys without an order, such as a number and a string, make the protected
// call fail and come out as a C++ exception.
bool Less(const LuaRef& a, const LuaRef& b) {
  lua_State* L = a.State();
  lua_pushcfunction(L, &LessThunk);
  a.Push(L);
  b.Push(L);
  // lua_pcall removes the function and its arguments either way and leaves one value, the result
  // or the error, so both paths leave the stack balanced.
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) throw std::runtime_error(PopError(L));
  bool r = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return r;
}

// The text form is what Lua's tostring gives, taken with its length so that zero bytes are kept.
std::string Text(lua_State* L, const LuaRef& v) {
  lua_pushcfunction(L, &TextThunk);
  v.Push(L);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) throw std::runtime_error(PopError(L));
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  // The buffer belongs to the Lua string on the stack, so it is copied before that string is
  // popped.
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// Positions count from 1, as in Lua. The read is raw: it runs no __index, so it cannot raise an
// error from script code. The reference keeps the value once both stack slots are popped.
LuaRef At(lua_State* L, const LuaTable& t, lua_Integer i) {
  t.Push(L);
  lua_rawgeti(L, -1, i);
  LuaRef v = LuaRef::FromStack(L, -1);
  lua_pop(L, 2);
  return v;
}

// The raw length ignores __len. For a table with holes, Lua may answer any position that is
// followed by nil.
lua_Integer Length(lua_State* L, const LuaTable& t) {
  t.Push(L);
  lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
  lua_pop(L, 1);
  return n;
}

// Takes and returns the table by value so that a check can stand inside an expression, as FindAll
// uses it. The message names the operation and the argument for the script's author.
LuaTable NeedTable(LuaTable t, const char* op, const char* what) {
  if (!t.IsValid())
    throw std::invalid_argument(std::string(op) + ": " + what + " (a table) expected, got nil");
  return t;
}
LuaFunction NeedFunction(LuaFunction f, const char* op) {
  if (!f.IsValid()) throw std::invalid_argument(std::string(op) + ": a function expected, got nil");
  return f;
}

// ---- FindAll

class FindAllSequence : public std::enable_shared_from_this<FindAllSequence> {
 public:
  // Stores the list and the function and evaluates nothing. The position belongs to each
  // enumerator, so several enumerations of one sequence do not disturb each other.
  FindAllSequence(LuaTable source, LuaFunction math)
      : source_(std::move(source)), math_(std::move(math)) {}
  const LuaTable& Source() const { return source_; }
  const LuaFunction& Math() const { return math_; }

 private:
  LuaTable source_;
  LuaFunction math_;
};

// One enumeration: walks the source from its first element, reading its length afresh
// at every step so that it sees changes.
class FindAllEnumerator {
 public:
  // Shares ownership of the sequence, so an enumerator stays usable after the script has dropped
  // the FindAll result.
  explicit FindAllEnumerator(std::shared_ptr<const FindAllSequence> seq) : seq_(std::move(seq)) {}
  bool MoveNext() {
    // The list's reference has no state once the environment is disposed; going on would mean
    // calling Lua with a null state.
    lua_State* L = seq_->Source().State();
    if (!L) throw std::runtime_error("FindAll: the environment is gone");
    while (next_ <= Length(L, seq_->Source())) {
      // The position advances before the function is called, so if that raises, the next call goes
      // on with the following element. For {1, 2, 3, 4} and a test for even numbers, the first
      // call stops at 2 with next_ at 3, the second at 4 with next_ at 5, and the third answers
      // false.
      LuaRef v = At(L, seq_->Source(), next_++);
      if (seq_->Math().Call<bool>(v)) {
        current_ = std::move(v);
        return true;
      }
    }
    // Cleared at the end, so Current does not go on showing the last match.
    current_ = LuaRef();
    return false;
  }
  const LuaRef& Current() const { return current_; }

 private:
  std::shared_ptr<const FindAllSequence> seq_;
  lua_Integer next_ = 1;
  LuaRef current_;
};

// Calls each(element) over a sequence in any of the scripts' forms.
template <class F>
void ForEach(const LuaRef& seq, const char* op, F each) {
  // A nil sequence has no state, so this test must come before anything is pushed.
  lua_State* L = seq.State();
  if (!L) throw std::invalid_argument(std::string(op) + ": a sequence expected, got nil");
  seq.Push(L);
  const int type = lua_type(L, -1);
  // The class tests need the value on the stack. The raw pointers outlast the pop below because
  // seq still refers to the object.
  auto* fa = script::detail::IsObjectOf(L, -1, &script::detail::ClassOf<FindAllSequence>())
                 ? script::Stack<FindAllSequence*>::Get(L, -1)
                 : nullptr;
  auto* en = script::detail::IsObjectOf(L, -1, &script::detail::ClassOf<FindAllEnumerator>())
                 ? script::Stack<FindAllEnumerator*>::Get(L, -1)
                 : nullptr;
  lua_pop(L, 1);
  if (fa) {
    // Starts an enumerator of its own at the first element, so walking a FindAll result uses
    // nothing up. shared_from_this works because FindAll creates its sequences with make_shared.
    // An enumerator passed in is instead advanced itself, in the next branch.
    FindAllEnumerator e(fa->shared_from_this());
    while (e.MoveNext()) each(e.Current());
  } else if (en) {
    while (en->MoveNext()) each(en->Current());
  } else if (type == LUA_TFUNCTION) {
    seq.Push(L);
    LuaFunction fn = LuaFunction::FromStack(L, -1);
    lua_pop(L, 1);
    for (;;) {
      // Called without arguments until it answers nil. Iterators that need a state and a control
      // value, such as the one next provides, therefore do not fit here; closures do.
      LuaRef v = fn.Call<LuaRef>();
      if (!v.IsValid()) break;
      each(v);
    }
  } else if (type == LUA_TTABLE) {
    seq.Push(L);
    LuaTable t = LuaTable::FromStack(L, -1);
    lua_pop(L, 1);
    // Decides between the two meanings of a table: with a function MoveNext it is an enumerator,
    // otherwise a list.
    if (t.HasFunction("MoveNext")) {  // an enumerator of the scripts' own
      while (t.CallMethod<bool>("MoveNext")) each(t.Get<LuaRef>("Current"));
    } else {
      // The length is read once, so elements appended by the callback are not visited, unlike in a
      // FindAll enumeration.
      const lua_Integer n = Length(L, t);
      for (lua_Integer i = 1; i <= n; ++i) each(At(L, t, i));
    }
  } else {
    throw std::invalid_argument(std::string(op) + ": a sequence expected, got " +
                                luaL_typename(L, -1));
  }
}

// Finds the greatest or smallest element in one pass. Only the element is kept, not its key, so
// the function runs twice for each element after the first and not at all for a single one.
LuaRef Best(const LuaRef& values, const LuaFunction& func, bool max, const char* op) {
  LuaRef best;
  bool first = true;
  ForEach(values, op, [&](const LuaRef& e) {
    if (first) {
      best = e.Clone();
      first = false;
      return;
    }
    // Less is strict, so an equal key never replaces the standing element: for the keys 3, 7, 7
    // and max, the first 7 replaces 3 and the second stays out, as 7 < 7 is false.
    LuaRef kb = func.Call<LuaRef>(best), ke = func.Call<LuaRef>(e);
    if (max ? Less(kb, ke) : Less(ke, kb)) best = e.Clone();
  });
  // Still the default reference when the sequence had no elements, which reaches the script as
  // nil.
  return best;
}

}  // namespace

void BindCollectionsHelperAndTweens(script::LuaEnv& env) {
  using script::BindClass;
  BindClass<CollectionsHelperTag>(env, "CollectionsHelper")
      .StaticMethod(
          "RemoveUntil",
          [](LuaTable list, LuaFunction predicate) {
            list = NeedTable(std::move(list), "RemoveUntil", "a list");
            predicate = NeedFunction(std::move(predicate), "RemoveUntil");
            lua_State* L = list.State();
            const lua_Integer n = Length(L, list);
            lua_Integer k = 0;
            while (k < n && predicate.Call<bool>(At(L, list, k + 1))) ++k;
            if (k == 0) return;
            // One range removal: the rest moves down by k, the tail is cleared.
            list.Push(L);
            for (lua_Integer i = k + 1; i <= n; ++i) {
              lua_rawgeti(L, -1, i);
              lua_rawseti(L, -2, i - k);
            }
            for (lua_Integer i = n - k + 1; i <= n; ++i) {
              lua_pushnil(L);
              lua_rawseti(L, -2, i);
            }
            lua_pop(L, 1);
          },
          "Removes from the front of the list the longest run of elements for which "
          "the function answers true, in one removal.")
      .StaticMethod(
          "SafeAdd",
          [](LuaTable map, LuaRef key, LuaRef value) {
            map = NeedTable(std::move(map), "SafeAdd", "a map");
            if (!key.IsValid()) throw std::invalid_argument("SafeAdd: the key is nil");
            lua_State* L = map.State();
            map.Push(L);
            key.Push(L);
            bool present = lua_rawget(L, -2) != LUA_TNIL;
            lua_pop(L, 1);
            if (!present) {
              key.Push(L);
              value.Push(L);
              lua_rawset(L, -3);
            }
            lua_pop(L, 1);
            return !present;
          },
          "Adds the pair and answers true when the key is absent; else false, the "
          "map unchanged.")
      .StaticMethod(
          "TryGetValue",
          [](LuaTable map, LuaRef key) {
            map = NeedTable(std::move(map), "TryGetValue", "a map");
            lua_State* L = map.State();
            if (!key.IsValid()) return LuaRef();
            map.Push(L);
            key.Push(L);
            lua_rawget(L, -2);
            LuaRef v = LuaRef::FromStack(L, -1);
            lua_pop(L, 2);
            return v;
          },
          "The value under the key, or nil.")
      .StaticMethod(
          "JoinToString",
          [](LuaRef value, const std::string& separator) {
            std::string out;
            out.reserve(1024);
            bool first = true;
            lua_State* L = value.State();
            ForEach(value, "JoinToString", [&](const LuaRef& e) {
              if (!first) out += separator;
              first = false;
              out += Text(L, e);
            });
            return out;
          },
          "The elements' text forms (tostring) joined with the separator; \"\" for none. "
          "Takes a sequence table, a FindAll result or an iterator (consumed).")
      .StaticMethod(
          "MaxElement",
          [](LuaRef values, LuaFunction func) {
            func = NeedFunction(std::move(func), "MaxElement");
            return Best(values, func, true, "MaxElement");
          },
          "The element whose key (the function's answer) is greatest, the first of equal "
          "ones; nil for none.")
      .StaticMethod(
          "MinElement",
          [](LuaRef values, LuaFunction func) {
            func = NeedFunction(std::move(func), "MinElement");
            return Best(values, func, false, "MinElement");
          },
          "The element whose key is smallest, the first of equal ones; nil for none.")
      .StaticMethod(
          "FindAll",
          [](LuaTable source, LuaFunction math) {
            return std::make_shared<FindAllSequence>(
                NeedTable(std::move(source), "FindAll", "a list"),
                NeedFunction(std::move(math), "FindAll"));
          },
          "A lazy sequence of the list's elements for which the function answers true; each "
          "enumeration walks the list afresh.");
  BindClass<FindAllSequence>(env, "CollectionsHelper.FindAllSequence")
      .Method(
          "GetEnumerator",
          [](const std::shared_ptr<FindAllSequence>& s) {
            return std::make_shared<FindAllEnumerator>(s);
          },
          "A new enumeration from the first element.")
      .Method(
          "Iterate",
          [](const std::shared_ptr<FindAllSequence>& s) {
            auto e = std::make_shared<FindAllEnumerator>(s);
            // A generic for calls it with its state and control values, unused here.
            return std::function<LuaRef(LuaRef, LuaRef)>(
                [e](LuaRef, LuaRef) { return e->MoveNext() ? e->Current().Clone() : LuaRef(); });
          },
          "An iterator for a generic for: `for v in seq:Iterate() do`.")
      .Method(
          "ToTable",
          [](const std::shared_ptr<FindAllSequence>& s) {
            std::vector<LuaRef> out;
            FindAllEnumerator e(s);
            while (e.MoveNext()) out.push_back(e.Current().Clone());
            return out;
          },
          "The elements as a new sequence table.");
  BindClass<FindAllEnumerator>(env, "CollectionsHelper.FindAllEnumerator")
      .Method("MoveNext", &FindAllEnumerator::MoveNext,
              "Steps to the next element; false at the end.")
      .Property(
          "Current", [](const FindAllEnumerator& e) { return e.Current().Clone(); },
          "The element stepped to.")
      .Method(
          "Reset",
          [](FindAllEnumerator&) -> void {
            throw std::logic_error("FindAll: Reset is not supported");
          },
          "Not supported: an error.");

  // One form per count, so the callback gets exactly the arguments passed (a nil given
  // counts; none is made up): scripts can see select('#', ...).
  BindClass<HelperTag>(env, "Helper")
      .StaticOverloads(
          "InvokeAction", "Calls the function with the arguments (0 to 4) when it is set.",
          [](LuaFunction act) {
            if (act.IsValid()) act.Call<void>();
          },
          [](LuaFunction act, LuaRef p1) {
            if (act.IsValid()) act.Call<void>(p1);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2) {
            if (act.IsValid()) act.Call<void>(p1, p2);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3) {
            if (act.IsValid()) act.Call<void>(p1, p2, p3);
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3, LuaRef p4) {
            if (act.IsValid()) act.Call<void>(p1, p2, p3, p4);
          })
      .StaticOverloads(
          "InvokeFunc",
          "The function's result for the arguments (0 to 4), or nil when it is not set.",
          [](LuaFunction act) { return act.IsValid() ? act.Call<LuaRef>() : LuaRef(); },
          [](LuaFunction act, LuaRef p1) {
            return act.IsValid() ? act.Call<LuaRef>(p1) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2, p3) : LuaRef();
          },
          [](LuaFunction act, LuaRef p1, LuaRef p2, LuaRef p3, LuaRef p4) {
            return act.IsValid() ? act.Call<LuaRef>(p1, p2, p3, p4) : LuaRef();
          });

  using engine::Tween;
  BindClass<TweenExtensions>(env, "TweenExtensions")
      .StaticMethod(
          "KillNumgberId",
          [](int64_t id, bool complete) { return TweenExtensions::KillNumgberId(id, complete); },
          "Stops the tweens of that integer identifier (completing them first with "
          "true); answers how many.")
      .StaticMethod(
          "KillStringId",
          [](const std::string& id, bool complete) {
            return TweenExtensions::KillStringId(id, complete);
          },
          "Stops the tweens of that text identifier (completing them first with "
          "true); answers how many.")
      .StaticMethod(
          "IsTweeningNumgberId",
          [](int64_t id, bool playing) {
            return TweenExtensions::IsTweeningNumgberId(id, playing);
          },
          "Whether a tween of that integer identifier is active (with true: and "
          "playing).")
      .StaticMethod(
          "IsTweeningStringId",
          [](const std::string& id, bool playing) {
            return TweenExtensions::IsTweeningStringId(id, playing);
          },
          "Whether a tween of that text identifier is active (with true: and playing).")
      .StaticMethod(
          "SetNumberId",
          [](std::shared_ptr<Tween> t, int64_t id) {
            return TweenExtensions::SetNumberId(std::move(t), id);
          },
          "Gives the tween the integer identifier; answers the tween.")
      .StaticMethod(
          "SetStringId",
          [](std::shared_ptr<Tween> t, std::string id) {
            return TweenExtensions::SetStringId(std::move(t), std::move(id));
          },
          "Gives the tween the text identifier; answers the tween.");
  // On tween objects of every class: a subclass copies its base's members when it is
  // bound, so the sequence gets them too whichever glue binds first.
  auto idMethods = [](auto builder) {
    using P = std::shared_ptr<Tween>;
    builder
        .Method(
            "SetNumberId",
            [](P t, int64_t id) { return TweenExtensions::SetNumberId(std::move(t), id); },
            "Gives the tween the integer identifier; answers the tween.")
        .Method(
            "SetStringId",
            [](P t, std::string id) {
              return TweenExtensions::SetStringId(std::move(t), std::move(id));
            },
            "Gives the tween the text identifier; answers the tween.");
  };
  idMethods(BindClass<Tween>(env, "Tween"));
  idMethods(BindClass<engine::Sequence>(env, "Sequence"));
}

// The registry's entry point, given the environment to fill. The three parts bind separate classes
// and do not build on each other.
void BindUtil(script::LuaEnv& env) {
  BindCoreHelper(env);
  BindSqLiteHelper(env);
  BindCollectionsHelperAndTweens(env);
}

// Only hands over the function's address; nothing is bound until BindUtil is called with an
// environment.
void RegisterUtilBindings() {
  script::BindingRegistry::Add("util", &BindUtil);
}

}  // namespace eh::util
