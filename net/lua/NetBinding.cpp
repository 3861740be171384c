#include "net/lua/NetBinding.h"

#include "engine/ComponentFactory.h"
#include "net/LoginSystem.h"
#include "net/lua/NetBinders.h"
#include "script/lua/BindingRegistry.h"

namespace eh::net {

void BindNet(script::LuaEnv& env) {
  BindProtobufSocket(env);
  BindLoginSystem(env);
}

void RegisterNetBindings() {
  engine::ComponentFactory::Register<LoginSystem>();
  script::BindingRegistry::Add("net", &BindNet);
  // The work queue is bound the first time a script names it.
  AddLoomBinding();
}

}  // namespace eh::net
