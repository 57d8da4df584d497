#include "viewer/commands/flagarchive.h"

#include "viewer/session.h"

namespace kx {

// Placeholders until the flag archive lands.
void SetUpFlagArchive(Session&) {}
void CheckFlagArchiveMemory(Session&) {}
void StartMemberFlagging(Session&, const std::string&) {}
void AddToFlagArchive(Session&, int, const std::string&) {}
bool DeleteMember(Session&) { return false; }
std::string FlagListLine(const std::string& memberName, const std::string& sourceName) {
  std::string line = memberName;
  if (line.size() < 15) line.resize(15, ' ');
  return line + "Extracted from " + sourceName;
}

}  // namespace kx
