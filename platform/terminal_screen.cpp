// The local screen drawn on a terminal with ncursesw: CP437 cells as Unicode, PC attributes as
// colour pairs, bold and blink; keys through keypad mode as BIOS codes.
#include "platform/terminal_screen.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace kx {

namespace {

// PC colour number -> curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

bool Utf8Locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Unicode drawing needs a UTF-8 character type; the terminals a sysop uses today speak it.
void EnsureUtf8() {
  std::setlocale(LC_CTYPE, "");
  if (!Utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool SameDevice(int fd, const struct stat& other) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && S_ISCHR(other.st_mode) && st.st_rdev == other.st_rdev;
}

class TerminalScreen : public Screen {
 public:
  TerminalScreen(SCREEN* scr, FILE* out, FILE* in, int fd, const struct termios& shellModes)
      : scr_(scr), out_(out), in_(in), fd_(fd), outFd_(fileno(out)), shellModes_(shellModes) {
    SetUpCapture();
    set_term(scr_);
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(50);
    colour_ = has_colors();
    if (colour_) {
      start_color();
      sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 129;
      if (sixteen_) {
        for (int bg = 0; bg < 8; ++bg) {
          for (int fg = 0; fg < 16; ++fg) {
            short c = fg < 8 ? kCursesColour[fg] : static_cast<short>(kCursesColour[fg - 8] + 8);
            init_pair(static_cast<short>(1 + bg * 16 + fg), c, kCursesColour[bg]);
          }
        }
      } else {
        for (int bg = 0; bg < 8; ++bg) {
          for (int fg = 0; fg < 8; ++fg) {
            int n = Pair8(fg, bg);
            if (n > 0 && n < COLOR_PAIRS) init_pair(static_cast<short>(n), kCursesColour[fg], kCursesColour[bg]);
          }
        }
      }
    }
    drawn_.fill({});
    forceFull_ = true;
  }

  ~TerminalScreen() override {
    set_term(scr_);
    GiveBack();
    if (leaveShown_ && !gone_) WriteBufferAsText();
    delscreen(scr_);
    std::fclose(out_);
    std::fclose(in_);
    for (int fd : {ttyCopy_, writer_, capture_[0], capture_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void PresentSoon() override {
    using std::chrono::steady_clock;
    if (!forceFull_ && steady_clock::now() - lastDraw_ < std::chrono::milliseconds(40)) return;
    Present();
  }

  void Present() override {
    if (gone_) return;
    set_term(scr_);
    Settle();
    bool changed = forceFull_ || std::memcmp(&drawn_, &cells_, sizeof cells_) != 0 || drawnRow_ != cursorRow_ ||
                   drawnCol_ != cursorCol_ || drawnVisible_ != cursorVisible_;
    if (!changed) return;
    for (int r = 0; r < kScreenRows && r < LINES; ++r) {
      for (int c = 0; c < kScreenCols && c < COLS; ++c) {
        const Cell& cell = cells_[r][c];
        if (!forceFull_ && cell.ch == drawn_[r][c].ch && cell.attr == drawn_[r][c].attr) continue;
        wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), L'\0'};
        short pair = 0;
        attr_t attrs = Attributes(cell.attr, pair);
        cchar_t cc;
        setcchar(&cc, text, attrs, pair, nullptr);
        mvwadd_wch(stdscr, r, c, &cc);  // the bottom-right cell reports ERR but is drawn
      }
    }
    if (forceFull_) clearok(curscr, TRUE);
    forceFull_ = false;
    drawn_ = cells_;
    drawnRow_ = cursorRow_;
    drawnCol_ = cursorCol_;
    drawnVisible_ = cursorVisible_;
    Captured([this] {
      if (cursorVisible_ && cursorRow_ >= 1 && cursorRow_ <= LINES && cursorCol_ >= 1 && cursorCol_ <= COLS) {
        curs_set(1);
        wmove(stdscr, cursorRow_ - 1, cursorCol_ - 1);
      } else {
        curs_set(0);
      }
      wrefresh(stdscr);
    });
    lastDraw_ = std::chrono::steady_clock::now();
  }

  int ReadKey() override {
    if (gone_) return kKeyNone;
    set_term(scr_);
    for (;;) {
      wint_t ch = 0;
      int r = wget_wch(stdscr, &ch);
      if (r == ERR) {
        // A terminal that hung up stays readable for ever; waiting on it would spin.
        struct pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
        return kKeyNone;
      }
      if (r == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) forceFull_ = true;
        int key = FunctionKey(static_cast<int>(ch));
        if (key != kKeyNone) return key;
        continue;  // keys the programs do not know
      }
      if (ch == 27) {
        // ALT-H arrives as ESC h; a lone ESC is the Escape key.
        wint_t next = 0;
        int r2 = wget_wch(stdscr, &next);
        if (r2 == OK && (next == 'h' || next == 'H')) return kKeyAltH;
        if (r2 == OK) unget_wch(static_cast<wchar_t>(next));
        return kKeyEsc;
      }
      // Meta-h of a terminal that sets the eighth bit, as its UTF-8 character.
      if (ch == 0xE8 || ch == 0xC8) return kKeyAltH;
      if (ch == 127 || ch == 8) return kKeyBackspace;
      if (ch == '\n' || ch == '\r') return kKeyEnter;
      if (ch < 0x20) return static_cast<int>(ch);
      int cp = UnicodeToCp437(static_cast<char32_t>(ch));
      if (cp > 0) return cp;
    }
  }

  void EmptyKeyboard() override {
    if (gone_) return;
    set_term(scr_);
    flushinp();
    while (ReadKey() != kKeyNone) {
    }
  }

  int PollFd() const override { return gone_ ? -1 : fd_; }
  bool Lost() const override { return gone_; }
  void Beep() override {
    if (gone_) return;
    set_term(scr_);
    Captured([] { beep(); });
  }
  bool HasTerminal() const override { return true; }
  bool ColourAdapter() const override { return colour_; }

  void Suspend() override {
    set_term(scr_);
    def_prog_mode();
    GiveBack();
  }

  void LeaveShownAtExit() override { leaveShown_ = true; }
  void SetWriteLimits(const SendLimits& limits) override { limits_ = limits; }

  void Resume() override {
    set_term(scr_);
    reset_prog_mode();
    forceFull_ = true;
    Present();
  }

 private:
  // The rows of the buffer as UTF-8 text lines, trailing blanks dropped, up to the last row
  // that holds anything.
  void WriteBufferAsText() {
    const std::string blank(" \0", 2);  // a cell never written holds NUL
    int last = 0;
    for (int r = 1; r <= kScreenRows; ++r) {
      if (RowText(r).find_first_not_of(blank) != std::string::npos) last = r;
    }
    std::string text;
    for (int r = 1; r <= last; ++r) {
      const std::string row = RowText(r);
      const size_t end = row.find_last_not_of(blank);
      for (size_t i = 0; end != std::string::npos && i <= end; ++i) {
        AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(row[i])));
      }
      text += '\n';
    }
    if (writer_ >= 0) {
      WriteWithin(writer_, false, text, limits_);
    } else {
      std::fputs(text.c_str(), out_);
      std::fflush(out_);
    }
  }

