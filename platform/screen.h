// The local screen: an 80 x 25 buffer of (CP437 byte, attribute) cells that every direct screen
// write goes to, and the local keyboard. A terminal, when there is one, shows the buffer through
// ncursesw. The screen made when no terminal shows it (MakeScreen) is not painted at all: its
// writes leave the cells blank and only the cursor is kept, so fast output costs nothing for a
// screen nobody sees; there is no local keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/line.h"
#include "platform/sysini.h"

namespace kx {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
};

// BIOS key codes: the character code, or the negative scan code for keys without one.
enum Key : int {
  kKeyNone = 0,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyBackspace = 8,
  kKeyAltH = -35,
  kKeyF3 = -61,
  kKeyF7 = -65,
  kKeyF9 = -67,
  kKeyHome = -71,
  kKeyUp = -72,
  kKeyPgUp = -73,
  kKeyLeft = -75,
  kKeyRight = -77,
  kKeyEnd = -79,
  kKeyDown = -80,
  kKeyPgDn = -81,
};

class Screen {
 public:
  // painted: the cells take what is written (false: writes are dropped, the cursor is kept).
  explicit Screen(bool painted = true) : painted_(painted) {}
  virtual ~Screen() = default;

  // Whether writes reach the cells. Callers that prepare text only to put it on the screen
  // can skip that work when they do not.
  bool Painted() const { return painted_; }

  // Cell buffer, rows and columns 1-based as the programs count them.
  void Put(int row, int col, std::string_view text, uint8_t attr);  // wraps to the next row
  void PutCell(int row, int col, uint8_t ch, uint8_t attr);
  Cell At(int row, int col) const;
  std::string RowText(int row) const;                    // the 80 characters of a row
  void Clear(int fromRow, int toRow, uint8_t attr = 7);  // rows inclusive
  void ClearCols(int row, int fromCol, int toCol, uint8_t attr = 7);
  void ScrollUp(int fromRow, int toRow, uint8_t attr = 7);
  // A full line of output on the window's bottom row: `text` written from column 1 of `row`,
  // then rows 1 to `row` scrolled up by one with blanks in attribute 7. Lines that fit on a row
  // are kept aside and put into the cells only when those are next read or written, so that
  // fast output costs a copy of each line and moves the cells once a screenful.
  void PutLineAndScroll(int row, std::string_view text, uint8_t attr);
  void SetCursor(int row, int col, bool visible);
  int cursorRow() const { return cursorRow_; }
  int cursorCol() const { return cursorCol_; }
  bool cursorVisible() const { return cursorVisible_; }

  // Shows the buffer (a no-op without a terminal). Called by the input wait and after output.
  virtual void Present() {}
  // Shows the buffer unless it was drawn a moment ago; what is left is drawn by the next
  // Present(). Fast output (a listing, a non-stop display) is then drawn a few times a second
  // instead of once a line.
  virtual void PresentSoon() { Present(); }
  // A waiting local key, or kKeyNone.
  virtual int ReadKey() { return kKeyNone; }
  // A key taken in and not read yet. Keys still on their way from the terminal are met only by
  // the next ReadKey.
  virtual bool KeyWaiting() const { return false; }
  virtual void EmptyKeyboard() {}
  // The descriptor poll() waits on for local keys, -1 when there is none.
  virtual int PollFd() const { return -1; }
  virtual void Beep() {}
  virtual bool HasTerminal() const { return false; }
  // The terminal hung up (its window closed, the ssh session dropped): nothing can be shown or
  // typed any more.
  virtual bool Lost() const { return false; }
  virtual bool ColourAdapter() const { return false; }
  // Gives the terminal back (an interactive child such as the sysop's shell) and takes it again,
  // drawing the whole buffer afresh.
  virtual void Suspend() {}
  virtual void Resume() {}
  // The program has ended: once the terminal is given back, what the buffer last held stays
  // there as text (rows up to the last one that is not blank), as a DOS screen stays after its
  // program, so that a closing message can still be read.
  virtual void LeaveShownAtExit() {}
  // How long a drawing waits for a terminal that takes nothing (a frozen window, an ssh session
  // gone without a word): one that takes nothing for the stall limit counts as hung up.
  virtual void SetWriteLimits(const SendLimits&) {}

 protected:
  // Brings the cells up to date with the lines kept aside; every use of cells_ comes after it.
  void Settle() const;

  mutable std::array<std::array<Cell, kScreenCols>, kScreenRows> cells_{};
  int cursorRow_ = 1, cursorCol_ = 1;
  bool cursorVisible_ = true;
  bool painted_ = true;

 private:
  // Lines of PutLineAndScroll not yet in the cells: a ring of the last (row - 1), the ones
  // that can still be seen.
  struct KeptLine {
    std::string text;
    uint8_t attr = 7;
  };
  mutable std::array<KeptLine, kScreenRows> kept_{};
  mutable int keptRow_ = 0;     // the bottom row they scroll, 0 = none kept
  mutable long keptCount_ = 0;  // lines kept since the cells were up to date
};

// The screen that KXSYS.INI [local] asks for. stdoutCarriesCaller: standard output is the
// caller's line (a stdio door), so the local screen never writes there.
std::unique_ptr<Screen> MakeScreen(const SysSettings& settings, bool stdoutCarriesCaller);

// CP437 byte as a Unicode code point, for drawing.
char32_t Cp437ToUnicode(uint8_t ch);
// The CP437 byte of a typed Unicode character, -1 when it has none.
int UnicodeToCp437(char32_t c);
// A code point below 0x10000 appended in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace kx
