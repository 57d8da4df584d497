#include "viewer/commands/request.h"

#include "viewer/session.h"

namespace kx {

// Placeholder until view requests land: no request is ever found.
void RunDoorRequests(Session& s) { FinishView(s); }

}  // namespace kx
