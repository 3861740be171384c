#include "engine/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/common/TempDir.h"

namespace eh::engine {
namespace {

using eh::testing::TempDir;

TEST(Log, CaptureSeesLevelsAndExactTexts) {
  auto cap = LogCapture::Start();
  Log::Info(" OnApplicationQuit()");
  Log::Warning("w");
  Log::Error("e");
  auto lines = cap->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].level, LogLevel::Info);
  EXPECT_EQ(lines[0].text, " OnApplicationQuit()");
  EXPECT_EQ(lines[1].level, LogLevel::Warning);
  EXPECT_EQ(lines[2].level, LogLevel::Error);
  EXPECT_EQ(cap->Texts(LogLevel::Error), std::vector<std::string>{"e"});
}

// A secret never reaches any sink, in any line and however often it occurs; a secret that
// contains another is masked whole, and masking leaves the rest of the line as it was.
TEST(Log, SecretsAreMaskedInEverySink) {
  TempDir dir("eh_log_secret_");
  auto file = std::make_shared<FileSink>(dir / "host.log");
  Log::AddSink(file);
  auto cap = LogCapture::Start();
  Log::AddSecret("canary-SECRET-1");
  Log::AddSecret("canary-SECRET-1-longer");
  Log::AddSecret("");  // ignored: it would match everywhere

  struct Case {
    const char* name;
    std::string line;
    std::string shown;
  };
  const std::string m(Log::kSecretMask);
  const Case cases[] = {
      {"alone", "canary-SECRET-1", m},
      {"twice, back to back", "canary-SECRET-1canary-SECRET-1", m + m},
      {"inside a longer secret", "x=canary-SECRET-1-longer&y", "x=" + m + "&y"},
      {"no secret", "nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) {
    Log::Error(c.line);
    EXPECT_TRUE(cap->Contains(c.shown)) << c.name;
  }
  EXPECT_EQ(Log::Mask("a canary-SECRET-1 b"), "a " + m + " b");
  Log::RemoveSink(file);
  file.reset();
  std::ifstream in(dir / "host.log");
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.find("canary-SECRET"), std::string::npos) << written;
  EXPECT_NE(written.find("x=" + m + "&y"), std::string::npos) << written;
  EXPECT_FALSE(cap->ContainsSubstring("canary-SECRET"));
}

// A short value would match all over other lines (a one-letter code masks every such
// letter): only values of six characters or more are masked by value.
TEST(Log, OnlyValuesOfSixCharactersOrMoreAreMaskedByValue) {
  auto cap = LogCapture::Start();
  struct Case {
    const char* name;
    std::string value;
    bool masked;
  };
  const Case cases[] = {
      {"one letter", "e", false},
      {"five characters", "q5x7z", false},
      {"six characters", "q6x7z9", true},
      {"five characters of two bytes each", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},
      {"six characters of two bytes each", "\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log::AddSecret(c.value);
    const std::string line = "before " + c.value + " after: every line keeps its text";
    Log::Info(line);
    const std::string shown =
        c.masked ? "before " + std::string(Log::kSecretMask) + " after: every line keeps its text"
                 : line;
    EXPECT_EQ(cap->Texts().back(), shown);
    EXPECT_EQ(Log::Mask(line), shown);
  }
}

TEST(Log, CaptureStopsWhenReleased) {
  auto outer = LogCapture::Start();
  {
    auto inner = LogCapture::Start();
    Log::Info("both");
  }
  Log::Info("outer only");
  EXPECT_EQ(outer->Count("both"), 1);
  EXPECT_TRUE(outer->Contains("outer only"));
}

TEST(Log, FileSinkAppendsLinesFromManyThreads) {
  eh::testing::TempDir tmp("eh_log_");
  const auto& dir = tmp.path();
  auto sink = std::make_shared<FileSink>(dir / "sub" / "host.log");
  ASSERT_TRUE(sink->IsOpen());
  Log::AddSink(sink);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) Log::Info("line");
    });
  for (auto& t : threads) t.join();
  Log::RemoveSink(sink);
  sink.reset();
  std::ifstream in(dir / "sub" / "host.log");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    EXPECT_EQ(line, "[info] line");
    ++n;
  }
  EXPECT_EQ(n, 400);
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log is rotated by size: the newest lines are in the file itself, the ones before
// in ".1", ".2", ... up to the number kept, each file within the limit, nothing lost in
// between and nothing older kept.
TEST(Log, FileSinkRotatesBySizeKeepingAFewPreviousFiles) {
  eh::testing::TempDir tmp("eh_log_rotate_");
  const auto path = tmp / "host.log";
  std::string expected;  // every line, in order
  {
    FileSink sink(path, {.maxBytes = 100, .keep = 2});
    ASSERT_TRUE(sink.IsOpen());
    for (int i = 10; i < 60; ++i) {
      const std::string text = "line " + std::to_string(i);  // "[info] line NN\n": 15 bytes
      sink.Write(LogLevel::Info, text);
      expected += "[info] " + text + "\n";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "host.log.3"));
  const std::string kept =
      ReadAll(tmp / "host.log.2") + ReadAll(tmp / "host.log.1") + ReadAll(path);
  for (const char* name : {"host.log", "host.log.1", "host.log.2"}) {
    SCOPED_TRACE(name);
    EXPECT_LE(std::filesystem::file_size(tmp / name), 100u);
    EXPECT_GT(std::filesystem::file_size(tmp / name), 0u);
  }
  // Whole 6-line files (90 bytes) were rotated out, oldest first: .2 and .1 are full.
  EXPECT_EQ(ReadAll(tmp / "host.log.2").size(), 90u);
  EXPECT_EQ(kept, expected.substr(expected.size() - kept.size()));
  EXPECT_TRUE(kept.ends_with("[info] line 59\n"));

  // Opening on a file already past the limit: the first line rotates it away.
  TempDir::Write(path, std::string(150, 'x') + "\n");
  {
    FileSink sink(path, {.maxBytes = 100, .keep = 2});
    sink.Write(LogLevel::Error, "after reopening");
    // A line longer than the limit still goes whole into a file of its own.
    sink.Write(LogLevel::Warning, std::string(120, 'w'));
  }
  EXPECT_EQ(ReadAll(path), "[warning] " + std::string(120, 'w') + "\n");
  EXPECT_EQ(ReadAll(tmp / "host.log.1"), "[error] after reopening\n");
  EXPECT_EQ(ReadAll(tmp / "host.log.2"), std::string(150, 'x') + "\n");

  // Nothing kept: the file starts over.
  {
    FileSink sink(path, {.maxBytes = 100, .keep = 0});
    sink.Write(LogLevel::Info, std::string(95, 'a'));
    sink.Write(LogLevel::Info, "fresh");
  }
  EXPECT_EQ(ReadAll(path), "[info] fresh\n");
}

