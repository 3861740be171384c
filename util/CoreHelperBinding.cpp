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

// Registers the script class "CoreHelper" on one environment as a single chain of static methods,
// two overload sets and read-only properties, each with a help text. Control arrives from the
// binding registry, which gets this function's address from RegisterCoreHelperBinding. After that
// a script call passes through the glue into the matching CoreHelper function, and its result goes
// back the same way. Functions whose signature suits the glue are bound by address. Lambdas adapt
// the others: those that take string views or byte arrays, that return references, or whose name
// is overloaded. No state is kept here.
void BindCoreHelper(script::LuaEnv& env) {
  using script::Bytes;
  // The quoted names are what scripts call, so renaming a C++ function leaves scripts working
  // while changing a string breaks them. PathJoin, TryReadFile, RemoveStaleTempFiles and the test
  // seams are not bound: they stay with host code. Entries added with StaticProperty are read
  // without call brackets, so moving one to StaticMethod would change the script syntax.
  // ToListString and ToDictionaryStringString return references to their argument in CoreHelper;
  // their lambdas take and return by value, so the result never refers to an argument that ended
  // with the call.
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
            // A nil first argument lands in this form even when the script meant a transform, so
            // GetComponent(nil, "X") fails with "the object is null". IsNull(nil) also takes its
            // first form but simply answers false.
            return CoreHelper::GetComponent(o, name);
          },
          [](const engine::Transform* t, const std::string& name) {
            // A live transform is resolved to its owner and the search runs there, so a transform
            // and its scene object give the same answer for one name. A destroyed transform gives
            // null, which scripts see as nil, not an error.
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
      .StaticMethod(
          "WriteBytesToFile",
          [](const std::string& path, const Bytes& bytes) {
            // Only the wrapped bytes are handed on, with their length, so zero bytes survive and
            // an empty value makes an empty file. The path needs a "/": "saves/a.bin" creates
            // "saves" when it is missing, while a bare "a.bin" raises a FileError because it has
            // no directory part.
            CoreHelper::WriteBytesToFile(path, bytes.data);
          },
          "Replaces the file's content with the bytes, atomically.")
      .StaticMethod(
          "WriteStringToFile",
          [](const std::string& path, const std::string& str) {
            // CoreHelper takes a string view here. The std::string parameter keeps the text alive
            // until the call returns, which is long enough because the write finishes before that.
            // The path rule is the same as for WriteBytesToFile.
            CoreHelper::WriteStringToFile(path, str);
          },
          "Replaces the file's content with the UTF-8 text, atomically.")
      .StaticMethod(
          "ReadBytesToFile",
          [](const std::string& path) { return Bytes(CoreHelper::ReadBytesToFile(path)); },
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
      .StaticMethod(
          "MD5Buf", [](const Bytes& b) { return CoreHelper::MD5Buf(b.data); },
          "The MD5 of the bytes as 32 lowercase hex digits.")
      .StaticMethod(
          "EncodeBase64", [](const Bytes& b) { return CoreHelper::EncodeBase64(b.data); },
          "The bytes in standard Base64 with padding.")
      .StaticMethod(
          "ByteToString", [](const Bytes& b) { return CoreHelper::ByteToString(b.data); },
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
                    "Stores the preference and saves the store.")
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

// Needs no environment: it only records which function to run, and no class exists in Lua until an
// environment runs that function.
void RegisterCoreHelperBinding() {
  // Nothing here checks for an earlier registration, so a repeated call is harmless only as far as
  // Add accepts the same name twice.
  script::BindingRegistry::Add("CoreHelper", &BindCoreHelper);
}

}  // namespace eh::util
