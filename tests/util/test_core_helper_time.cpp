/*
 * Pins the values CoreHelper derives from time by swapping its clock for a fixed one. UseClock
 * sets UTC ticks of 100 ns and a local offset, and the calls that follow read that clock; only the
 * operating-system comparison installs none. GenerateId6w also reads the engine's frame clock, so
 * its test steps the engine first.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <ctime>

#include "emberhost/Version.h"
#include "tests/util/UtilFixture.h"

namespace eh::util::testing {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

class TimeTest : public UtilTest {
 protected:
  static void UseClock(int64_t utcTicks, minutes offset = {}) {
    CoreHelper::SetClock(std::make_shared<FixedClock>(utcTicks, offset));
  }
};

TEST_F(TimeTest, TimeStampsAreMillisecondsSinceTheirEpochs) {
  EXPECT_EQ(CoreHelper::unixStartTime, 62135596800000);
  UseClock(Clock::TicksOf(1970y / January / 1, 0h, 0min, 1s, 500ms));
  EXPECT_EQ(CoreHelper::CurrentUnixTime(), 1500);
  // Despite its name the result is in milliseconds: unixStartTime plus 1500.
  EXPECT_EQ(CoreHelper::CurrentTicks(), 62135596801500);

  // Sub-millisecond ticks are truncated, not rounded.
  UseClock(Clock::TicksOf(1970y / January / 1) + 9999);
  EXPECT_EQ(CoreHelper::CurrentUnixTime(), 0);
}

TEST_F(TimeTest, SystemClockAgreesWithTheOperatingSystem) {
  // std::time drops the fraction of a second, so before cannot be later than now; the 5000 ms
  // above it cover that loss and a slow run.
  int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  int64_t now = CoreHelper::CurrentUnixTime();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 5000);
}

TEST_F(TimeTest, FullVersionUsesTheBuildTimeResourceElseTheLocalDate) {
  EXPECT_EQ(CoreHelper::Version(), std::string(kVersion));
  struct Case {
    const char* name;
    std::optional<std::string> buildtime;  // content of resources/buildtime.txt
    int64_t utcTicks;
    minutes offset;
    std::string expected;
  };
  const auto V = [](const char* rest) { return std::string("Build:v") + kVersion + rest; };
  const int64_t jan31 = Clock::TicksOf(2024y / January / 31, 10h);
  // In the last row 23:00 UTC on January 30 plus 60 minutes is midnight on January 31, so the
  // local date is a day ahead.
  const Case cases[] = {
      {"no resource", std::nullopt, jan31, 0min, V("-20240131")},
      {"empty resource", "", jan31, 0min, V("-20240131")},
      {"resource text kept as is", " 2023-12-01 10:00\n", jan31, 0min, V("- 2023-12-01 10:00\n")},
      {"local date, not the UTC one", std::nullopt, Clock::TicksOf(2024y / January / 30, 23h),
       60min, V("-20240131")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path res = root_ / "resources" / "buildtime.txt";
    // Clears the file an earlier row wrote; removing a missing file is no error.
    fs::remove(res);
    if (c.buildtime) Put(res.string(), *c.buildtime);
    UseClock(c.utcTicks, c.offset);
    EXPECT_EQ(CoreHelper::FullVersion(), c.expected);
  }
}

TEST_F(TimeTest, GenerateId6wMixesTheFrameClockWithTheLocalTicks) {
  for (int i = 0; i < 6; ++i) engine_->Step(0.25);  // frame clock 1.5 s: ms = 1500 = 0x5DC
  // Local 2024-01-31 12:00:00 = 638422992000000000 ticks = 0x08DC2254'269A2000.
  // a = high half byte-reversed = 0x5422DC08, b = low half byte-reversed = 0x00209A26,
  // a ^ ms ^ b = 0x540243F2.
  UseClock(Clock::TicksOf(2024y / January / 31, 10h), 120min);
  // Confirms that 10:00 UTC plus 120 minutes is the local time worked out above, before the id is
  // compared.
  ASSERT_EQ(CoreHelper::CurrentClock()->LocalNowTicks(), 638422992000000000);
  EXPECT_EQ(CoreHelper::GenerateId6w(), 0x540243F2);

  // All 32 bits survive as a non-negative 64-bit value.
  UseClock(static_cast<int64_t>(0x00000000FFFFFFFF));  // b = 0xFFFFFFFF, a = 0
  // The result 0xFFFFFA23 has its top bit set, so passing through a signed 32-bit value would make
  // it negative.
  EXPECT_EQ(CoreHelper::GenerateId6w(), int64_t{0xFFFFFFFF} ^ 1500);
}

}  // namespace
}  // namespace eh::util::testing
