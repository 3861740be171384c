/*
 * Keeps one process-wide list of sinks and one of secrets, both behind a single mutex, and passes
 * each line to every sink in turn. Log::Write masks the secrets first, so a sink gets text that is
 * already masked. The console and file sinks then run it through LogLineText to escape control
 * characters, while LogCapture stores it unescaped. Sinks run with the mutex held and it is not
 * recursive, so a sink must not call back into Log from its Write.
 */
#include "engine/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace eh::engine {
namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::shared_ptr<LogSink>> sinks;
  // Longest first, so a secret that contains another is masked whole.
  std::vector<std::string> secrets;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

// "YYYY-MM-DD HH:MM:SS.mmm", local time.
std::string LocalTimeStamp() {
  // Seconds and milliseconds come from this one clock reading, so both parts describe the same
  // moment.
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
  return buf;
}

}  // namespace

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  // Reached only by a value outside the enum, such as a cast integer.
  return "?";
}

// Called with the registry's lock held.
static std::string MaskLocked(const Registry& r, std::string_view text) {
  std::string out(text);
  for (const std::string& secret : r.secrets) {
    // The search resumes after the inserted mask, not inside it. Otherwise a secret made of
    // asterisks would match its own replacement and the loop would never end.
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + Log::kSecretMask.size()))
      out.replace(at, secret.size(), Log::kSecretMask);
  }
  return out;
}

void Log::Write(LogLevel level, std::string_view text) {
  auto& r = registry();
  // Held until the last sink returns, which gives all sinks the same line order.
  std::lock_guard lock(r.mu);
  // With no secrets registered the text goes out without being copied.
  if (r.secrets.empty()) {
    for (auto& s : r.sinks) s->Write(level, text);
    return;
  }
  const std::string masked = MaskLocked(r, text);
  for (auto& s : r.sinks) s->Write(level, masked);
}

bool Log::MaskableByValue(std::string_view value) {
  size_t chars = 0;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so three two-byte letters are six bytes
  // but three characters, and too short. An empty value also fails, which keeps the empty string,
  // found at every position, out of MaskLocked.
  for (char c : value)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars >= kMinSecretLength) return true;
  return false;
}

void Log::AddSecret(std::string_view value) {
  if (!MaskableByValue(value)) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (std::find(r.secrets.begin(), r.secrets.end(), value) != r.secrets.end()) return;
  // Inserts before the first shorter entry, which keeps the list longest first. With lengths 12, 8
  // and 6 stored, a new value of 8 lands between the old 8 and the 6.
  auto at = std::find_if(r.secrets.begin(), r.secrets.end(),
                         [&](const std::string& s) { return s.size() < value.size(); });
  r.secrets.emplace(at, value);
}

std::string Log::Mask(std::string_view text) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  return MaskLocked(r, text);
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.sinks.push_back(std::move(sink));
}

// Write takes the same mutex, so once this returns the sink gets no further lines. A sink added
// twice is removed from both places, and an unknown one changes nothing.
void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  std::erase(r.sinks, sink);
}

namespace {

bool IsControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// C2 80 to C2 9F: U+0080 to U+009F, the C1 controls (U+009B is a CSI to many terminals).
bool IsC1At(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

}  // namespace

// The result may point into text or into scratch, so both must outlive it.
std::string_view LogLineText(std::string_view text, std::string& scratch) {
  size_t i = 0;
  // Finds the first character that needs escaping. A plain line, the usual case, is returned
  // without a copy.
  while (i < text.size() && !IsControl(static_cast<unsigned char>(text[i])) && !IsC1At(text, i))
    ++i;
  if (i == text.size()) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  scratch.assign(text.substr(0, i));
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Must come before the IsControl test, since LF and CR are control characters too. "a\r\nb"
    // becomes "a", a line feed, then "  | b"; a CR without LF is written as a visible "\r".
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      scratch += '\n';
      scratch += kLogContinuation;
    } else if (c == '\r') {
      scratch += "\\r";
    } else if (IsControl(c)) {
      scratch += "\\x";
      // High half of the byte, then the low half: 0x1B gives 1 and 11, written as "\x1B".
      scratch += kHex[c >> 4];
      scratch += kHex[c & 15];
    } else if (IsC1At(text, i)) {
      const auto code = static_cast<unsigned char>(text[++i]);
      scratch += "\\u00";
      scratch += kHex[code >> 4];
      scratch += kHex[code & 15];
    } else {
      scratch += static_cast<char>(c);
    }
  }
  return scratch;
}

