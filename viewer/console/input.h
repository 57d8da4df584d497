// The one input routine (answers from the caller and the local keyboard), the caller's output
// interrupt keys, the session clock with its time and inactivity limits.
#pragma once

#include <string>

namespace kx {

struct Session;

struct InputState {
  std::string inputText;
  int inputMaxLen = 16;
  std::string allowedKeys;
  int cursorKeys = 0;
  int prefilled = 0;
  int passwordEcho = 0;
  int eraseAfterEnter = 0;

  int interruptible = 0;
  int abortFlag = 0;
  int pagingActive = 0;
  int lineCount = 0;
  int dontCountLine = 0;
  bool idleEnded = false;  // the view ends because no key came within the inactivity limit
};

// The session's span of time, in seconds on the monotonic clock: midnight and a change of the
// time of day (daylight saving) leave the caller's minutes as they are.
struct ClockState {
  long now = 0;
  long sessionStart = 0;
  long sessionEnd = 0;
  std::string minutesText;
  long minutesValue = 0;  // the number minutesText was made from
  long idleDeadline = 0;
  bool running = false;  // set by StartSessionClock; the time limit is checked only from then on
};

constexpr long kTicksPerSecondTimes10 = 182;  // 18.2 timer ticks a second

void ReadLine(Session& s);
void CheckInterrupt(Session& s);
void CheckCarrier(Session& s);
void UpdateClock(Session& s);
void Delay(Session& s, long ticks);
// After a last message the caller is to read before the board draws its own screen again: waits
// for a key, at most kReadLastWordsSeconds; at once over when the caller hangs up.
void WaitForCallerToRead(Session& s);
inline constexpr int kReadLastWordsSeconds = 10;
// Session clock start (start-up step 10).
void StartSessionClock(Session& s);
// Ticks passed since `start` (a tick count of the same day or the day before).
long TicksSince(Session& s, long start);

}  // namespace kx
