// The script binding of the utilities: the classes "CoreHelper", "SqLiteHelper",
// "IQueryResult", "CollectionsHelper", "Helper" and "TweenExtensions" with the members the
// scripts call. Kept apart from the classes so eh_util has no Lua dependency.
//
// Scripts see:
//   local db = SqLiteHelper()
//   db:OpenDb("Data Source=" .. path)                 -- true or false
//   db:ExecuteQuery(sql, function(r) ... end)         -- r:GetInt(i), r:GetString(i), r[i]
//   db:ExecuteQuery(sql, {v1, v2}, function(r) ... end)   -- values for "?" parameters
//   db:ExecuteQuery(sql, {v1, v2})                    -- no rows wanted
//   db:Close() / db:Dispose()
// Parameter values: nil (NULL; give the count as `n`, as table.pack does, when the last
// ones are nil), booleans (1 or 0), integers, floats and strings.
//
// Thread: frame loop only (binders run on the environment's thread).
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::util {

// One binder per bound class, each in the glue file of its class.
void BindCoreHelper(script::LuaEnv& env);
void BindIQueryResult(script::LuaEnv& env);
void BindSqLiteHelper(script::LuaEnv& env);
void BindCollectionsHelper(script::LuaEnv& env);  // with its FindAll result
void BindHelper(script::LuaEnv& env);
void BindTweenExtensions(script::LuaEnv& env);  // with the identifiers on tween objects

// Binds the utilities into one environment: every binder above, in that order.
void BindUtil(script::LuaEnv& env);
// Adds BindUtil to the binding registry so every new environment gets it. Idempotent.
// Call once at start-up, before the first environment is made (the composition root).
void RegisterUtilBindings();

}  // namespace eh::util