  // ncurses writes in a loop that waits for as long as the terminal takes nothing. So while it
  // draws, its descriptor is a pipe of ours, and what it wrote goes to the terminal from there
  // through a non-blocking description of our own, within the write limits; a terminal that
  // takes nothing for the stall limit has hung up. The pipe holds far more than a whole screen
  // drawn afresh. Without all this (the pipe could not be made that large) ncurses writes to the
  // terminal itself.
  void SetUpCapture() {
    constexpr int kCaptureSize = 1 << 20;
    const std::string self = "/proc/self/fd/" + std::to_string(outFd_);
    ttyCopy_ = fcntl(outFd_, F_DUPFD_CLOEXEC, 0);
    writer_ = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (pipe2(capture_, O_CLOEXEC) != 0) capture_[0] = capture_[1] = -1;
    if (ttyCopy_ < 0 || writer_ < 0 || capture_[0] < 0 ||
        fcntl(capture_[1], F_SETPIPE_SZ, kCaptureSize) < kCaptureSize ||
        fcntl(capture_[0], F_SETFL, O_NONBLOCK) != 0) {
      for (int* fd : {&ttyCopy_, &writer_, &capture_[0], &capture_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
      }
    }
  }

  template <class Draw>
  void Captured(Draw draw) {
    if (writer_ < 0 || dup3(capture_[1], outFd_, O_CLOEXEC) < 0) {
      if (!gone_) draw();
      return;
    }
    draw();
    dup3(ttyCopy_, outFd_, O_CLOEXEC);
    std::string drawn;
    char buffer[65536];
    ssize_t n;
    while ((n = read(capture_[0], buffer, sizeof buffer)) > 0) drawn.append(buffer, static_cast<size_t>(n));
    if (gone_ || drawn.empty()) return;
    switch (WriteWithin(writer_, false, drawn, limits_)) {
      case WriteEnd::kAll:
        break;
      case WriteEnd::kStalled:
      case WriteEnd::kFailed:
        gone_ = true;
        break;
      case WriteEnd::kTimeUp:
      case WriteEnd::kHungUp:
        forceFull_ = true;  // cut short: drawn whole the next time
        break;
    }
  }

  // The terminal as it was before we took it: endwin's output through the pipe, and its modes,
  // which it cannot set through the pipe, set here without waiting for output to drain.
  void GiveBack() {
    Captured([] { endwin(); });
    tcsetattr(outFd_, TCSANOW, &shellModes_);
  }
  static int Pair8(int fg, int bg) {
    int n = bg * 8 + fg;
    if (n == 7) return 0;  // grey on black: the terminal's own default pair
    if (n == 0) return 7;  // black on black takes the place that pair 0 leaves free
    return n;
  }

  attr_t Attributes(uint8_t attr, short& pair) const {
    int fg = attr & 7, bg = (attr >> 4) & 7;
    bool bright = attr & 8, blink = attr & 0x80;
    attr_t a = A_NORMAL;
    if (blink) a |= A_BLINK;
    if (colour_) {
      if (sixteen_) {
        pair = static_cast<short>(1 + bg * 16 + fg + (bright ? 8 : 0));
      } else {
        pair = static_cast<short>(Pair8(fg, bg));
        if (pair >= COLOR_PAIRS) pair = 0;
        if (bright) a |= A_BOLD;
      }
    } else {
      pair = 0;
      if (bg != 0 && fg == 0) a |= A_REVERSE;  // the monochrome adapter's inverse video
      if (bright) a |= A_BOLD;
      if (fg == 1 && bg == 0) a |= A_UNDERLINE;
    }
    return a;
  }

  static int FunctionKey(int code) {
    switch (code) {
      case KEY_F(3): return kKeyF3;
      case KEY_F(7): return kKeyF7;
      case KEY_F(9): return kKeyF9;
      case KEY_HOME: return kKeyHome;
      case KEY_END: return kKeyEnd;
      case KEY_PPAGE: return kKeyPgUp;
      case KEY_NPAGE: return kKeyPgDn;
      case KEY_UP: return kKeyUp;
      case KEY_DOWN: return kKeyDown;
      case KEY_LEFT: return kKeyLeft;
      case KEY_RIGHT: return kKeyRight;
      case KEY_ENTER: return kKeyEnter;
      case KEY_BACKSPACE: return kKeyBackspace;
      default: return kKeyNone;
    }
  }

  SCREEN* scr_;
  FILE* out_;
  FILE* in_;
  int fd_;
  int outFd_;                  // the descriptor ncurses writes to and sets the modes on
  struct termios shellModes_;  // the modes before ncurses set its own
  int ttyCopy_ = -1;           // ncurses's descriptor of the terminal, put back after a drawing
  int writer_ = -1;            // the terminal, non-blocking, written from the capture
  int capture_[2] = {-1, -1};  // the pipe that ncurses writes to while it draws
  SendLimits limits_;
  bool colour_ = false;
  bool sixteen_ = false;
  bool forceFull_ = true;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool leaveShown_ = false;  // the last screen is written out as text when the terminal is given back
  bool gone_ = false;  // the terminal hung up: the buffer is kept, nothing is drawn or read
  std::array<std::array<Cell, kScreenCols>, kScreenRows> drawn_{};
  int drawnRow_ = 0, drawnCol_ = 0;
  bool drawnVisible_ = false;
};

}  // namespace

