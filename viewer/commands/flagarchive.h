// The caller's own archive of flagged members and its list file; member deletion.
#pragma once

#include <string>

namespace kx {

struct Session;

// Start-up step 16: carry-over of a kept flag archive, the packer, its presence check.
void SetUpFlagArchive(Session& s);
// Start-up step 17, second half: the packer's memory need against the free memory.
void CheckFlagArchiveMemory(Session& s);

// The (F)lag command at the view prompt (typed = the answer as typed): the entry checks, then the
// member selection in flag mode. Returns to the view prompt.
void StartMemberFlagging(Session& s, const std::string& typed);

// After the extraction in flag mode: packs work directory + memberName (member `index` of the
// member table) into the flag archive with the flag list file. Returns to the view prompt.
void AddToFlagArchive(Session& s, int index, const std::string& memberName);

// The (D)elete command (utility mode, ZIP). Returns true when a member was deleted and the
// catalogue of the same file is to be built and listed again; false: back to the prompt.
bool DeleteMember(Session& s);

// The flag list file's member line: name in 15 columns, "Extracted from ", the source name.
std::string FlagListLine(const std::string& memberName, const std::string& sourceName);

}  // namespace kx
