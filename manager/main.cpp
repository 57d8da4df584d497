// kxmm: the sysop's maintenance manager for one file of the board's file areas.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "manager/menu.h"
#include "manager/state.h"
#include "platform/platform.h"

namespace {

// The Enter key for the program that started us: pushed into the controlling terminal's input.
// Kernels that refuse TIOCSTI (dev.tty.legacy_tiocsti = 0) leave it out, as does a missing tty.
void PushEnterToTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  char cr = '\r';
  (void)ioctl(fd, TIOCSTI, &cr);
  close(fd);
}

// The cell buffer on the terminal that a child inherits, in ANSI colours, UTF-8 characters.
void ShowBufferOnTerminal(const kx::Screen& screen) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  int last = -1;
  for (int row = 1; row <= kx::kScreenRows; ++row) {
    out += "\x1b[" + std::to_string(row) + ";1H";
    // Trailing blanks of the default colour are left to the cleared terminal.
    int end = kx::kScreenCols;
    while (end > 0 && screen.At(row, end).ch == ' ' && screen.At(row, end).attr == 7) --end;
    for (int col = 1; col <= end; ++col) {
      kx::Cell c = screen.At(row, col);
      if (c.attr != last) {
        out += "\x1b[0;" + std::to_string(30 + kAnsi[c.attr & 7]) + ";" +
               std::to_string(40 + kAnsi[(c.attr >> 4) & 7]) + ((c.attr & 8) ? ";1" : "") +
               ((c.attr & 128) ? ";5" : "") + "m";
        last = c.attr;
      }
      char32_t u = kx::Cp437ToUnicode(c.ch);
      kx::AppendUtf8(out, u < 0x20 ? U' ' : u);
    }
    last = -1;
    out += "\x1b[0m";
  }
  out += "\x1b[" + std::to_string(screen.cursorRow()) + ";" + std::to_string(screen.cursorCol()) + "H";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// A start-up message stays where the program put it: row 25, column 1, bright red, the cursor
// at row 25, column 29. Without a terminal on standard output it goes to standard error.
void ShowStartupError(const std::string& text) {
  if (!isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  std::string out = "\x1b[0m\x1b[25;1H\x1b[0;31;40;1m" + text + "\x1b[0m\x1b[25;29H";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit makes a long write fail with EFBIG instead of killing us half way through
  // a comment rewrite.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  std::string error;
  std::unique_ptr<kx::Platform> plat = kx::MakeSystemPlatform(false, error);
  if (!plat) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  kx::ManagerState m(*plat);
  // Pushed once the terminal is back in its own mode: curses would otherwise take the key back
  // or flush it when it lets go of the terminal.
  bool enterWanted = false;
  m.pushEnter = [&enterWanted] { enterWanted = true; };
  // A hang-up (the window closed, the ssh session dropped) or a TERM ends the run at its next
  // wait; the terminal gets its own mode back below, as after Quit.
  m.endSignalled = kx::HangUpSignalled;
  m.terminalForChild = ShowBufferOnTerminal;
  if (!plat->screen->HasTerminal()) {
    // Nothing to draw the menu on and no keyboard: start-up only, its message on stderr.
    if (kx::StartManager(m, tail))
      std::fprintf(stderr, "kxmm: the menu needs a terminal\n");
    else
      std::fprintf(stderr, "%s\n", m.startupError.c_str());
    return 0;
  }
  kx::ManagerMain(m, tail);
  plat->screen.reset();  // gives the terminal back
  if (!m.startupError.empty())
    ShowStartupError(m.startupError);
  else
    std::fputs("\x1b[0m\x1b[H\x1b[2J", stdout);  // quit leaves a clear screen behind
  std::fflush(stdout);
  if (enterWanted) PushEnterToTerminal();
  return 0;
}
