// A file-transfer program (sz) run with its standard input and output joined to the caller's line
// through the line's own layer, so a telnet socket's IAC bytes are escaped both ways.
#pragma once

#include <functional>

#include "platform/child.h"
#include "platform/line.h"

namespace kx {

// Runs `request` (argv only) through `runner`, moving bytes between the child and `line` until
// it ends. `stillWanted` is asked as the child runs; false ends the child (time up, hang-up).
ChildResult RunJoinedToLine(ChildRunner& runner, CallerLine& line, ChildRequest request,
                            const std::function<bool()>& stillWanted);

}  // namespace kx
