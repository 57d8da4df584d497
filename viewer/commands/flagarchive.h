// The caller's own archive of flagged members and its list file; member deletion.
#pragma once

#include <string>
#include <string_view>

namespace kx {

struct Session;
struct ChildRequest;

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

// The packer kind (1 ZIP .. 5 ARJ) chosen by the flag archive path's last three characters; 0
// for any other ending (the feature is then off).
int FlagArchiveKind(const std::string& path);
// Work directory + the archive's name up to its first "." + ".INF".
std::string FlagListPath(const std::string& workDirectory, const std::string& archiveName);
// The list text without the member's line (the caller's name line kept), CR LF line ends; stops
// at an empty line.
std::string RemoveFlagListMember(std::string_view listText, const std::string& memberName);
// The packer call that adds the flag list file and work directory + member to the flag archive.
// false when the packer has no template or cannot name the member.
bool BuildAddCommand(Session& s, const std::string& memberName, ChildRequest& request);
// Whether the flag archive's own directory lists the member (its packer may have left it out).
bool ArchiveHoldsMember(Session& s, const std::string& memberName);
// The member's name as the viewed ZIP file stores it (its case may differ from the table's);
// the table name when it cannot be found.
std::string StoredZipName(Session& s, const std::string& tableName);

}  // namespace kx
