// Binds HostLog, static functions writing to the host log (engine/Log.h).
// Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Log.h"
#include "script/lua/Bind.h"

namespace eh::script {

namespace {

// A tag type: the class has static members only.
struct HostLog {};

}  // namespace

void BindHostLog(LuaEnv& env) {
  BindClass<HostLog>(env, "HostLog")
      .StaticMethod(
          "Info", [](const std::string& s) { engine::Log::Info(s); }, Params("text"),
          "Writes the text to the host log at info level.")
      .StaticMethod(
          "Warning", [](const std::string& s) { engine::Log::Warning(s); }, Params("text"),
          "Writes the text to the host log at warning level.")
      .StaticMethod(
          "Error", [](const std::string& s) { engine::Log::Error(s); }, Params("text"),
          "Writes the text to the host log at error level.");
}

}  // namespace eh::script
