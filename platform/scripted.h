// A platform for tests: a caller line fed from a script, keys queued for the local keyboard, a
// clock that only moves when told (or when a wait passes), and a child runner that records what
// it was asked to run. Files are real, rooted wherever the test puts its drives.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kx {

class ScriptedLine : public CallerLine {
 public:
  int Open(int portOrBase, int irq, int flowMode, bool fossil) override;
  void Close() override { open = false; }
  void Flush() override;
  bool ByteWaiting() override;
  int ReadByte() override;
  void Send(std::string_view bytes) override;
  bool CarrierLost() override { return carrierLost; }
  int PollFd() const override { return -1; }

  // Bytes the caller types. A step with `after` non-empty is held back until the output sent so
  // far contains that text (checked from where the previous step matched), so keys are sent only
  // once the caller has seen the prompt they answer.
  void Type(std::string bytes, std::string after = {});
  // Hang up once the input script is used up (instead of waiting for ever).
  bool hangUpWhenDone = true;

  std::string sent;          // everything sent to the caller
  std::function<void()> onSend;  // after each send: a test looks around while output goes on
  bool open = false;
  bool carrierLost = false;
  int openAnswer = 0x1954;
  int openedPort = -1, openedIrq = -1, openedFlow = -1;
  bool openedFossil = false;

 private:
  struct Step { std::string bytes, after; };
  void Release();
  std::deque<Step> steps_;
  std::string ready_;
  size_t matchedUpTo_ = 0;
};

class ScriptedScreen : public Screen {
 public:
  int ReadKey() override;
  bool KeyWaiting() const override { return !keys.empty(); }
  void EmptyKeyboard() override { keys.clear(); }
  void Beep() override { ++beeps; }
  bool HasTerminal() const override { return true; }
  bool ColourAdapter() const override { return colour; }
  bool Lost() const override { return lost; }

  std::deque<int> keys;
  int beeps = 0;
  bool colour = true;
  bool lost = false;  // the terminal hung up
};

class ScriptedClock : public Clock {
 public:
  long SecondsAfterMidnight() override;
  long MonotonicSeconds() override;
  long Ticks() override { return ticks_; }
  std::string TimeText() override;
  std::string DateYYMMDD() override { return date; }
  std::string DateText() override { return dateText; }
  // Advances the clock by the ticks waited; `onWait` lets a test act at that moment.
  void WaitForInput(int fd1, int fd2, int ticks) override;

  // Sets the time of day (as the sysop or a daylight-saving change does): the monotonic clock
  // does not move.
  void SetTime(int hours, int minutes, int seconds);
  // Moves on; passing midnight wraps the ticks and moves both dates to the next day.
  void AdvanceTicks(long ticks);
  long waits = 0;  // WaitForInput calls so far
  std::string date = "261220";
  std::string dateText = "12-20-2026";
  std::function<void()> onWait;

 private:
  long ticks_ = kTicksPerDay / 2;  // noon
  long long elapsed_ = kTicksPerDay / 2;  // ticks the monotonic clock has moved on (from noon)
};

class ScriptedRunner : public ChildRunner {
 public:
  ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) override;
  std::vector<ChildRequest> requests;
  // Acts for the child (writes the file an extractor would); the default runs the real program.
  std::function<ChildResult(const ChildRequest&)> action;
};

// A scripted platform over real files. The drive table maps C: to `root` unless the test
// changes settings.drives; the current directory is `cwd` (default: root).
struct ScriptedPlatform {
  explicit ScriptedPlatform(const std::string& root, const std::string& cwd = {});
  Platform platform;
  ScriptedLine* line;
  ScriptedScreen* screen;
  ScriptedClock* clock;
  ScriptedRunner* runner;
  // Rebuilds platform.files after settings.drives or the current directory changed.
  void ResetFiles(const std::string& cwd);
};

}  // namespace kx
