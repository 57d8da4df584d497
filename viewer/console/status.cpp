// The sysop's status rows 24 and 25 and the sysop keys handled while an answer is awaited.
#include "viewer/console/status.h"

#include "viewer/session.h"

namespace kx {
namespace {

// Paints the two rows under the output window from the caller's data and applies the sysop's
// toggle keys to that same data. DrawStatusLine repaints both rows and, outside utility mode, ends
// in UpdateStatusClock, which rewrites just the memory and time cells and notes the minutes shown.
// StatusLineTick compares the current minutes with that note to decide when the clock needs
// repainting.
constexpr long kHelpSeconds = 15;

// Cuts as well as pads, so a long caller name cannot spill into the next field.
std::string Padded(const std::string& text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

// Longer text comes back whole, not cut as Padded would.
std::string RightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A piece of a status row: continues on the next row past column 80, never beyond row 25.
void PutPiece(Session& s, int row, int col, const std::string& text, uint8_t attr) {
  // Cells left from here to the end of row 25: 160 from row 24 column 1, but 28 from row 25 column
  // 53.
  long room = static_cast<long>(kScreenRows - row) * kScreenCols + (kScreenCols - col + 1);
  if (room <= 0) return;
  s.plat.screen->Put(row, col, static_cast<long>(text.size()) > room ? text.substr(0, room) : text,
                     attr);
}

std::string TogglesText(const Session& s) {
  const CallerInfo& c = s.caller;
  std::string letters;
  if (c.printerOn != 0) letters += 'P';
  if (c.alarmOn != 0) letters += 'A';
  if (c.pageBellOn != 0) letters += 'B';
  if (s.host.useFossil) letters += 'M';
  // Five blanks are as wide as one letter in its brackets, "  (P)", so they wipe it when the last
  // toggle goes off.
  return letters.empty() ? std::string(5, ' ') : "  (" + letters + ")";
}

}  // namespace

void DetectDisplayAdapter(Session& s) {
  bool colour = s.plat.screen->ColourAdapter();
  s.status.statusAttr = colour ? 78 : 7;
  // UtilityDefaults clears ansiGraphics, so this must run after ReadHostData for the setting to
  // last.
  if (s.utilityMode && colour) s.caller.ansiGraphics = true;
}

void DrawStatusLine(Session& s) {
  const CallerInfo& c = s.caller;
  const uint8_t plain = kStatusPlainAttr;
  if (s.utilityMode) {
    PutPiece(s, 24, 1, std::string(kStatusBanner) + "   ", plain);
    s.plat.screen->Present();
    return;
  }
  if (c.displayOn == 0) return;

  int width = c.nodeFieldWidth;
  if (c.nodeNumber > 0) PutPiece(s, 24, 1, Padded(c.nodeText, width), s.status.statusAttr);
  else PutPiece(s, 24, 1, std::string(width, ' '), plain);
  PutPiece(s, 24, width + 1, Padded(c.callerName, 26), plain);
  // Fills the row exactly: with width 2 it starts at column 29 and takes 52 cells, ending at
  // column 80.
  PutPiece(s, 24, width + 27, Padded(std::string(kStatusBanner), kScreenCols - (width + 26)), plain);

  if (s.status.helpShown == 0) {
    PutPiece(s, 25, 1, c.graphicsLetter + " " + c.lastOnText, plain);
    std::string security = c.security > 0 ? std::to_string(c.security) : "N/A";
    // A drop file or an unreadable users file leaves timesOn at 0, shown as N/A. Outside door mode
    // one is added, so 41 shows as 42.
    std::string calls = c.timesOn == 0 ? "N/A" : std::to_string(c.timesOn + (s.doorMode ? 0 : 1));
    PutPiece(s, 25, 13,
             "  Sec(" + std::to_string(c.confNumber) + ")=" + security + "  " + "Times On=" + calls +
                 TogglesText(s) + std::string(20, ' '),
             plain);
  } else {
    PutPiece(s, 25, 1, "Toggles: F3=Printer  F7=Alarm  F9=Screen " + TogglesText(s), plain);
  }
  // Drawn after the left part, whose trailing blanks can run past column 53 and would wipe this
  // text.
  PutPiece(s, 25, 53, "ALT-H=Help" + std::string(19, ' '), plain);
  UpdateStatusClock(s);
}

void UpdateStatusClock(Session& s) {
  // shownMinutes stays as it was here, so a changed minute is still pending when the display
  // returns.
  if (s.utilityMode || s.caller.displayOn == 0) return;
  std::string memory = RightAligned(std::to_string(s.plat.MemoryFree() / 1000), 3) + "K";
  PutPiece(s, 25, 66, memory, s.status.statusAttr);
  std::string time = s.plat.clock->TimeText().substr(0, 5);
  PutPiece(s, 25, 70, RightAligned(s.clk.minutesText, 4) + " " + time + " ", kStatusPlainAttr);
  s.status.shownMinutes = s.clk.minutesText;
  s.plat.screen->Present();
}

bool HandleSysopKey(Session& s, int key) {
  CallerInfo& c = s.caller;
  StatusState& st = s.status;
  Screen& screen = *s.plat.screen;
  if (c.displayOn == 0) {  // any key brings the display back, and is not taken as input
    int row = s.con.screenRow >= 1 && s.con.screenRow <= 23 ? s.con.screenRow : 23;
    screen.Put(row, 1, "[ DISPLAY IS NOW ON ]", kStatusPlainAttr);
    // Must come before DrawStatusLine, which draws nothing while displayOn is 0.
    c.displayOn = -1;
    screen.SetCursor(row, 22, true);
    DrawStatusLine(s);
    return true;
  }
  switch (key) {
    case kKeyF3:
      c.printerOn = c.printerOn != 0 ? 0 : -1;
      st.helpShown = 0;
      DrawStatusLine(s);
      return true;
    case kKeyF7:
      c.alarmOn = c.alarmOn != 0 ? 0 : -1;
      st.helpShown = 0;
      DrawStatusLine(s);
      return true;
    case kKeyF9:
      // False hands the key back to the caller as not consumed.
      if (s.utilityMode || c.displayOn != -1) return false;
      c.displayOn = 0;
      screen.Clear(1, kScreenRows, 7);
      screen.SetCursor(s.con.screenRow, 1, false);
      screen.Present();
      st.helpShown = 0;
      return true;
    case kKeyAltH:
      if (st.helpShown == 0) {
        st.helpShown = 1;
        st.helpUntil = s.clk.now + kHelpSeconds;
      } else {
        st.helpShown = 0;
      }
      DrawStatusLine(s);
      return true;
    default:
      return false;
  }
}

void StatusLineTick(Session& s) {
  // Help opened at second 100 is still up at 115 and closes on the first tick after that.
  if (s.status.helpShown == 1 && s.clk.now > s.status.helpUntil) {
    s.status.helpShown = 0;
    DrawStatusLine(s);
  }
  // A redraw just above has already updated shownMinutes, so the clock is not painted twice.
  if (s.clk.minutesText != s.status.shownMinutes) UpdateStatusClock(s);
}

}  // namespace kx