std::unique_ptr<Screen> MakeTerminalScreen(const SysSettings& settings, bool stdoutCarriesCaller) {
  if (settings.screen == SysSettings::Screen::kNone) return nullptr;
  std::string device = settings.tty;
  if (device.empty()) {
    if (settings.screen == SysSettings::Screen::kAuto && (stdoutCarriesCaller || !isatty(1))) return nullptr;
    device = "/dev/tty";
  }
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return nullptr;

  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (!isatty(fd)) {
    close(fd);
    return nullptr;
  }
  // In a stdio door the caller's own terminal is never the local screen.
  if (stdoutCarriesCaller) {
    struct stat dev;
    if (fstat(fd, &dev) != 0 || SameDevice(0, dev) || SameDevice(1, dev)) {
      close(fd);
      return nullptr;
    }
  }
  int fd2 = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd2 < 0) {
    close(fd);
    return nullptr;
  }
  FILE* out = fdopen(fd, "w");
  FILE* in = fdopen(fd2, "r");
  if (!out || !in) {
    if (out) std::fclose(out); else close(fd);
    if (in) std::fclose(in); else close(fd2);
    return nullptr;
  }
  setvbuf(in, nullptr, _IONBF, 0);
  EnsureUtf8();
  struct termios shellModes {};
  tcgetattr(fd, &shellModes);
  SCREEN* scr = newterm(term, out, in);
  if (!scr) {
    std::fclose(out);
    std::fclose(in);
    return nullptr;
  }
  return std::make_unique<TerminalScreen>(scr, out, in, fd2, shellModes);
}

}  // namespace kx
