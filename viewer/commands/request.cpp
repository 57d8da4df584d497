#include "viewer/commands/request.h"

#include "viewer/session.h"

namespace kx {

// Placeholders until view requests land: no request is ever found.
void RunDoorRequests(Session& s) { FinishView(s); }
std::string AskViewName(Session&, const std::string&) { return {}; }
bool IsValidViewName(const std::string&) { return false; }
bool FindViewFile(Session&, const std::string&) { return false; }
bool CheckFileSecurity(Session&, SecurityMode) { return true; }
void NotAvailable(Session&, const std::string&) {}
void AskForAnotherFile(Session& s) { FinishView(s); }
bool SelectAnotherFile(Session&, const std::string&) { return false; }

}  // namespace kx
