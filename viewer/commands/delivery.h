// Flagged files delivered to the caller by ZMODEM at the end of the view ([board] deliver =
// zmodem), on boards that do not read PCBSTUFF.KBD.
#pragma once

#include <string>
#include <vector>

namespace kx {

struct Session;

// Whether what the caller flags reaches him: the host reads PCBSTUFF.KBD, or a caller on the line
// gets them by ZMODEM. Not with deliver = none, nor in a local session without PCBSTUFF.KBD.
bool SendsFlaggedFiles(const Session& s);

// Whether the door itself sends the flagged files (deliver = zmodem with a caller on the line): it
// then knows what reached the caller, and a flag archive it kept is one not yet sent.
bool DoorSendsFiles(const Session& s);

// The Linux paths of what the flag line would name: the whole files flagged, then the flag
// archive when it would be put on the line (also one kept from an earlier call that was never
// sent). Files no longer there are left out, and so is a flag archive that is not a regular
// file of our own.
std::vector<std::string> FilesToDeliver(Session& s);

// Shows the files and the line that tells the caller to start the download, then sends them
// with the [tools] send program. A flag archive sent whole is delivered: it and its list file
// are removed. A cancelled, failed or cut transfer is logged and told to the caller, and the
// files stay where they are. Ends the session when the carrier drops or the time runs out.
void DeliverFlaggedFiles(Session& s);

}  // namespace kx
