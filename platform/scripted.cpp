// The test platform: scripted caller, keyboard and clock over real files.
#include "platform/scripted.h"

#include <cstdio>
#include <ctime>

namespace kx {

// Keeps the arguments for the test to check and answers with openAnswer. The line counts as open
// only if that is 0x1954, so a test sets another value to play a failed open.
int ScriptedLine::Open(int portOrBase, int irq, int flowMode, bool fossil) {
  openedPort = portOrBase;
  openedIrq = irq;
  openedFlow = flowMode;
  openedFossil = fossil;
  open = openAnswer == 0x1954;
  return openAnswer;
}

void ScriptedLine::Type(std::string bytes, std::string after) {
  steps_.push_back(Step{std::move(bytes), std::move(after)});
  Release();
}

// Moves steps to ready_ in order and stops at the first whose text has not been sent, so a later
// step waits behind it even if its own text is already there.
void ScriptedLine::Release() {
  while (!steps_.empty()) {
    Step& step = steps_.front();
    if (!step.after.empty()) {
      // With "Name? Name? " sent, two steps waiting for "Name?" match at 0 and 6; searching from 0
      // again would let one prompt release both.
      size_t at = sent.find(step.after, matchedUpTo_);
      if (at == std::string::npos) return;
      matchedUpTo_ = at + step.after.size();
    }
    ready_ += step.bytes;
    steps_.pop_front();
  }
}

void ScriptedLine::Flush() {
  // Input whose prompt is already out is released first and so thrown away too; steps still
  // waiting for output survive the flush.
  Release();
  ready_.clear();
}

bool ScriptedLine::ByteWaiting() {
  Release();
  if (!ready_.empty()) return true;
  // The carrier drops on a poll that finds nothing, not on the read of the last byte, so the
  // caller of this class still gets all the scripted input.
  if (open && hangUpWhenDone && steps_.empty()) carrierLost = true;
  return false;
}

int ScriptedLine::ReadByte() {
  if (!ByteWaiting()) return -1;
  // Through unsigned char, byte 0xFF comes back as 255 and not as -1, which means no byte.
  int c = static_cast<unsigned char>(ready_.front());
  ready_.erase(0, 1);
  return c;
}

void ScriptedLine::Send(std::string_view bytes) {
  if (carrierLost) return;
  sent.append(bytes);
  Release();
  if (onSend) onSend();
}

int ScriptedScreen::ReadKey() {
  if (keys.empty()) return kKeyNone;
  int k = keys.front();
  keys.pop_front();
  return k;
}

long ScriptedClock::SecondsAfterMidnight() {
  return static_cast<long>(static_cast<long long>(ticks_) * 86400 / kTicksPerDay);
}

long ScriptedClock::MonotonicSeconds() {
  return static_cast<long>(elapsed_ * 86400 / kTicksPerDay);
}

std::string ScriptedClock::TimeText() {
  long s = SecondsAfterMidnight();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

void ScriptedClock::WaitForInput(int, int, int ticks) {
  // Time moves before onWait runs, so the callback sees the clock as it stands after the wait.
  ++waits;
  if (ticks > 0) AdvanceTicks(ticks);
  if (onWait) onWait();
}

void ScriptedClock::SetTime(int hours, int minutes, int seconds) {
  long long s = hours * 3600LL + minutes * 60LL + seconds;
  // The first tick of that second, so that SecondsAfterMidnight gives the time back.
  ticks_ = static_cast<long>((s * kTicksPerDay + 86399) / 86400) % kTicksPerDay;
}

// A negative count turns back the time of day only: the monotonic clock and both dates stay as
// they are.
void ScriptedClock::AdvanceTicks(long ticks) {
  if (ticks > 0) elapsed_ += ticks;
  long long t = static_cast<long long>(ticks_) + ticks;
  while (t >= kTicksPerDay) {
    t -= kTicksPerDay;
    // The next day, in both spellings of the date.
    struct tm tm {};
    int yy = 0, mm = 0, dd = 0;
    if (std::sscanf(date.c_str(), "%2d%2d%2d", &yy, &mm, &dd) == 3) {
      // Years 80 to 99 are 19xx, 00 to 79 are 20xx.
      tm.tm_year = (yy < 80 ? 2000 + yy : 1900 + yy) - 1900;
      tm.tm_mon = mm - 1;
      // mktime carries the overflow: "261231" gives day 32 of December, which becomes "270101" and
      // "01-01-2027". Noon keeps a daylight-saving shift from changing the day.
      tm.tm_mday = dd + 1;
      tm.tm_hour = 12;
      tm.tm_isdst = -1;
      mktime(&tm);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
      date = buf;
      std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
      dateText = buf;
    }
  }
  while (t < 0) t += kTicksPerDay;
  ticks_ = static_cast<long>(t);
}

ChildResult ScriptedRunner::Run(const ChildRequest& request, const std::function<bool()>& stillWanted) {
  requests.push_back(request);
  if (action) return action(request);
  SystemChildRunner real;
  return real.Run(request, stillWanted);
}

ScriptedPlatform::ScriptedPlatform(const std::string& root, const std::string& cwd) {
  platform.settings.drives['C'] = root;
  platform.programDirectory = root.empty() || root.back() == '/' ? root : root + "/";
  auto l = std::make_unique<ScriptedLine>();
  auto s = std::make_unique<ScriptedScreen>();
  auto c = std::make_unique<ScriptedClock>();
  auto r = std::make_unique<ScriptedRunner>();
  // The plain pointers are taken before the moves below empty l, s, c and r; platform owns the
  // objects.
  line = l.get();
  screen = s.get();
  clock = c.get();
  runner = r.get();
  platform.line = std::move(l);
  platform.screen = std::move(s);
  platform.clock = std::move(c);
  platform.runner = std::move(r);
  ResetFiles(cwd.empty() ? root : cwd);
}

void ScriptedPlatform::ResetFiles(const std::string& cwd) {
  platform.files = std::make_unique<Files>(platform.settings.drives, cwd);
}

}  // namespace kx
