// The ZIP file comment (the board's advertisement): view, replace with KXMMADV.TXT, delete.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/menu.h"
#include "manager/state.h"

namespace kx {

constexpr size_t kCommentWindow = 4096;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxZipComment = 65535;

// Offset in `window` of the last end-record signature, or nullopt.
std::optional<size_t> LastEndSignature(std::string_view window);

// Whether the signature at `at` in `window` (file offset recordOffset) starts an end record a
// comment may be written behind: a whole record that its central directory leads to exactly,
// whatever follows it (an upload's XMODEM padding, a trailer, a comment length beyond the end),
// or one whose comment reaches exactly the end of the file (a self-extracting program whose
// offsets count from the archive, the second of two archives end to end).
bool WritableEndRecord(std::string_view window, size_t at, int64_t recordOffset,
                       int64_t fileLength);

// KXMMADV.TXT's bytes with trailing 26 and 10 removed, behind CR LF: the comment to write.
std::string AdvertisementComment(std::string_view advBytes);

// The comment bytes as the view shows them: one entry per row, at most maxRows.
std::vector<std::string> CommentViewLines(std::string_view comment, size_t maxRows);

// Writes `comment` behind the end record at recordOffset of the file at linuxPath so that the
// file is a ZIP archive with a whole end record at every moment, then flushes it. On failure
// the original bytes are put back where possible; returns false with errorNumber set.
bool RewriteZipComment(const std::string& linuxPath, int64_t recordOffset,
                       std::string_view comment, int& errorNumber);

// The file's modification time to the nanosecond, and putting it back (the access time stays).
std::optional<std::timespec> ExactModTime(const std::string& linuxPath);
bool RestoreModTime(const std::string& linuxPath, const std::timespec& when);

// Items 5, 6 and 7.
MenuNext ZipCommentAction(ManagerState& m, int item);

}  // namespace kx
