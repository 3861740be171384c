// The host's file layer: reads, replacing writes, deletes and path joins, with the
// conventions util's CoreHelper gives the scripts (it forwards its file operations here)
// and the script host relies on: paths are text with "/" as the separator; writes create
// the missing parent directory first; deleting a missing file is no error; a path holding
// a NUL byte names no file (the system would cut it short and reach another one), so every
// operation refuses it: a FileError, or nullopt from TryReadFile. Failures are FileError
// with texts "<Operation>: <what failed> '<path>': <reason>".
//
// Thread: any; nothing shared but the write-fault hook (a test seam: set it before the
// code under test runs).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace eh::engine {

// A failed file or directory operation. what() reads "<Operation>: <what failed>: <reason>".
class FileError : public std::runtime_error {
 public:
  FileError(const std::string& text, std::error_code code)
      : std::runtime_error(text), code_(code) {}
  std::error_code Code() const { return code_; }

 private:
  std::error_code code_;
};

// The steps of a replacing write, in order; see SetWriteFaultHook.
enum class WriteStep { Open, Write, Sync, Rename };

namespace files {

// A missing file is no error; a directory is.
void DeleteFile(const std::string& file);
// Replaces the file's content, creating its directory part first (see ReplaceFile).
void WriteBytesToFile(const std::string& path, std::string_view bytes);
// The same for UTF-8 text, written as is, without a byte-order mark.
void WriteStringToFile(const std::string& path, std::string_view str);
// The whole content of a file; a FileError when it cannot be opened or read.
std::string ReadBytesToFile(const std::string& filePath);
// The content of a regular file, or nullopt when there is none or it cannot be read.
std::optional<std::string> TryReadFile(const std::string& filePath);
// Removes, below dir at any depth, the temporary files of replacing writes that no live
// writer holds (left by a killed process). Answers how many went; never throws. A link
// in dir's place, or to a folder below it, is not walked.
int RemoveStaleTempFiles(const std::string& dir);

// The path join: a if b is empty; b if a is empty or b is absolute; otherwise a, "/"
// unless a ends with one, then b. Example: PathJoin("data", "/etc") == "/etc".
std::string PathJoin(std::string_view a, std::string_view b);
// Joins the parts left to right with PathJoin; one part comes back unchanged; an empty
// list is std::invalid_argument. Example: CombinePath({"a", "b/", "c"}) == "a/b/c".
std::string CombinePath(const std::vector<std::string>& paths);

// Called before each step of a replacing write (for Write: before each chunk, with the
// bytes already written); a non-zero error code fails that step as if the system had.
using WriteFaultHook = std::function<std::error_code(
    WriteStep step, const std::filesystem::path& target, size_t bytesWritten)>;
void SetWriteFaultHook(WriteFaultHook hook);  // empty hook: no faults

// The pieces the operations above are made of, for the host's other file operations.
// `op` names the operation in error texts.
bool HasNul(std::string_view path);
// A FileError for a path holding a NUL byte (shown as \0).
void RequireNoNul(std::string_view op, std::string_view path);
[[noreturn]] void Fail(std::string_view op, std::string_view what, const std::string& path,
                       std::error_code ec);
// A regular file or a directory, after following links; a link itself (a trailing "/"
// left out, so the system does not look through it).
bool IsFile(const std::filesystem::path& p);
bool IsDirectory(const std::filesystem::path& p);
bool IsLink(std::string p);
// The text before the last "/"; "/" itself for "/name"; empty when there is no "/".
std::string DirectoryPart(const std::string& filePath);
void CreateDirectories(std::string_view op, const std::string& dir);
// Creates the directory part of filePath; a path without one is a FileError.
void MakeDirFor(std::string_view op, const std::string& filePath);
// Removes a file or link if there is one; a directory is a FileError.
void RemoveFileIfPresent(std::string_view op, const std::string& file);
// Replaces target's content so that at every moment it holds either its old content or
// the complete new one: a sibling temporary file ".<name>.tmp-<16 hex digits>", locked
// while written, is synced and renamed over the target. One that a killed writer left
// behind is removed by the next write of the same target.
void ReplaceFile(std::string_view op, const std::string& path, std::string_view bytes);

}  // namespace files
}  // namespace eh::engine
