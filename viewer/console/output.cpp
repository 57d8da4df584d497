// The message line: every line to the caller and the local window, the colours, the caller log and
// the host result file.
#include "viewer/console/output.h"

#include <algorithm>
#include <string_view>

#include "viewer/console/local_art.h"
#include "viewer/session.h"

namespace kx {
namespace {

// Caller text lives in rows 1 to 23 only; scrolling and clearing stop at this row, so the status
// rows below are left alone.
constexpr int kWindowRows = 23;
constexpr char kEsc = '\x1b';
const char kCrLf[] = "\r\n";

std::string Esc(const std::string& rest) { return std::string(1, kEsc) + rest; }

// Where a text of `length` characters written from (row, col) ends: the cell just behind it.
void CellBehind(int row, int col, size_t length, int& outRow, int& outCol) {
  // Counts cells from column 1: a text of 3 from column 79 on an 80-column row gives 81, so the
  // end is column 2 of the next row.
  long pos = static_cast<long>(col - 1) + static_cast<long>(length);
  outRow = row + static_cast<int>(pos / kScreenCols);
  outCol = static_cast<int>(pos % kScreenCols) + 1;
  if (outRow > kScreenRows) {
    outRow = kScreenRows;
    outCol = kScreenCols;
  }
}

// The remote part of a line: colour, text and the line end, straight into the line's output.
void SendRemoteLine(Session& s) {
  const ConsoleState& c = s.con;
  CallerLine& line = *s.plat.line;
  line.Send(c.ansiPrefix);
  line.Send(c.lineText);
  // 0 ends the line with CR LF, 2 stays on the line but restores the default colour, and 1 adds
  // nothing, so the next piece continues in place.
  if (c.lineEnd == 0) line.Send(std::string_view(kCrLf, 2));
  else if (c.lineEnd == 2) line.Send(c.ansiDefault);
}

// Appends the decimal digits of 0 <= n < 100.
char* PutDigits(char* p, int n) {
  if (n >= 10) *p++ = static_cast<char>('0' + n / 10);
  *p++ = static_cast<char>('0' + n % 10);
  return p;
}

// The caller's time, looked at before every line: past its end the session ends.
void CheckTimeLeft(Session& s) {
  UpdateClock(s);
  // Before StartSessionClock the end time is still 0, so without the running test the first line
  // of start-up would end the session.
  if (s.clk.running && s.clk.now > s.clk.sessionEnd && !s.utilityMode) {
    s.flag.flagArchiveLeftOff = true;
    EndSession(s);
  }
}

}  // namespace

// Converts between PC attribute colours and ANSI colour digits. The table is its own inverse (1
// gives 4, 4 gives 1), so BuildColour and DefaultColourNumber use it in opposite directions.
const int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t AttributeOf(int f, int b) {
  // Bit 16 of f is blink and moves to bit 7: f = 28 (red 4, bright 8, blink 16) on b = 1 gives 12
  // + 128 + 16 = 156.
  int attr = (f & 15) + ((f & 16) ? 128 : 0) + (b & 7) * 16;
  return static_cast<uint8_t>(attr);
}

// Sends what the caller has put into s.con. The colour is built first because ShowLocal needs
// localAttr and SendRemoteLine needs ansiPrefix; the interrupt and paging check comes last, when
// the line is out.
void SendLine(Session& s) {
  ConsoleState& c = s.con;
  CheckTimeLeft(s);
  if (s.caller.ansiGraphics) BuildColour(s);
  ShowLocal(s);
  if (c.bellFlag) {
    c.rawOut = "\a";
    SendRaw(s);
    if (s.caller.alarmOn != 0 && !s.caller.noBeep) s.plat.screen->Beep();
    c.bellFlag = 0;
  }
  if (!s.caller.localConsole) {
    CheckCarrier(s);
    SendRemoteLine(s);
  }
  c.lineEnd = 0;
  CheckInterrupt(s);
}

// Does the checks of SendLine once for many lines. The colour is only prepared in ansiPrefix, not
// sent, and the batch calls draw nothing in the local window.
void StartLineBatch(Session& s) {
  CheckTimeLeft(s);
  if (s.caller.ansiGraphics) BuildColour(s);
  if (!s.caller.localConsole) CheckCarrier(s);
}

void SendBatchBytes(Session& s, std::string_view bytes) {
  if (!s.caller.localConsole) s.plat.line->Send(bytes);
}

void SendBatchText(Session& s, std::string_view text) {
  if (!s.caller.localConsole) s.plat.line->SendText(text);
}

void SendBatchFileText(Session& s, int fd, int64_t offset, std::string_view text) {
  if (!s.caller.localConsole) s.plat.line->SendFileText(fd, offset, text);
}

// CheckInterrupt runs once here, so paging counts the whole batch as at most one line.
void EndLineBatch(Session& s) {
  s.con.lineEnd = 0;
  CheckInterrupt(s);
}

// A piece skips the time check, the bell and CheckInterrupt: it is not counted as a line, and a
// pending bellFlag waits for the next SendLine.
void SendPiece(Session& s) {
  ConsoleState& c = s.con;
  c.lineEnd = 1;
  if (s.caller.ansiGraphics) BuildColour(s);
  ShowLocal(s);
  if (!s.caller.localConsole) {
    CheckCarrier(s);
    SendRemoteLine(s);
  }
  c.lineEnd = 0;
}

void SendArtLine(Session& s, LocalArt& local) {
  ConsoleState& c = s.con;
  CheckTimeLeft(s);
  const bool ends = c.lineEnd == 0;
  if (s.caller.displayOn != 0) {
    local.Show(s, c.lineText);
    if (ends) local.Show(s, std::string_view(kCrLf, 2));
  }
  if (!s.caller.localConsole) {
    CheckCarrier(s);
    s.plat.line->Send(c.lineText);
    if (ends) s.plat.line->Send(std::string_view(kCrLf, 2));
  }
  c.lineEnd = 0;
  const int counted = s.in.dontCountLine;
  if (!ends) s.in.dontCountLine = 1;
  CheckInterrupt(s);
  s.in.dontCountLine = counted;
}

void SendBlankLine(Session& s) {
  s.con.lineText.clear();
  SendLine(s);
}

// Unlike SendLine, this neither checks time, interrupts or paging nor resets lineEnd.
void EchoLine(Session& s) {
  if (s.caller.ansiGraphics) BuildColour(s);
  if (s.caller.localConsole) {
    ShowLocal(s);
    return;
  }
  CheckCarrier(s);
  SendRemoteLine(s);
  ShowLocal(s);
}

void EchoBlankLine(Session& s) {
  s.con.lineText.clear();
  EchoLine(s);
}

void ShowLocal(Session& s) {
  if (s.caller.displayOn == 0) return;
  ConsoleState& c = s.con;
  Screen& screen = *s.plat.screen;
  if (c.screenRow < 1 || c.screenRow > kWindowRows) c.screenRow = kWindowRows;
  // The window is 80 columns wide: a longer line (a listing line with a wide number) is cut at
  // its last column, never wrapped into the rows below it, the status rows among them.
  auto onRow = [&c](int col) {
    // From column 75 of 80, 6 characters fit; the lower bound of 0 keeps the cast from turning a
    // negative count into a huge one.
    return std::string_view(c.lineText).substr(0, static_cast<size_t>(std::max(0, kScreenCols - col + 1)));
  };
  // A screen nobody sees keeps only where the window's next line and the cursor are.
  const bool painted = screen.Painted();
  if (c.lineEnd == 0) {
    if (c.screenRow == kWindowRows) {
      if (painted) screen.PutLineAndScroll(kWindowRows, onRow(1), c.localAttr);
    } else {
      if (painted) screen.Put(c.screenRow, 1, onRow(1), c.localAttr);
      ++c.screenRow;
    }
    screen.SetCursor(c.screenRow, 1, false);
  } else {
    // A piece starts at the cursor's column but on screenRow, so the cursor must still be where
    // the previous piece left it.
    int col = screen.cursorCol();
    const std::string_view text = onRow(col);
    if (painted) screen.Put(c.screenRow, col, text, c.localAttr);
    int row = 0, behind = 0;
    CellBehind(c.screenRow, col, text.size(), row, behind);
    screen.SetCursor(row, behind, true);
  }
  if (painted) screen.PresentSoon();
}

void SendRaw(Session& s) {
  if (s.caller.localConsole) return;
  CheckCarrier(s);
  s.plat.line->Send(s.con.rawOut);
}

void BuildColour(Session& s) {
  ConsoleState& c = s.con;
  int fg = c.fgColour & 7, bg = c.bgColour & 7;
  int f = fg + (c.brightFlag == 1 ? 8 : 0) + (c.blinkFlag == 1 ? 16 : 0);
  c.localAttr = AttributeOf(f, bg);
  if (!s.caller.localConsole) {
    // ESC [ bright ; 3 fg ; 4 bg [; 5] m, built in place: this runs for every line.
    char text[16];
    // Bright red on black becomes ESC[1;31;40m. The longest form, with blink, takes 12 characters
    // and fits the 16.
    char* p = text;
    *p++ = kEsc;
    *p++ = '[';
    p = PutDigits(p, c.brightFlag == 1 ? 1 : 0);
    *p++ = ';';
    p = PutDigits(p, 30 + kAnsiOrder[fg]);
    *p++ = ';';
    p = PutDigits(p, 40 + kAnsiOrder[bg]);
    if (c.blinkFlag == 1) {
      *p++ = ';';
      *p++ = '5';
    }
    *p++ = 'm';
    c.ansiPrefix.assign(text, static_cast<size_t>(p - text));
  } else {
    c.ansiPrefix.clear();
  }
  // Recorded before the request fields are reset below. Colour, bright and blink hold for one line
  // only; a line that sets none comes out in 7 on 0.
  c.lastColour.fg = fg;
  c.lastColour.bg = bg;
  c.lastColour.bright = c.brightFlag == 1 ? 1 : 0;
  c.blinkFlag = 0;
  c.brightFlag = 0;
  c.fgColour = 7;
  c.bgColour = 0;
}

void ClearScreen(Session& s) {
  s.con.rawOut = s.caller.ansiTerminal ? Esc("[2J") : std::string("\f");
  SendRaw(s);
  if (s.caller.displayOn != 0) {
    s.plat.screen->Clear(1, kWindowRows, 7);
    s.plat.screen->SetCursor(1, 1, s.plat.screen->cursorVisible());
    s.plat.screen->Present();
  }
  s.con.screenRow = 1;
}

void EraseLine(Session& s) {
  // Without ANSI the line is overwritten with 78 blanks, short of the last column so that an
  // 80-column terminal does not wrap.
  s.con.rawOut = s.caller.ansiTerminal ? "\r" + Esc("[K") : "\r" + std::string(78, ' ') + "\r";
  SendRaw(s);
  if (s.caller.displayOn != 0) {
    s.plat.screen->SetCursor(s.con.screenRow, 1, true);
    s.plat.screen->ClearCols(s.con.screenRow, 1, 78, 7);
    s.plat.screen->Present();
  }
  s.con.lineEnd = 0;
}

void ShowInputBox(Session& s) {
  if (!s.caller.ansiTerminal) return;
  ConsoleState& c = s.con;
  const std::string box = "(" + std::string(12, ' ') + ")";
  if (s.caller.displayOn != 0) {
    int col = s.plat.screen->cursorCol();
    c.lineText = box;
    c.lineEnd = 1;
    if (s.caller.ansiGraphics) c.localAttr = 14;
    ShowLocal(s);
    s.plat.screen->SetCursor(c.screenRow, col + 1, true);
  }
  if (s.caller.ansiGraphics) {
    c.rawOut = Esc("[1;33m");
    SendRaw(s);
  }
  // The box is 14 characters wide, so going back 13 lands on its first blank, the same cell as col
  // + 1 in the local window.
  c.rawOut = box + Esc("[13D") + (s.caller.ansiGraphics ? c.ansiDefault : std::string());
  SendRaw(s);
}

void ShowCharBox(Session& s, char defaultChar) {
  if (!s.caller.ansiTerminal) return;
  ConsoleState& c = s.con;
  c.lineText = "(";
  c.lineEnd = 1;
  c.fgColour = 6;
  c.brightFlag = 1;
  SendLine(s);
  c.lineText = std::string(1, defaultChar);
  c.lineEnd = 1;
  // BuildColour used up the colour fields with the bracket, so each of the three parts must set
  // its own.
  c.fgColour = DefaultColourNumber(s);
  c.brightFlag = s.host.defaultBright == 1 ? 1 : 0;
  SendLine(s);
  c.lineText = ")";
  c.lineEnd = 2;
  c.fgColour = 6;
  c.brightFlag = 1;
  SendLine(s);
  if (s.caller.displayOn != 0) {
    Screen& screen = *s.plat.screen;
    // With the box at column 10 the cursor stands at 13 afterwards; two back is 11, the default
    // character.
    screen.SetCursor(screen.cursorRow(), screen.cursorCol() > 2 ? screen.cursorCol() - 2 : 1, true);
    screen.Present();
  }
  c.rawOut = Esc("[2D");
  SendRaw(s);
}

std::string CallerLogLine(const std::string& message) {
  std::string line = std::string(6, ' ') + message;
  // Pads or cuts to 62 characters, so at most 56 of the message are kept behind the indent.
  line.resize(62, ' ');
  return line;
}

namespace {

// One line (CR LF included) into the caller log, and to the printer when it is on.
bool AppendCallerLog(Session& s, const std::string& line) {
  if (s.utilityMode) return false;
  bool logged = false;
  if (!s.caller.noCallerLog) {
    // One append per line under a write lock: other nodes and the host share this file.
    if (s.host.callerLogPath.empty() || !s.plat.files->AppendShared(s.host.callerLogPath, line)) {
      s.con.callerLogFailed = true;
      return false;
    }
    s.con.callerLogOpen = true;
    logged = true;
  }
  if (s.caller.printerOn != 0 && !s.plat.settings.printerDevice.empty()) {
    s.plat.files->AppendShared(s.plat.settings.printerDevice, line);
  }
  return logged;
}

}  // namespace

bool LogCaller(Session& s) { return AppendCallerLog(s, CallerLogLine(s.con.lineText) + kCrLf); }

void LogForSysop(Session& s, const std::string& text, const std::string& callerLogText) {
  s.con.lineText = callerLogText.empty() ? text : callerLogText;
  // A path and its reason may be longer than the log's column: the line is then whole, not cut.
  const std::string shown = CallerLogLine(s.con.lineText);
  const bool fits = s.con.lineText.size() <= shown.size() - 6;
  bool logged = AppendCallerLog(s, (fits ? shown : std::string(6, ' ') + s.con.lineText) + kCrLf);
  const std::string errorLog = ExpandNodeMacro(s, s.plat.settings.errorLog);
  if (!errorLog.empty()) {
    Clock& clock = *s.plat.clock;
    const std::string node = s.caller.nodeText.empty() ? std::string() : " node " + s.caller.nodeText;
    const std::string line = clock.DateText() + " " + clock.TimeText() + node + ": " + text + "\n";
    if (s.plat.files->AppendShared(errorLog, line)) logged = true;
  }
  if (!logged && s.plat.systemLog) {
    s.plat.systemLog(s.caller.nodeText.empty() ? text : "node " + s.caller.nodeText + ": " + text);
  }
}

void LogCallerInFull(Session& s) {
  constexpr size_t kWidth = 56;  // what a caller-log line holds behind its 6 blanks
  const std::string text = s.con.lineText;
  size_t at = 0;
  do {
    size_t take = std::min(kWidth, text.size() - at);
    if (at + take < text.size()) {
      const size_t blank = text.rfind(' ', at + take);
      if (blank != std::string::npos && blank > at) take = blank - at;
    }
    s.con.lineText = text.substr(at, take);
    LogCaller(s);
    at += take;
    while (at < text.size() && text[at] == ' ') ++at;
  } while (at < text.size());
  s.con.lineText = text;
}

void AppendResult(Session& s) {
  ConsoleState& c = s.con;
  // The failure mark applies to one result only; lineText keeps the colour code added here.
  c.lineText = (c.viewFailed ? "@X0C" : "@X0A") + c.lineText;
  c.viewFailed = false;
  s.plat.files->AppendOwn(s.nodeDirectory + s.plat.settings.resultName, kCrLf + c.lineText);
}

int DefaultColourNumber(const Session& s) {
  int digit = s.host.defaultColour - 30;
  // 33 gives digit 3 and so colour 6; a value outside 30 to 37 falls back to 7.
  return digit >= 0 && digit <= 7 ? kAnsiOrder[digit] : 7;
}

void SetUpColours(Session& s) {
  ConsoleState& c = s.con;
  int f = DefaultColourNumber(s) + (s.host.defaultBright == 1 ? 8 : 0);
  c.defaultAttr = AttributeOf(f, 0);
  if (s.caller.ansiGraphics) {
    c.ansiDefault = Esc("[" + std::to_string(s.host.defaultColour) + ";" +
                        std::to_string(s.host.defaultBright) + "m");
    c.ansiReset = Esc("[0m");
  } else {
    c.ansiDefault.clear();
    c.ansiReset.clear();
    // Without graphics BuildColour is not called, so the local attribute has to be set here.
    c.localAttr = c.defaultAttr;
  }
}

// lineEnd, background and blink are not touched, so values set beforehand still apply to this
// text.
void Say(Session& s, const std::string& text, int fg, int bright, int bell) {
  s.con.lineText = text;
  s.con.fgColour = fg;
  s.con.brightFlag = bright;
  s.con.bellFlag = bell;
  SendLine(s);
}

void SayError(Session& s, const std::string& text) {
  // The blank line must go first: it clears lineText and uses up the colour fields.
  SendBlankLine(s);
  Say(s, text, 4, 1, 1);
}

}  // namespace kx
