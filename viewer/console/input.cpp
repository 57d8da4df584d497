// The one input routine, the caller's output interrupt keys, the carrier, the session clock and
// the tick delay.
#include "viewer/console/input.h"

#include "common/text.h"
#include "viewer/session.h"

namespace kx {
namespace {

constexpr int kCtrlK = 11;
constexpr int kCtrlS = 19;
constexpr int kCtrlX = 24;
constexpr int kDel = 127;
constexpr long kPauseTicks = 120L * kTicksPerSecondTimes10 / 10;  // the Ctrl-S pause limit
constexpr int kSecondByteTicks = 2;  // wait for the byte behind a NUL (an extended key)
constexpr int kDroppedByte = -1000;  // a byte was read but is no key: look again at once

char UpperChar(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

void Wait(Session& s) {
  s.plat.screen->Present();
  int lineFd = s.caller.localConsole ? -1 : s.plat.line->PollFd();
  s.plat.clock->WaitForInput(lineFd, s.plat.screen->PollFd(), 1);
}

// The local part of a backspace: a blank one column left of the cursor, the cursor there.
void LocalBackspace(Session& s) {
  if (s.caller.displayOn != -1) return;
  Screen& screen = *s.plat.screen;
  int col = screen.cursorCol() > 1 ? screen.cursorCol() - 1 : 1;
  screen.PutCell(screen.cursorRow(), col, ' ', s.con.localAttr);
  screen.SetCursor(screen.cursorRow(), col, true);
}

void RemoteBackspace(Session& s) {
  s.con.rawOut = "\b \b";
  SendRaw(s);
}

// A typed character echoed as a prompt piece: behind the cursor, the cursor after it.
void LocalEcho(Session& s, char ch) {
  if (s.caller.displayOn == 0) return;
  Screen& screen = *s.plat.screen;
  if (s.caller.ansiGraphics) s.con.localAttr = s.con.defaultAttr;
  int row = screen.cursorRow(), col = screen.cursorCol();
  screen.PutCell(row, col, static_cast<uint8_t>(ch), s.con.localAttr);
  if (col < kScreenCols) screen.SetCursor(row, col + 1, true);
  else screen.SetCursor(row < kScreenRows ? row + 1 : row, row < kScreenRows ? 1 : col, true);
}

// The letter a cursor key stands for, or 0.
char CursorKeyLetter(int key) {
  switch (key) {
    case kKeyPgUp: return 'P';
    case kKeyPgDn: return 'Y';
    case kKeyHome: return 'T';
    case kKeyLeft: return '<';
    case kKeyRight: return '>';
    default: return 0;
  }
}

// The next key from the caller's line, kKeyNone, or kDroppedByte. A NUL and the byte behind it
// are an extended key: the byte behind the NUL is always taken with it, and the pair is a key
// only when the cursor keys give answers (otherwise a PgDn would type its scan code's letter).
int ReadRemoteKey(Session& s) {
  if (s.caller.localConsole) return kKeyNone;
  CheckCarrier(s);
  CallerLine& line = *s.plat.line;
  if (!line.ByteWaiting()) return kKeyNone;
  int b = line.ReadByte();
  if (b < 0) return kKeyNone;
  if (b != 0) return b;
  for (int i = 0; i <= kSecondByteTicks; ++i) {
    if (line.ByteWaiting()) {
      int second = line.ReadByte();
      return second > 0 && s.in.cursorKeys != 0 ? -second : kDroppedByte;
    }
    if (i < kSecondByteTicks) s.plat.clock->WaitForInput(line.PollFd(), -1, 1);
  }
  return kDroppedByte;
}

}  // namespace

void ReadLine(Session& s) {
  InputState& in = s.in;
  ClockState& clk = s.clk;
  if (!s.caller.localConsole) s.plat.line->Flush();  // type-ahead is dropped
  if (in.prefilled == 0) in.inputText.clear();
  in.lineCount = 0;
  UpdateClock(s);
  clk.idleDeadline = clk.now + 60L * s.cfg.idleMinutes;

  for (;;) {
    CheckCarrier(s);
    UpdateClock(s);
    if (clk.running && clk.now > clk.sessionEnd && !s.utilityMode) {
      s.flag.flagArchiveLeftOff = true;
      EndSession(s);
    }
    if (clk.minutesText != s.status.shownMinutes) UpdateStatusClock(s);
    if (clk.now > clk.idleDeadline && !s.utilityMode) {
      in.idleEnded = true;
      SendBlankLine(s);
      s.endView(s);
    }
    if (s.utilityMode && !s.plat.screen->HasTerminal()) {
      // A utility run without a local keyboard has nobody to answer and no time limit: it ends
      // the way an inactive caller's session does instead of waiting for ever.
      SendBlankLine(s);
      s.endView(s);
    }
    StatusLineTick(s);

    int key = s.plat.screen->ReadKey();
    if (key != kKeyNone && HandleSysopKey(s, key)) continue;
    if (key == kKeyNone) key = ReadRemoteKey(s);
    if (key == kKeyNone) {
      Wait(s);
      continue;
    }
    if (key == kDroppedByte) continue;

    if (in.cursorKeys != 0) {
      char letter = CursorKeyLetter(key);
      if (letter != 0) {
        if (in.allowedKeys.find(letter) == std::string::npos) continue;
        in.inputText = std::string(1, letter);
        key = kKeyEnter;
      }
    }
    if (key == kKeyEnter) {
      if (in.eraseAfterEnter == 1) {
        EraseLine(s);
      } else {
        s.con.lineEnd = 0;
        SendBlankLine(s);
      }
      break;
    }
    if (key == kKeyBackspace || key == kDel) {  // terminals send either for the backspace key
      if (in.inputText.empty()) continue;
      in.inputText.pop_back();
      LocalBackspace(s);
      RemoteBackspace(s);
      in.prefilled = 0;
      continue;
    }
    if (key < 32) continue;  // other control keys and unmapped extended keys

    char ch = static_cast<char>(key);
    if (in.prefilled == 1) {
      for (size_t i = 0; i < in.inputText.size(); ++i) {
        LocalBackspace(s);
        RemoteBackspace(s);
      }
      in.inputText.clear();
      in.prefilled = 0;
    }
    if (in.inputText.size() >= static_cast<size_t>(in.inputMaxLen > 0 ? in.inputMaxLen : 0)) continue;
    if (!in.allowedKeys.empty() && in.inputText.empty() &&
        in.allowedKeys.find(UpperChar(ch)) == std::string::npos) {
      continue;
    }
    char echo = in.passwordEcho == 1 ? '.' : ch;
    LocalEcho(s, echo);
    s.con.rawOut = std::string(1, echo);
    SendRaw(s);
    in.inputText += ch;
  }
  in.inputText = UpperAscii(in.inputText);
  s.con.lineEnd = 0;
  in.inputMaxLen = 16;
}

void CheckInterrupt(Session& s) {
  InputState& in = s.in;
  if (in.interruptible == 1) {
    int key = s.plat.screen->ReadKey();
    if (!s.caller.localConsole) {
      CheckCarrier(s);
      if (s.plat.line->ByteWaiting()) {
        int b = s.plat.line->ReadByte();
        if (b >= 0) key = b;
      }
    }
    if (key == kCtrlK || key == kCtrlX) {
      in.interruptible = 0;
      in.abortFlag = 1;
      return;
    }
    if (key == kCtrlS) {
      long start = s.plat.clock->Ticks();
      for (;;) {
        if (s.plat.screen->ReadKey() != kKeyNone) break;
        if (!s.caller.localConsole) {
          CheckCarrier(s);
          if (s.plat.line->ByteWaiting()) {
            s.plat.line->ReadByte();
            break;
          }
        }
        if (TicksSince(s, start) >= kPauseTicks) break;
        Wait(s);
      }
    }
  }
  if (in.pagingActive == 1) {
    if (!in.dontCountLine) ++in.lineCount;
    s.pageFull(s);
  }
}

void CheckCarrier(Session& s) {
  if (s.caller.localConsole && !HangUpSignalled()) return;
  if (HangUpSignalled() || s.plat.line->CarrierLost()) {
    s.in.interruptible = 0;
    EndSession(s);
  }
}

void UpdateClock(Session& s) {
  s.clk.now = s.plat.clock->MonotonicSeconds();
  long minutes = (s.clk.sessionEnd - s.clk.now) / 60 + 1;
  // Made again only when it changes: output sets the clock with every line.
  if (minutes != s.clk.minutesValue || s.clk.minutesText.empty()) {
    s.clk.minutesValue = minutes;
    s.clk.minutesText = std::to_string(minutes);
  }
}

long TicksSince(Session& s, long start) {
  long now = s.plat.clock->Ticks();
  return now >= start ? now - start : now + kTicksPerDay - start;
}

void Delay(Session& s, long ticks) {
  if (ticks < 1) return;
  s.plat.screen->Present();
  Clock& clock = *s.plat.clock;
  // Each wait lasts at most one tick, so counting them bounds the delay even when the time of day
  // is set back while we wait.
  long waits = ticks + 18;
  long target = clock.Ticks() + ticks;
  if (target > kTicksPerDay - 1) {
    while (clock.Ticks() > ticks && waits-- > 0) clock.WaitForInput(-1, -1, 1);  // until the wrap
    target -= kTicksPerDay;
  }
  while (clock.Ticks() < target && waits-- > 0) clock.WaitForInput(-1, -1, 1);
}

void WaitForCallerToRead(Session& s) {
  if (s.caller.localConsole || s.utilityMode) return;
  CallerLine& line = *s.plat.line;
  s.con.lineText = "(Press a key to go back to the board)";
  s.con.fgColour = 7;
  s.con.lineEnd = 1;
  EchoLine(s);
  line.SendPending();
  Clock& clock = *s.plat.clock;
  const long start = clock.Ticks();
  const long limit = kReadLastWordsSeconds * kTicksPerSecondTimes10 / 10;
  // What the caller's terminal still sends from a transfer it ended arrives at once: not a key.
  const long settle = kTicksPerSecondTimes10 / 20;
  bool flushed = false;
  for (long waits = 0; waits <= limit + 18; ++waits) {
    if (HangUpSignalled() || line.CarrierLost()) return;
    const long passed = TicksSince(s, start);
    if (passed >= limit) return;
    if (passed >= settle && !flushed) {
      line.Flush();
      flushed = true;
    }
    if (flushed && line.ByteWaiting()) {
      line.ReadByte();
      return;
    }
    clock.WaitForInput(line.PollFd(), -1, 1);
  }
}

void StartSessionClock(Session& s) {
  s.clk.now = s.plat.clock->MonotonicSeconds();
  s.clk.sessionStart = s.clk.now;
  s.clk.sessionEnd = s.clk.sessionStart + 60L * s.caller.minutesLeft;
  s.clk.running = true;
  UpdateClock(s);
  // A write that the caller or the local screen does not take waits no longer than the caller's
  // time, nor, when nothing at all is taken, than the inactivity limit.
  SendLimits limits;
  if (!s.utilityMode) {
    limits.timeUpAt = s.clk.sessionEnd + 1;  // the first second in which the time checks end it
    if (s.cfg.idleMinutes > 0) limits.stallSeconds = 60L * s.cfg.idleMinutes;
  }
  if (s.plat.line) s.plat.line->SetSendLimits(limits);
  if (s.plat.screen) s.plat.screen->SetWriteLimits(limits);
}

}  // namespace kx
