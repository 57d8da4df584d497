#include "viewer/commands/flagging.h"

#include "viewer/session.h"

namespace kx {

// Placeholders until flagging lands.
void FlagWholeFile(Session&, const std::string&) {}
bool CheckDownloadAllowance(Session&, const std::string&, int32_t) { return true; }
bool MayFlagMember(Session&, const std::string&) { return true; }
std::string FlagLineAtExit(const Session& s) { return s.flag.flagLine; }
void WriteFlagLineFile(Session&) {}
void FinishView(Session& s) { EndSession(s); }

}  // namespace kx
