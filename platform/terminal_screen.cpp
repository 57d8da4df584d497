// The local screen drawn on a terminal with ncursesw.
#include "platform/terminal_screen.h"

namespace kx {

std::unique_ptr<Screen> MakeTerminalScreen(const SysSettings&, bool) { return nullptr; }

}  // namespace kx
