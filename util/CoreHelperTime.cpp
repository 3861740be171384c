// CoreHelper: clocks, time stamps, the identifier and the version texts.
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "emberhost/Version.h"
#include "engine/Engine.h"
#include "engine/Resources.h"
#include "util/CoreHelper.h"

namespace eh::util {

namespace {

// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kDaysToUnixEpoch = kTicksAtUnixEpoch / kTicksPerDay;

std::mutex g_clockMu;
std::shared_ptr<const Clock> g_clock;  // null: the system clock

const std::shared_ptr<const Clock>& SystemClockInstance() {
  static const std::shared_ptr<const Clock> kSystem = std::make_shared<SystemClock>();
  return kSystem;
}

uint32_t ByteSwap(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

std::chrono::year_month_day Clock::LocalDate() const {
  return DateOfTicks(LocalNowTicks());
}

std::chrono::year_month_day Clock::DateOfTicks(int64_t ticks) {
  int64_t days = ticks / kTicksPerDay - (ticks % kTicksPerDay < 0 ? 1 : 0);
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{days - kDaysToUnixEpoch}}};
}

int64_t Clock::TicksOf(std::chrono::year_month_day date, std::chrono::hours h,
                       std::chrono::minutes m, std::chrono::seconds s,
                       std::chrono::milliseconds ms) {
  int64_t days = std::chrono::sys_days{date}.time_since_epoch().count() + kDaysToUnixEpoch;
  auto timeOfDay = std::chrono::duration_cast<std::chrono::milliseconds>(h + m + s) + ms;
  return days * kTicksPerDay + timeOfDay.count() * kTicksPerMillisecond;
}

int64_t SystemClock::UtcNowTicks() const {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return kTicksAtUnixEpoch + ns / 100;
}

int64_t SystemClock::LocalNowTicks() const {
  int64_t utc = UtcNowTicks();
  std::time_t t = static_cast<std::time_t>((utc - kTicksAtUnixEpoch) / 10000000);
  std::tm local{};
  if (!localtime_r(&t, &local)) return utc;
  return utc + static_cast<int64_t>(local.tm_gmtoff) * 10000000;
}

void CoreHelper::SetClock(std::shared_ptr<const Clock> c) {
  std::lock_guard lock(g_clockMu);
  g_clock = std::move(c);
}

void CoreHelper::ResetClock() {
  SetClock(nullptr);
}

std::shared_ptr<const Clock> CoreHelper::CurrentClock() {
  std::lock_guard lock(g_clockMu);
  return g_clock ? g_clock : SystemClockInstance();
}

int64_t CoreHelper::CurrentTicks() {
  return CurrentClock()->UtcNowTicks() / kTicksPerMillisecond;
}

int64_t CoreHelper::CurrentUnixTime() {
  return CurrentTicks() - unixStartTime;
}

int64_t CoreHelper::GenerateId6w() {
  // The frame clock is a float in seconds, scaled in float as well, so the identifier
  // keeps the precision (and the values) the scripts have always seen.
  float ms = static_cast<float>(engine::Engine::Current().Time()) * 1000.0f;
  uint32_t msBits = ms > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(ms)) : 0;
  auto t = static_cast<uint64_t>(CurrentClock()->LocalNowTicks());
  // The ticks written little-endian, the 8 bytes reversed, then read back as two
  // little-endian halves: each half of T with its own byte order reversed.
  uint32_t a = ByteSwap(static_cast<uint32_t>(t >> 32));
  uint32_t b = ByteSwap(static_cast<uint32_t>(t));
  return static_cast<int64_t>(a ^ msBits ^ b);
}

std::string CoreHelper::Version() {
  return kVersion;
}

std::string CoreHelper::FullVersion() {
  std::optional<std::string> buildTime = ResourcesLoadText("buildtime");
  if (buildTime && !buildTime->empty()) return fmt::format("Build:v{}-{}", Version(), *buildTime);
  std::chrono::year_month_day d = CurrentClock()->LocalDate();
  return fmt::format("Build:v{}-{:04}{:02}{:02}", Version(), static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

}  // namespace eh::util
