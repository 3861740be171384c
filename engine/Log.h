// The host log: three levels, pluggable sinks (console, file, in-memory capture).
//
// Secrets: a value registered with AddSecret (a restore code, an access token) never
// reaches a sink. Every line is masked before the sinks see it, whoever wrote it, so a
// server's error page or a script that echoes a secret is covered as well as our own
// lines. Values too short to be masked by value are masked by the code writing them.
//
// Thread: any. Sinks are called under one mutex, in the order the lines were written,
// so a sink never sees two lines at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace eh::engine {

enum class LogLevel { Info, Warning, Error };

std::string_view LevelName(LogLevel level);

struct LogLine {
  LogLevel level;
  std::string text;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(LogLevel level, std::string_view text) = 0;
};

class Log {
 public:
  static void Info(std::string_view text) { Write(LogLevel::Info, text); }
  static void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
  static void Error(std::string_view text) { Write(LogLevel::Error, text); }
  static void Write(LogLevel level, std::string_view text);

  static void AddSink(std::shared_ptr<LogSink> sink);
  static void RemoveSink(const std::shared_ptr<LogSink>& sink);

  // What a secret is replaced with.
  static constexpr std::string_view kSecretMask = "********";
  // Shorter values are not masked by value: a one-letter code a service sent would turn
  // every such letter of later lines into the mask (and hide error text). Code that knows
  // it is writing such a value masks it in its own line.
  static constexpr size_t kMinSecretLength = 6;  // characters (UTF-8 code points)
  static bool MaskableByValue(std::string_view value);
  // From this call on, every occurrence of value in a line is replaced by kSecretMask
  // before any sink sees it. A value shorter than kMinSecretLength is ignored; values
  // stay registered for the life of the process (there are few: the credentials of one
  // account at a time).
  static void AddSecret(std::string_view value);
  // text with every registered secret masked: for output that does not go through the
  // sinks (a script's error printed to stderr).
  static std::string Mask(std::string_view text);
};

// How a line-oriented sink (console, file) shows one entry's text: every control
// character but tab is escaped ("\r", "\x1B", "\u009B"), so text a service or script
// sent can neither drive the terminal nor pass for an entry of its own, and each line
// break (LF or CR LF) starts a new line with kLogContinuation, which no entry starts
// with. Answers text itself when nothing needs escaping, else scratch, filled.
inline constexpr std::string_view kLogContinuation = "  | ";
std::string_view LogLineText(std::string_view text, std::string& scratch);

// Writes "[I] text" lines to stderr (or stdout); errors and warnings are marked. Once a
// write fails for good (the console was closed: a pipe whose reader went away), the sink
// stops writing and the other sinks go on.
class ConsoleSink : public LogSink {
 public:
  explicit ConsoleSink(bool useStdout = false) : stdout_(useStdout) {}
  void Write(LogLevel level, std::string_view text) override;
  bool IsBroken() const { return broken_; }

 private:
  bool stdout_;
  bool broken_ = false;  // written under the log's lock, like every sink call
};

// Appends every line to a file, flushed per line so a crash loses nothing written.
// Rotated by size so it never grows without bound: before a line would take the file past
// maxBytes, "<path>" becomes "<path>.1", "<path>.1" becomes "<path>.2" and so on up to
// "<path>.<keep>" (the oldest goes), and a fresh file is started. A file already past the
// limit when the sink opens is rotated by the first line. A single line longer than the
// limit still goes whole into a fresh file.
// With Stamp::LocalTime every line starts with the local time it was written, to the
// millisecond: "2024-05-01 14:03:22.117 [info] text" (a file outlives the run that wrote
// it, and lines of several runs sit in it one after another).
class FileSink : public LogSink {
 public:
  struct Rotation {
    uint64_t maxBytes = 5u << 20;  // 5 MiB
    int keep = 3;                  // previous files kept; 0: the file starts over
  };
  enum class Stamp { None, LocalTime };
  explicit FileSink(const std::filesystem::path& path) : FileSink(path, Rotation{}) {}
  FileSink(const std::filesystem::path& path, Rotation rotation, Stamp stamp = Stamp::None);
  ~FileSink() override;
  void Write(LogLevel level, std::string_view text) override;
  bool IsOpen() const { return file_ != nullptr; }

 private:
  void Rotate();

  std::filesystem::path path_;
  Rotation rotation_;
  Stamp stamp_;
  uint64_t size_ = 0;  // bytes in the current file
  std::FILE* file_ = nullptr;
};

// Collects lines while alive; tests use it to check exact log texts.
class LogCapture : public LogSink, public std::enable_shared_from_this<LogCapture> {
 public:
  // Creates a capture already attached to the log; detached when the handle dies.
  static std::shared_ptr<LogCapture> Start();
  ~LogCapture() override = default;

  void Write(LogLevel level, std::string_view text) override;
  std::vector<LogLine> Lines() const;
  // Texts only, in order; handy for EXPECT_THAT(..., ElementsAre(...)).
  std::vector<std::string> Texts() const;
  std::vector<std::string> Texts(LogLevel level) const;
  bool Contains(std::string_view text) const;           // a whole line equal to text
  bool ContainsSubstring(std::string_view part) const;  // any line containing part
  int Count(std::string_view text) const;
  void Clear();
  void Stop();

 private:
  LogCapture() = default;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace eh::engine
