// CoreHelper: the host's static utility class, called by the scripts by name and by host
// code directly. Files and paths, logging, scene lookups, digests and encodings, time
// stamps and identifiers, version texts, preferences, clipboard and URLs.
//
// Conventions the scripts rely on: paths are text with "/" as the separator; writes
// create the missing parent directory first; a move replaces an existing target, a copy
// does not; deleting a missing file is no error; FileExist answers true for any path
// outside the persistent data directory. Byte arrays are std::string (zero bytes
// allowed); nullable texts are std::optional<std::string>.
//
// Errors: apart from MoveDir, GetFileMD5 and RegexMatch, failures are raised as
// FileError (file layer) or CoreHelperError (bad arguments, missing engine), both
// std::runtime_error, with texts that name the operation and the path. A path holding a
// NUL byte names no file (the system would cut it short and reach another one): every
// operation taking a path refuses it its usual way: a FileError, false from FileExist,
// nullopt from GetFileMD5 and TryReadFile, a log line from MoveDir.
//
// Thread: the file, digest, encoding and time operations hold no shared state and may
// run on any thread. Everything that touches the engine (log excepted: any thread) runs
// on the frame loop only: IsNull, GetComponent, FileExist (reads the engine's config),
// ResourcesLoadText, GenerateId6w, FullVersion, DeviceModel, clipboard, preferences,
// OpenURL. The test seams (SetClock, SetWriteFaultHook) may be called from any thread,
// but tests set them before the code under test runs.
//
// DeviceModel, the clipboard and OpenURL go to the platform's services the engine was
// given (engine/platform/); a missing one is an engine::PlatformError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/Bytes.h"
#include "engine/Files.h"
#include "util/Clock.h"

namespace eh::engine {
class Component;
class SceneObject;
class Transform;
}  // namespace eh::engine

namespace eh::util {

// A failed file or directory operation (the engine's file layer, engine/Files.h). what()
// reads "<Operation>: <what failed>: <reason>".
using FileError = engine::FileError;

// A bad argument (empty path list, null object) or a missing engine.
class CoreHelperError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The steps of a replacing write, in order; see SetWriteFaultHook.
using WriteStep = engine::WriteStep;

class CoreHelper {
 public:
  CoreHelper() = delete;

  // ---------------------------------------------------------------- files and paths

  // Inside the persistent data directory (a plain text prefix test against
  // Config().persistentDataDir): whether a regular file exists at path. Anywhere else:
  // true without looking.
  static bool FileExist(const std::string& path);
  // Creates the directory part of filePath (text before the last "/") with all missing
  // parents. "/name" means the root. No directory part at all is an error.
  static void MakeDir(const std::string& filePath);
  static void CreateDirectory(const std::string& directoryPath);
  // A missing file is no error; a directory is.
  static void DeleteFile(const std::string& file);
  // MakeDir(destPath), remove a file already at destPath, then move (across file
  // systems by copy and delete). A move onto the same file (the same path once
  // normalised, or the same device and inode) leaves it in place. A symbolic link moves
  // as a link, across file systems too.
  static void MoveFile(const std::string& srcPath, const std::string& destPath);
  // MakeDir(destPath), then copy; an existing destPath is an error and stays unchanged.
  static void CopyFile(const std::string& srcPath, const std::string& destPath);
  // Moves every file below srcPath to destPath + (file path minus its first
  // srcPath.size() characters), logging "Delete : <dest>" before replacing a file and
  // "<src> : <dest>" before each move, then removes srcPath. Never throws: the first
  // error is logged at info level as its text and the move stops there, half done.
  // Links are never walked: a link below srcPath moves as a link; a srcPath that is a
  // link, or a destination reached through a link at or below destPath, is refused (a
  // log line) before anything moves.
  static void MoveDir(const std::string& srcPath, const std::string& destPath);
  // Deletes every file below dir at any depth; dir and its subdirectories remain. Links
  // are never walked: a link below dir is deleted as an entry, and a link to a folder
  // in dir's place is deleted itself, what it names left alone.
  static void DeleteDirectory(const std::string& dir);
  // MakeDir(path), then replace the file's content. The new content goes to a temporary
  // file beside the target, is synced and renamed over it: a failure or a crash at any
  // point leaves the old file complete. The temporary file is named
  // ".<name>.tmp-<16 hex digits>"; one that a killed writer left behind is removed by the
  // next write of the same target.
  static void WriteBytesToFile(const std::string& path, const engine::Bytes& bytes);
  // As WriteBytesToFile; str is UTF-8 text and is written as is, without a byte-order mark.
  static void WriteStringToFile(const std::string& path, std::string_view str);
  static engine::Bytes ReadBytesToFile(const std::string& filePath);
  // For host code: removes, below dir at any depth, the temporary files of replacing
  // writes that no live writer holds (left by a killed process). Answers how many went;
  // never throws. A link in dir's place, or to a folder below it, is not walked.
  static int RemoveStaleTempFiles(const std::string& dir);
  // For host code: the content of a regular file, or nullopt when there is none or it
  // cannot be read.
  static std::optional<std::string> TryReadFile(const std::string& filePath);
  // The built-in text resource of that name (no extension), or nullopt.
  static std::optional<std::string> ResourcesLoadText(const std::string& filename);