// Time-stamped lines: each starts with the local time; the stamp counts towards the size
// limit, so rotation still keeps every file within it.
TEST(Log, FileSinkStampsEveryLineAndStillRotatesBySize) {
  eh::testing::TempDir tmp("eh_log_stamp_");
  const auto path = tmp / "host.log";
  {
    FileSink sink(path, {.maxBytes = 200, .keep = 1}, FileSink::Stamp::LocalTime);
    for (int i = 10; i < 30; ++i) sink.Write(LogLevel::Warning, "line " + std::to_string(i));
  }
  const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[warning\] line \d\d)");
  for (const char* name : {"host.log", "host.log.1"}) {
    SCOPED_TRACE(name);
    EXPECT_LE(std::filesystem::file_size(tmp / name), 200u);
    std::istringstream lines(ReadAll(tmp / name));
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n)
      EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_GT(n, 0);
  }
  EXPECT_TRUE(ReadAll(path).ends_with("[warning] line 29\n"));
}

// Text from outside (a service's answer, a script) reaches the file and the console
// without driving the terminal or passing for entries of its own: control characters
// other than tab are escaped, and each line break starts a continuation line.
TEST(Log, SinksEscapeControlCharactersAndMarkContinuationLines) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // as written after the level tag
  };
  const Case cases[] = {
      {"a forged entry after a line break",
       "bad answer\n2027-01-01 00:00:00.000 [error] FORGED\n[E] FORGED",
       "bad answer\n  | 2027-01-01 00:00:00.000 [error] FORGED\n  | [E] FORGED"},
      {"CR LF is one line break", "a\r\nb", "a\n  | b"},
      {"a lone CR would overwrite the line", "shown\rhidden", "shown\\rhidden"},
      {"terminal escapes", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"NUL, backspace and DEL", std::string("a\0b\b\x7f", 5), "a\\x00b\\x08\\x7F"},
      {"a C1 control in UTF-8",
       "\xC2\x9B"
       "2J\xC2\x85",
       "\\u009B2J\\u0085"},
      {"tab and UTF-8 stay", "a\tb \xC3\xBC \xE2\x82\xAC \xC2\xA0",
       "a\tb \xC3\xBC \xE2\x82\xAC \xC2\xA0"},
      {"a line break at the end", "end\n", "end\n  | "},
  };
  TempDir dir("eh_log_escape_");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::filesystem::remove(dir / "plain.log");
      FileSink file(dir / "plain.log");
      file.Write(LogLevel::Error, c.text);
    }
    EXPECT_EQ(ReadAll(dir / "plain.log"), "[error] " + c.shown + "\n");
    ::testing::internal::CaptureStderr();
    ConsoleSink console;
    console.Write(LogLevel::Error, c.text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[E] " + c.shown + "\n");
  }

  // In a time-stamped file, only the real entries start with a time.
  {
    FileSink stamped(dir / "stamped.log", {}, FileSink::Stamp::LocalTime);
    for (const auto& c : cases) stamped.Write(LogLevel::Info, c.text);
  }
  const std::regex entry(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[info\] .*)");
  std::istringstream lines(ReadAll(dir / "stamped.log"));
  int entries = 0;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, entry))
      ++entries;
    else
      EXPECT_TRUE(line.starts_with(kLogContinuation)) << line;
  }
  EXPECT_EQ(entries, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace eh::engine
