// The stdio transport: the BBS connected the caller to our standard input and output (a pipe, or
// a pseudo-terminal as ENiGMA½ and Mystic give it). Telnet only when KXSYS.INI asks for it: a
// telnet board's pty carries no telnet stream.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line_telnet.h"
#include "platform/line_transports.h"

namespace kx {

namespace {

class StdioLine : public TelnetFdLine {
 public:
  explicit StdioLine(bool telnet) : TelnetFdLine(telnet) {}
  ~StdioLine() override { RestoreTerminal(); }

  int Open(int, int, int, bool) override {
    if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) return errno ? errno : EBADF;
    inFd_ = 0;
    outFd_ = 1;
    open_ = true;
    lost_ = false;
    // A terminal as the caller's line passes bytes unchanged: no echo, no line editing, no
    // output translation.
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      struct termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(0, TCSANOW, &raw) == 0) rawSet_ = true;
    }
    return 0x1954;
  }

 protected:
  void Closed() override { RestoreTerminal(); }

 private:
  void RestoreTerminal() {
    if (rawSet_) tcsetattr(0, TCSANOW, &saved_);
    rawSet_ = false;
  }
  struct termios saved_ {};
  bool rawSet_ = false;
};

}  // namespace

std::unique_ptr<CallerLine> MakeStdioLine(bool telnet) { return std::make_unique<StdioLine>(telnet); }

}  // namespace kx
