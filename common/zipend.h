// The ZIP end-of-central-directory record: finding its signature in a window of bytes taken
// from near the end of a file, and reading its fields. Shared by the viewer's directory reader
// and the manager's comment maintenance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

// "PK", 5, 6
inline constexpr std::string_view kZipEndSignature{"PK\x05\x06", 4};
// The fixed part of the record; the archive comment follows it.
inline constexpr size_t kZipEndRecordSize = 22;
// Offset of the comment length field inside the record.
inline constexpr size_t kZipEndCommentLengthOffset = 20;

struct ZipEndRecord {
  uint16_t diskNumber = 0;
  uint16_t centralDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entriesTotal = 0;
  uint32_t centralSize = 0;
  uint32_t centralOffset = 0;
  uint16_t commentLength = 0;
};

// 0-based position of the last occurrence of the signature that lies wholly inside window.
std::optional<size_t> FindLastZipEndSignature(std::string_view window);

// The fields of a record that starts at bytes[0] (the signature is not checked). A record cut
// short by the end of a damaged file reads its missing bytes as zero.
ZipEndRecord ParseZipEndRecord(std::string_view bytes);

// True when the central directory that `record` describes ends exactly where the record starts
// (recordOffset, counted from the start of the file): the mark of the archive's real end record,
// whatever bytes follow it.
bool ZipDirectoryLeadsTo(const ZipEndRecord& record, int64_t recordOffset);

// A second end record in window (the file's bytes from offset windowStart on) in front of the one
// whose signature is at `last`: a whole record that its central directory leads to exactly. It
// is the end of an archive in front of the one that readers take (two ZIP files end to end), or
// the real end record in front of a signature inside its comment; either way readers do not
// agree on what the file holds. Returns its offset in window.
std::optional<size_t> FindEarlierZipEnd(std::string_view window, int64_t windowStart, size_t last);

}  // namespace kx
