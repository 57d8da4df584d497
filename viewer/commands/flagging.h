// Flagging files for download: the flag line, the daily allowance, FLAG.DAT.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct Session;

struct FlagState {
  std::string flagLine;             // "FLAG " + each flagged name and one blank; empty = none
  bool flagArchiveLeftOff = false;  // time ran out, or the flag archive is already on the line
  bool addedToFlagArchive = false;  // a member was added to the flag archive in this run
};

// The normal end of a view: its messages and waits, then EndSession.
[[noreturn]] void FinishView(Session& s);

}  // namespace kx
