#include "engine/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace eh::engine {
namespace {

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
  auto dir = std::filesystem::temp_directory_path() / "eh_log_test";
  std::filesystem::remove_all(dir);
  auto sink = std::make_shared<FileSink>(dir / "sub" / "host.log");
  ASSERT_TRUE(sink->ok());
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace eh::engine
