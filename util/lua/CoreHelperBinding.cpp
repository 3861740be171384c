// Lua glue of CoreHelper. Byte arrays cross as Bytes (Lua strings with any bytes); texts
// as std::string; scene objects as the engine's bound classes.
#include <map>
#include <string>
#include <vector>

#include "engine/Object.h"
#include "script/lua/Bind.h"
#include "script/lua/LuaEnv.h"
#include "util/CoreHelper.h"
#include "util/lua/UtilBinding.h"

namespace eh::util {
namespace {

using Builder = script::ClassBuilder<CoreHelper>;

void LogAndSceneObjects(Builder& b) {
  b.StaticMethod(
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
          });
}

void FilesAndPaths(Builder& b) {
  b.StaticMethod(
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
                    "Joins the path parts with \"/\"; an absolute part restarts the path.");
}

void DigestsAndText(Builder& b) {
  b.StaticMethod("GetFileMD5", &CoreHelper::GetFileMD5,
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
                    "A 32-bit identifier made from the frame clock and the local time.");
}

void ContainersAndPlatformServices(Builder& b) {
  b.StaticMethod("ToStringArray", &CoreHelper::ToStringArray,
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
      .StaticMethod("OpenURL", &CoreHelper::OpenURL,
                    "Opens the address with the device's browser.");
}

void ReadOnlyProperties(Builder& b) {
  b.StaticProperty("Version", &CoreHelper::Version, "The host version, major.minor.patch.")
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

void BindCoreHelper(script::LuaEnv& env) {
  auto b = script::BindClass<CoreHelper>(env, "CoreHelper");
  LogAndSceneObjects(b);
  FilesAndPaths(b);
  DigestsAndText(b);
  ContainersAndPlatformServices(b);
  ReadOnlyProperties(b);
}

}  // namespace eh::util
