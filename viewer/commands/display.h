// The sysop's display files (menu, help, empty-file screen) with their name macros and "@X"
// colour codes.
#pragma once

#include <string>

namespace kx {

struct Session;

// Shows the file at this DOS path through the pager. A stop by the caller sets the listing-stopped
// flag of the prompt.
void ShowDisplayFile(Session& s, const std::string& path);

// The four name macros filled in, in their order.
std::string FillDisplayMacros(const Session& s, std::string line);

}  // namespace kx