  // The path join: a if b is empty; b if a is empty or b is absolute; otherwise a, "/"
  // unless a ends with one, then b. Example: PathJoin("data", "/etc") == "/etc".
  static std::string PathJoin(std::string_view a, std::string_view b);
  // Joins the parts left to right with PathJoin; one part comes back unchanged; an empty
  // list is a CoreHelperError. Example: CombinePath({"a", "b/", "c"}) == "a/b/c".
  static std::string CombinePath(const std::vector<std::string>& paths);

  // ---------------------------------------------------------------- log and scene

  static void Log(std::string_view s);
  static void LogWarning(std::string_view s);
  static void LogError(std::string_view s);
  // True when obj is a live scene object: true means present, despite the name.
  static bool IsNull(const engine::SceneObject* obj);
  static bool IsNull(const engine::Component* obj);
  // The live component of that type name, or null. A null obj or transform is a
  // CoreHelperError; a destroyed one has no components.
  static engine::Component* GetComponent(const engine::SceneObject* obj, std::string_view name);
  static engine::Component* GetComponent(const engine::Transform* transform, std::string_view name);

  // ---------------------------------------------------------------- digests and text

  // MD5 of the file's whole content as 32 lowercase hex digits; nullopt when the file is
  // missing, is not a regular file, or cannot be opened or read.
  static std::optional<std::string> GetFileMD5(const std::string& fileName);
  static std::string MD5String(std::string_view str);
  static std::string MD5Buf(const engine::Bytes& buf);
  // Standard alphabet, "=" padding, no line breaks.
  static std::string EncodeBase64(const engine::Bytes& buf);
  // Decodes buff as UTF-8 into UTF-8 text: each maximal invalid subpart (Unicode's
  // "substitution of maximal subparts") becomes one U+FFFD; valid input comes back as is.
  static std::string ByteToString(const engine::Bytes& buff);
  // Whether reg matches anywhere in str (PCRE2, Unicode mode). isMultiLine makes "^" and
  // "$" match at line starts and ends. A null argument, an invalid pattern or a failing
  // match (for example the backtracking limit) gives false.
  static bool RegexMatch(const std::optional<std::string>& str,
                         const std::optional<std::string>& reg, bool isMultiLine);

  // ---------------------------------------------------------------- time and identity

  // A 32-bit identifier from two clocks, neither random nor unique: with ms = frame clock
  // in ms (float, truncated to 32 bits) and T = local ticks, the answer is
  // bswap32(high half of T) ^ ms ^ bswap32(low half of T), from 0 to 4294967295.
  static int64_t GenerateId6w();
  // The host version, "major.minor.patch" (eh::kVersion, the project version).
  static std::string Version();
  // "Build:v<Version>-<text of resource buildtime>", or "-yyyyMMdd" (local date) when
  // that resource is missing or empty.
  static std::string FullVersion();
  static std::string platform() { return "android"; }  // on every platform, by contract
  static std::string hotfix_language() { return "en"; }
  // Milliseconds since 0001-01-01 00:00 UTC.
  static int64_t CurrentTicks();
  // Milliseconds since 1970-01-01 00:00 UTC.
  static int64_t CurrentUnixTime();
  // Milliseconds from 0001-01-01 to 1970-01-01 (62135596800000).
  static constexpr int64_t unixStartTime = kTicksAtUnixEpoch / kTicksPerMillisecond;
  static std::string DeviceModel();

  // ---------------------------------------------------------------- containers

  static std::vector<std::string> ToStringArray(const std::vector<std::string>& value) {
    return value;
  }
  static const std::vector<std::string>& ToListString(const std::vector<std::string>& value) {
    return value;
  }
  static const std::map<std::string, std::string>& ToDictionaryStringString(
      const std::map<std::string, std::string>& value) {
    return value;
  }

  // ---------------------------------------------------------------- platform services

  static void CopyToClipboard(const std::string& str);
  // The stored value, or "" when the key was never set.
  static std::string GetPlayerPrefsString(const std::string& key);
  static void SetPlayerPrefsString(const std::string& key, const std::string& value);
  static void ClearAllPlayerPrefs();
  // Logs "OpenURL: <url>" and hands http, https and mailto URLs to the platform's URL
  // launcher (on the desktop xdg-open, run without a shell). Other URLs are not opened
  // and get a warning line.
  static void OpenURL(const std::string& url);

  // ---------------------------------------------------------------- test seams

  static void SetClock(std::shared_ptr<const Clock> clock);
  static void ResetClock();
  static std::shared_ptr<const Clock> CurrentClock();

  // Called before each step of a replacing write (for Write: before each chunk, with the
  // bytes already written); a non-zero error code fails that step as if the system had.
  using WriteFaultHook = engine::files::WriteFaultHook;
  static void SetWriteFaultHook(WriteFaultHook hook);  // empty hook: no faults
};

}  // namespace eh::util
