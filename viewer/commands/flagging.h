// Flagging files for download: the flag line, the daily allowance, FLAG.DAT, the end of a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct Session;

// Everything about flagging and the caller's flag archive that lives for one run.
struct FlagState {
  std::string flagLine;             // "FLAG " + each flagged name and one blank; empty = none
  std::vector<std::string> flaggedFiles;  // the whole files on the flag line, as DOS paths
  bool flagArchiveLeftOff = false;  // time ran out, or the flag archive is already on the line
  bool addedToFlagArchive = false;  // a member was added to the flag archive in this run

  int32_t flaggedBytes = 0;         // bytes counted against the daily allowance in this run
  int32_t lastCountedBytes = 0;     // what the last allowance check added (taken back when the
                                    // member is not added after all)
  bool viewedFileFree = false;      // file-security FREE / NOTIME for the viewed file
  bool flagArchiveFree = false;     // file-security FREE / NOTIME for the flag archive

  // The flag archive (configuration lines 12-15) and its list file.
  bool featureOn = false;           // flag archive usable in this run
  int kind = 0;                     // 1 ZIP, 2 LZH, 3 PAK, 4 ARC, 5 ARJ; 0 none
  std::string listPath;             // work directory + archive base name + ".INF" (DOS path)
  bool archiveExists = false;       // the flag archive holds members
  int memberCount = 0;              // members in the flag archive (the catalogue counts the list)
  bool listShown = false;           // kept archive shown and its download question answered
  bool needsSwap = false;           // the packer needs the swap route
  bool outOfMemory = false;         // not even with swapping
  bool securityTested = false;      // download checks of the file-security list have run
  bool mustDownloadFirst = false;   // another file opened after adding, archive not kept
};

// FL, FLA or FLAG: puts the viewed file on the flag line. typed = the command as typed.
void FlagWholeFile(Session& s, const std::string& typed);

// Whether a name may stand on the flag line, which the host reads as typed keys: a DOS 8.3 file
// name of DOS file-name characters only (no blank, ";", control byte or wildcard).
bool IsPlainDosName(const std::string& name);

// The daily download allowance for member `index` of the member table (its compressed size
// `memberSize`, its name `memberName`). true: it fits (its size is now counted) or no check
// applies; false: refused, the refusal has been shown, back to the view prompt.
bool CheckDownloadAllowance(Session& s, const std::string& memberName, int64_t memberSize);

// A member counted by CheckDownloadAllowance that is not added after all (refused later, or
// its addition failed): its size comes off the flagged bytes again.
void TakeBackFlaggedBytes(Session& s);

// FLAG.DAT's specifications: read with a 20-character buffer, upper-cased; the list ends at the
// first empty line, and after a line of 20 or more characters.
inline constexpr size_t kFlagSpecLength = 20;
std::vector<std::string> ParseFlagSpecifications(std::string_view text);

// FLAG.DAT: may this member be flagged? false: the allowed specifications have been shown.
bool MayFlagMember(Session& s, const std::string& memberName);

// The normal end of a view: its messages and waits, then EndSession.
[[noreturn]] void FinishView(Session& s);

}  // namespace kx
