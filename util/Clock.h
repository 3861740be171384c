// The wall clocks CoreHelper reads: UTC and local time as 100-ns ticks since
// 0001-01-01 00:00 (proleptic Gregorian), and the local calendar date.
//
// Tests install a fixed clock through CoreHelper::SetClock so dated results (version
// texts, time stamps, identifiers) can be checked exactly.
//
// Thread: any. Implementations must be safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace eh::util {

// 100-ns ticks from 0001-01-01 00:00 to 1970-01-01 00:00.
inline constexpr int64_t kTicksAtUnixEpoch = 621355968000000000;
inline constexpr int64_t kTicksPerMillisecond = 10000;
inline constexpr int64_t kTicksPerDay = 864000000000;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t UtcNowTicks() const = 0;
  // Local wall-clock time counted as if it were UTC, the way a local DateTime counts.
  virtual int64_t LocalNowTicks() const = 0;
  // The calendar date of LocalNowTicks(); override only if the two can disagree.
  virtual std::chrono::year_month_day LocalDate() const;

  // The civil date of a tick count (days since 0001-01-01 mapped onto the calendar).
  static std::chrono::year_month_day DateOfTicks(int64_t ticks);
  // Ticks of a civil date and time of day; the inverse of DateOfTicks plus the time.
  static int64_t TicksOf(std::chrono::year_month_day date, std::chrono::hours h = {},
                         std::chrono::minutes m = {}, std::chrono::seconds s = {},
                         std::chrono::milliseconds ms = {});
};

// The operating system's clocks and time zone (TZ / /etc/localtime).
class SystemClock final : public Clock {
 public:
  int64_t UtcNowTicks() const override;
  int64_t LocalNowTicks() const override;
};

// A clock that always answers the same instant; local time is UTC shifted by an offset.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(int64_t utcTicks, std::chrono::minutes localOffset = {})
      : utc_(utcTicks), offsetTicks_(localOffset.count() * 60 * 10000000) {}
  int64_t UtcNowTicks() const override { return utc_; }
  int64_t LocalNowTicks() const override { return utc_ + offsetTicks_; }

 private:
  int64_t utc_;
  int64_t offsetTicks_;
};

}  // namespace eh::util
