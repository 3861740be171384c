// Lua glue for CoreHelper. Byte arrays cross as script::Bytes (Lua strings with any
// bytes); texts as std::string; scene objects as the engine's bound classes.
#include "util/CoreHelperBinding.h"

#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/BindingRegistry.h"
#include "script/lua/Bytes.h"
#include "script/lua/LuaEnv.h"
#include "util/CoreHelper.h"

namespace eh::util {

void BindCoreHelper(script::LuaEnv& env) {
  using script::Bytes;
  script::BindClass<CoreHelper>(env, "CoreHelper")
      // log and scene objects
      .StaticMethod("Log", [](const std::string& s) { CoreHelper::Log(s); })
      .StaticMethod("LogWarning", [](const std::string& s) { CoreHelper::LogWarning(s); })
      .StaticMethod("LogError", [](const std::string& s) { CoreHelper::LogError(s); })
      // Forms of one count, told apart by the class of the first argument (nil takes the
      // first form).
      .StaticOverloads(
          "IsNull", [](const engine::SceneObject* o) { return CoreHelper::IsNull(o); },
          [](const engine::Component* c) { return CoreHelper::IsNull(c); })
      .StaticOverloads(
          "GetComponent",
          [](const engine::SceneObject* o, const std::string& name) {
            return CoreHelper::GetComponent(o, name);
          },
          [](const engine::Transform* t, const std::string& name) {
            return CoreHelper::GetComponent(t, name);
          })
      // files and paths
      .StaticMethod("FileExist", &CoreHelper::FileExist)
      .StaticMethod("MakeDir", &CoreHelper::MakeDir)
      .StaticMethod("CreateDirectory", &CoreHelper::CreateDirectory)
      .StaticMethod("DeleteFile", &CoreHelper::DeleteFile)
      .StaticMethod("MoveFile", &CoreHelper::MoveFile)
      .StaticMethod("CopyFile", &CoreHelper::CopyFile)
      .StaticMethod("MoveDir", &CoreHelper::MoveDir)
      .StaticMethod("DeleteDirectory", &CoreHelper::DeleteDirectory)
      .StaticMethod("WriteBytesToFile",
                    [](const std::string& path, const Bytes& bytes) {
                      CoreHelper::WriteBytesToFile(path, bytes.data);
                    })
      .StaticMethod("WriteStringToFile",
                    [](const std::string& path, const std::string& str) {
                      CoreHelper::WriteStringToFile(path, str);
                    })
      .StaticMethod(
          "ReadBytesToFile",
          [](const std::string& path) { return Bytes(CoreHelper::ReadBytesToFile(path)); })
      .StaticMethod("ResourcesLoadText", &CoreHelper::ResourcesLoadText)
      .StaticMethod("CombinePath", &CoreHelper::CombinePath)
      // digests and text
      .StaticMethod("GetFileMD5", &CoreHelper::GetFileMD5)
      .StaticMethod("MD5String", [](const std::string& s) { return CoreHelper::MD5String(s); })
      .StaticMethod("MD5Buf", [](const Bytes& b) { return CoreHelper::MD5Buf(b.data); })
      .StaticMethod("EncodeBase64", [](const Bytes& b) { return CoreHelper::EncodeBase64(b.data); })
      .StaticMethod("ByteToString", [](const Bytes& b) { return CoreHelper::ByteToString(b.data); })
      .StaticMethod("RegexMatch", &CoreHelper::RegexMatch)
      .StaticMethod("GenerateId6w", &CoreHelper::GenerateId6w)
      // containers
      .StaticMethod("ToStringArray", &CoreHelper::ToStringArray)
      .StaticMethod("ToListString", [](std::vector<std::string> v) { return v; })
      .StaticMethod("ToDictionaryStringString",
                    [](std::map<std::string, std::string> v) { return v; })
      // platform services
      .StaticMethod("CopyToClipboard", &CoreHelper::CopyToClipboard)
      .StaticMethod("GetPlayerPrefsString", &CoreHelper::GetPlayerPrefsString)
      .StaticMethod("SetPlayerPrefsString", &CoreHelper::SetPlayerPrefsString)
      .StaticMethod("ClearAllPlayerPrefs", &CoreHelper::ClearAllPlayerPrefs)
      .StaticMethod("OpenURL", &CoreHelper::OpenURL)
      // read-only properties
      .StaticProperty("Version", &CoreHelper::Version)
      .StaticProperty("FullVersion", &CoreHelper::FullVersion)
      .StaticProperty("platform", &CoreHelper::platform)
      .StaticProperty("hotfix_language", &CoreHelper::hotfix_language)
      .StaticProperty("CurrentTicks", &CoreHelper::CurrentTicks)
      .StaticProperty("CurrentUnixTime", &CoreHelper::CurrentUnixTime)
      .StaticProperty("DeviceModel", &CoreHelper::DeviceModel);
}

void RegisterCoreHelperBinding() { script::BindingRegistry::Add("CoreHelper", &BindCoreHelper); }

}  // namespace eh::util
