// Time of day, the date, BIOS timer ticks, a monotonic clock for spans of time, and the input
// wait that blocks in poll().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kx {

constexpr long kTicksPerDay = 1573040;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual long SecondsAfterMidnight() = 0;  // hours * 3600 + minutes * 60 + seconds
  // Seconds on a clock that only moves on: neither midnight nor a change of the time of day
  // (daylight saving, the clock set by hand) makes it jump. For measuring spans of time.
  virtual long MonotonicSeconds() = 0;
  virtual long Ticks() = 0;                 // BIOS ticks since midnight, 18.2 a second
  virtual std::string TimeText() = 0;       // "HH:MM:SS"
  virtual std::string DateYYMMDD() = 0;     // today as "YYMMDD"
  virtual std::string DateText() = 0;       // today as "MM-DD-YYYY"
  // Waits until one of the descriptors is readable or `ticks` ticks have passed (poll(); a
  // scripted clock advances instead). Negative descriptors are ignored.
  virtual void WaitForInput(int fd1, int fd2, int ticks) = 0;
};

// Milliseconds on the monotonic clock whose seconds SystemClock::MonotonicSeconds gives.
long MonotonicMilliseconds();

class SystemClock : public Clock {
 public:
  long SecondsAfterMidnight() override;
  long MonotonicSeconds() override;
  long Ticks() override;
  std::string TimeText() override;
  std::string DateYYMMDD() override;
  std::string DateText() override;
  void WaitForInput(int fd1, int fd2, int ticks) override;

  std::function<void()> beforeWait;  // e.g. hand over output held for the caller
};

}  // namespace kx
