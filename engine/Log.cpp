/*
 * Runs each log line through the secret mask and hands it to the attached sinks in the order they
 * were added, under the mutex of one process-wide registry. The console sink prints, the file sink
 * appends and rotates by size, and the capture keeps lines in memory behind a second mutex,
 * because its readers do not hold the registry's lock. A sink must not log from its own Write: the
 * registry's mutex is not recursive.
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

// Built on the first call, so code that logs during static initialization already finds it, and
// built once even when several threads make that call together.
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: threads may log during exit
  return *r;
}

// "YYYY-MM-DD HH:MM:SS.mmm", local time.
std::string LocalTimeStamp() {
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
  return "?";
}

// Called with the registry's lock held.
static std::string MaskLocked(const Registry& r, std::string_view text) {
  std::string out(text);
  for (const std::string& secret : r.secrets) {
    // The search goes on after the mask just written, not inside it: with "*" as a secret it would
    // otherwise find its own output again and never end.
    for (size_t at = out.find(secret); at != std::string::npos;
         at = out.find(secret, at + Log::kSecretMask.size()))
      out.replace(at, secret.size(), Log::kSecretMask);
  }
  return out;
}

void Log::Write(LogLevel level, std::string_view text) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // With no secrets the caller's text goes on without a copy. Either way the view is good only
  // during the call, so a sink that keeps the line must copy it, as LogCapture does.
  if (r.secrets.empty()) {
    for (auto& s : r.sinks) s->Write(level, text);
    return;
  }
  const std::string masked = MaskLocked(r, text);
  for (auto& s : r.sinks) s->Write(level, masked);
}

void Log::AddSecret(std::string_view value) {
  if (value.empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  if (std::find(r.secrets.begin(), r.secrets.end(), value) != r.secrets.end()) return;
  // Goes in before the first shorter value: with lengths 12, 8 and 5 held, a new value of length 8
  // lands just before the 5.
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

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Compares pointers, so a sink that is not attached changes nothing. If this was the last
  // reference, the sink is destroyed here under the lock, and its destructor must not log either.
  std::erase(r.sinks, sink);
}

void ConsoleSink::Write(LogLevel level, std::string_view text) {
  if (broken_) return;
  std::FILE* out = stdout_ ? stdout : stderr;
  const char* tag = level == LogLevel::Info ? "[I] " : level == LogLevel::Warning ? "[W] " : "[E] ";
  std::fwrite(tag, 1, 4, out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
  if (std::fflush(out) == 0 && !std::ferror(out)) return;
  // A full non-blocking console or an interrupted write loses this line only.
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) broken_ = true;
  // The stream's error flag is sticky; without clearing it the next line would count as failed
  // even if it went out.
  std::clearerr(out);
}

FileSink::FileSink(const std::filesystem::path& path, Rotation rotation, Stamp stamp)
    : path_(path), rotation_(rotation), stamp_(stamp) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  file_ = std::fopen(path.c_str(), "ab");
  // Bytes left by earlier runs count towards the limit. If the size cannot be read, counting
  // starts at zero.
  const auto existing = std::filesystem::file_size(path, ec);
  if (file_ && !ec) size_ = existing;
}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}

void FileSink::Rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  auto numbered = [&](int i) {
    std::filesystem::path p = path_;
    p += "." + std::to_string(i);
    return p;
  };
  // With keep 3, .2 moves to .3, .1 to .2 and the current file to .1, the old .3 being replaced.
  // Errors in ec are passed over, since the numbered files may not exist yet.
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

void FileSink::Write(LogLevel level, std::string_view text) {
  if (!file_) return;
  std::string tag;
  if (stamp_ == Stamp::LocalTime) tag = LocalTimeStamp() + ' ';
  tag += "[" + std::string(LevelName(level)) + "] ";
  const uint64_t lineBytes = tag.size() + text.size() + 1;
  // The first test lets a line longer than the limit into an empty file. With maxBytes 100 and 90
  // bytes written, a 10-byte line still fits exactly; 11 bytes rotate first.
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

// The handle's deleter owns a reference of its own, so the capture stays in memory while Stop()
// takes it off the log.
std::shared_ptr<LogCapture> LogCapture::Start() {
  std::shared_ptr<LogCapture> c(new LogCapture());
  Log::AddSink(c);
  // The returned handle detaches on destruction through this deleter-less wrapper:
  // tests hold the capture for the test's duration and call Stop() or let it go.
  return std::shared_ptr<LogCapture>(c.get(), [c](LogCapture*) mutable { c->Stop(); });
}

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

// A second call finds nothing to remove, so an explicit Stop() and the handle's own do not clash;
// the collected lines stay readable afterwards.
void LogCapture::Stop() {
  // Removing needs the sink's own shared_ptr; find it by address.
  Log::RemoveSink(std::shared_ptr<LogSink>(std::shared_ptr<LogSink>{}, this));
}

}  // namespace eh::engine
