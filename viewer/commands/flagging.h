// Flagging files for download: the flag line, the daily allowance, FLAG.DAT, the end of a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct Session;
struct Member;

// FL, FLA or FLAG: puts the viewed file on the flag line. typed = the command as typed.
void FlagWholeFile(Session& s, const std::string& typed);

// Whether a name may stand on the flag line, which the host reads as typed keys: a DOS 8.3 file
// name of DOS file-name characters only (no blank, ";", control byte or wildcard).
bool IsPlainDosName(const std::string& name);

// The daily download allowance for member `index` of the member table (its compressed size
// `memberSize`, its name `memberName`). true: it fits (its size is now counted) or no check
// applies; false: refused, the refusal has been shown, back to the view prompt.
bool CheckDownloadAllowance(Session& s, const std::string& memberName, int64_t memberSize);

// What a member counts against the allowance when it is chosen: its compressed size, or where
// its kind records none (7z, CAB, tar inside a compressor, a lone compressed file), its
// uncompressed size. Once it is in the flag archive, such a member counts with what it added.
int64_t AllowanceBytes(const Member& m);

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