void ConsoleSink::Write(LogLevel level, std::string_view raw) {
  if (broken_) return;
  std::string scratch;
  const std::string_view text = LogLineText(raw, scratch);
  std::FILE* out = stdout_ ? stdout : stderr;
  const char* tag = level == LogLevel::Info ? "[I] " : level == LogLevel::Warning ? "[W] " : "[E] ";
  // Each tag is exactly four bytes, so a changed tag needs this length changed too.
  std::fwrite(tag, 1, 4, out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  // The flush brings a failure out now, while errno can still tell a passing one from a lasting
  // one.
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  // A full non-blocking console or an interrupted write loses this line only.
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broken_ = true;
  // The stream's error flag stays set until cleared, and would make the next line look failed as
  // well.
  std::clearerr(out);
}

FileSink::FileSink(const std::filesystem::path& path, Rotation rotation, Stamp stamp)
    : path_(path), rotation_(rotation), stamp_(stamp) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  file_ = std::fopen(path.c_str(), "ab");
  // Measured after the open, which creates a missing file, so bytes left by earlier runs count
  // towards the limit. If the open failed, file_ stays null and Write drops every line.
  const auto existing = std::filesystem::file_size(path, ec);
  if (file_ && !ec) size_ = existing;
}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}

// Needs an open file. With keep at 3, ".2" moves to ".3", ".1" to ".2", then the current file to
// ".1". A numbered file that does not exist yet only sets ec, which is ignored.
void FileSink::Rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  auto numbered = [&](int i) {
    std::filesystem::path p = path_;
    p += "." + std::to_string(i);
    return p;
  };
  if (rotation_.keep > 0) {
    // Oldest first, so each rename lands on a name already moved away (or dropped).
    for (int i = rotation_.keep - 1; i >= 1; --i)
      std::filesystem::rename(numbered(i), numbered(i + 1), ec);
    std::filesystem::rename(path_, numbered(1), ec);
  }
  // "wb": when the rename failed (or nothing is kept) the file starts over rather than
  // growing past the limit.
  file_ = std::fopen(path_.c_str(), "wb");
  size_ = 0;
}

void FileSink::Write(LogLevel level, std::string_view raw) {
  if (!file_) return;
  std::string scratch;
  const std::string_view text = LogLineText(raw, scratch);
  std::string tag;
  if (stamp_ == Stamp::LocalTime) tag = LocalTimeStamp() + ' ';
  tag += "[" + std::string(LevelName(level)) + "] ";
  // Counts the escaped text, the tag and the line feed, as they are written to the file.
  const uint64_t lineBytes = tag.size() + text.size() + 1;
  // With a limit of 100, "[info] hello" takes 13 bytes: at 87 it still fits exactly, at 88 it
  // rotates first. The size_ > 0 test keeps an empty file from being rotated for one overlong
  // line.
  if (size_ > 0 && size_ + lineBytes > rotation_.maxBytes) {
    Rotate();
    if (!file_) return;
  }
  std::fwrite(tag.data(), 1, tag.size(), file_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
  size_ += lineBytes;
}

std::shared_ptr<LogCapture> LogCapture::Start() {
  std::shared_ptr<LogCapture> c(new LogCapture());
  Log::AddSink(c);
  // The returned handle detaches on destruction through this deleter-less wrapper:
  // tests hold the capture for the test's duration and call Stop() or let it go.
  return std::shared_ptr<LogCapture>(c.get(), [c](LogCapture*) mutable { c->Stop(); });
}

// mu_ is separate from the log's mutex because tests read the lines while other threads may be
// logging.
void LogCapture::Write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mu_);
  lines_.push_back({level, std::string(text)});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& l : lines_) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::Texts(LogLevel level) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto& l : lines_)
    if (l.level == level) out.push_back(l.text);
  return out;
}

bool LogCapture::Contains(std::string_view text) const {
  // Count takes the lock; locking here as well would deadlock, as mu_ is not recursive.
  return Count(text) > 0;
}

bool LogCapture::ContainsSubstring(std::string_view part) const {
  std::lock_guard lock(mu_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const LogLine& l) { return l.text.find(part) != std::string::npos; });
}

int LogCapture::Count(std::string_view text) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                        [&](const LogLine& l) { return l.text == text; }));
}

void LogCapture::Clear() {
  std::lock_guard lock(mu_);
  lines_.clear();
}

void LogCapture::Stop() {
  // Removing needs the sink's own shared_ptr; find it by address.
  Log::RemoveSink(std::shared_ptr<LogSink>(std::shared_ptr<LogSink>{}, this));
}

}  // namespace eh::engine
