// Further view requests: asking for a file by name, finding it on the download paths and fast
// index files, and the host's file-security list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

struct Session;

// The modes of the file-security check.
enum class SecurityMode { kView, kDownloadSource, kDownloadArchive };

// Door mode, start-up step 19: the first request from PCBDOOR, then the caller is asked until a
// file is found (s.targetFile set); an empty answer ends the session through FinishView.
void RunDoorRequests(Session& s);

// Asks for a file name (or validates `given` when it is not empty). Returns the valid name, or
// an empty name for no file.
std::string AskViewName(Session& s, const std::string& given = {});

// Looks the name up on the conference's download paths and fast index files and applies the
// file-security list. true: found and allowed, s.targetFile set to directory + name.
bool FindViewFile(Session& s, const std::string& name);

// The file-security list for the viewed file or the flag archive.
bool CheckFileSecurity(Session& s, SecurityMode mode);

// The host's text files: lines end at CR LF (a lone CR or LF is taken as a line end as well);
// a last line without one still counts.
std::vector<std::string> SplitHostLines(std::string_view text);

// The download-path list: each line a directory ending in "\" or "%" + a fast index file. A line
// is one entry whatever its length: the DOS reader's 60-character pieces were a DOS path limit,
// and Linux paths are longer.
std::vector<std::string> ParseDownloadPathList(std::string_view text);

// Fast index files: a 128-byte header (record count, first record per letter), 13-byte name
// records (8 + 3 blank-padded characters, directory record number), then 64-byte directory
// records. Searched in blocks of 150 records.
inline constexpr size_t kIndexHeaderSize = 128;
inline constexpr size_t kIndexRecordSize = 13;
inline constexpr size_t kIndexBlockSize = 1950;
inline constexpr size_t kIndexDirectorySize = 64;
// "FILE.ZIP" -> "FILE    ZIP".
std::string FastIndexKey(const std::string& name);
// The directory the index gives for the name (its whole bytes in `index`); nullopt: not in it.
std::optional<std::string> LookUpFastIndex(std::string_view index, const std::string& name);

// One line of the file-security list.
struct SecurityLine {
  std::string directory;  // exact directory, "" = every directory
  std::string pattern;    // DOS wildcard, ".*" added when it holds no "."
  int level = 0;
  std::string mark;       // "", a view password, FREE or NOTIME
};
SecurityLine ParseSecurityLine(const std::string& line);
// The first line that applies to the directory and whose pattern matches the name.
std::optional<SecurityLine> FindSecurityLine(std::string_view listText,
                                             const std::string& directory,
                                             const std::string& name);

// "(" + typed + ") is not available at this time." in bright red with a beep.
void NotAvailable(Session& s, const std::string& typed);

// "Ask for another file" (catalogue, plain-file display, GIF): asks and looks up until a file is
// found (s.targetFile set, then returns); an empty answer ends the view through FinishView.
void AskForAnotherFile(Session& s);

// The S command: `given` is a name typed behind S (may be empty). true: a file was found
// (s.targetFile set) and is to be viewed next; false: back to the view prompt.
bool SelectAnotherFile(Session& s, const std::string& given);

}  // namespace kx
