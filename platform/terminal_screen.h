// The local screen drawn on a terminal with ncursesw (used through MakeScreen).
#pragma once

#include <memory>

#include "platform/screen.h"
#include "platform/sysini.h"

namespace kx {

// The terminal screen the settings ask for, or null when the screen stays headless (no terminal,
// `screen = none`, or the only terminal carries the caller).
std::unique_ptr<Screen> MakeTerminalScreen(const SysSettings& settings, bool stdoutCarriesCaller);

}  // namespace kx
