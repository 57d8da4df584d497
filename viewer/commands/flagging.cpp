#include "viewer/commands/flagging.h"

#include "viewer/session.h"

namespace kx {

// Placeholder until flagging lands.
void FinishView(Session& s) { EndSession(s); }

}  // namespace kx
