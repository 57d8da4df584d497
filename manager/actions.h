// Menu items that run another program on the chosen file: the viewer, the two batch files and
// the sysop's shell behind its password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manager/menu.h"
#include "manager/state.h"

namespace kx {

// Item 4 refuses archives and programs: the name's last three characters (ZIP, ARJ, LZH, PAK,
// ARC, EXE, COM), and the extension of today's kinds (7Z, RAR, TAR, TGZ, CAB, GZ, XZ ...).
bool RefusedForDisplay(std::string_view fileName);

// The shell password check: `stored` is KXMM.CNF line 7 (plain upper-cased text, or a crypt(3)
// hash beginning with "$"); `typed` is the answer as typed.
bool PasswordMatches(const std::string& stored, const std::string& typed);

// The argument vectors of items 1, 3, 4 and 8 (the shell from COMSPEC, SHELL, /bin/sh).
std::vector<std::string> ActionCommand(ManagerState& m, int item);

// Runs item 1, 3, 4 or 8 and says where the menu goes next.
MenuNext RunAction(ManagerState& m, int item);

}  // namespace kx
