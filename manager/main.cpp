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
  m.pushEnter = PushEnterToTerminal;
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
  if (!m.startupError.empty()) std::fprintf(stderr, "%s\n", m.startupError.c_str());
  return 0;
}
