// The utilities' entry in the binding registry: the binders of every bound class.
#include "util/lua/UtilBinding.h"

#include "script/lua/BindingRegistry.h"

namespace eh::util {

void BindUtil(script::LuaEnv& env) {
  BindCoreHelper(env);
  BindIQueryResult(env);  // before SqLiteHelper, whose row callbacks hand out results
  BindSqLiteHelper(env);
  BindCollectionsHelper(env);
  BindHelper(env);
  BindTweenExtensions(env);
}

void RegisterUtilBindings() {
  script::BindingRegistry::Add("util", &BindUtil);
}

}  // namespace eh::util
