#include "viewer/commands/flagarchive.h"

#include "viewer/session.h"

namespace kx {

// Placeholders until the flag archive lands.
void SetUpFlagArchive(Session&) {}
void CheckFlagArchiveMemory(Session&) {}

}  // namespace kx
