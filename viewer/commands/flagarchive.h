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

// After the extraction in flag mode: packs the extracted copy (DOS path in the run's own
// extraction directory; "" when the extraction failed) of memberName (member `index` of the
// member table) into the flag archive with the flag list file, under the member's listed name
// and with its listed date and time. Returns to the view prompt.
void AddToFlagArchive(Session& s, int index, const std::string& memberName,
                      const std::string& copy);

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
// The flag archive's name as the packer is given it: with its kind's ending when it has no dot
// (NEWFILES.ZIP stays, FLAGZIP becomes FLAGZIP.ZIP).
std::string PackedArchiveName(const Session& s);
// The packer call that adds the list file and the member file (names in `directory`, where the
// packer runs) to `archive`. false when the packer has no template or cannot name the member.
bool BuildAddCommand(Session& s, const std::string& archive, const std::string& directory,
                     const std::string& memberFile, const std::string& listFile,
                     ChildRequest& request);
// Whether an archive of the flag archive's kind lists the member (its packer may have left it out).
bool ArchiveHoldsMember(Session& s, const std::string& archivePath, const std::string& memberName);
// The member's name as the viewed ZIP file stores it (its case may differ from the table's);
// the table name when it cannot be found.
std::string StoredZipName(Session& s, const std::string& tableName);

}  // namespace kx
