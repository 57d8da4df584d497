/*
 * Decodes ZIP end records from bytes already in memory. Fields are assembled low byte first with a
 * bounds check on each byte, so parsing can start at any match; the backward search then accepts a
 * match only if its directory offset plus size equals its position in the file.
 */
#include "common/zipend.h"

#include <algorithm>

namespace kx {

namespace {

uint32_t LittleEndian(std::string_view bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    const size_t at = offset + i;
    const uint32_t byte = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
    value |= byte << (8 * i);
  }
  return value;
}

}  // namespace

std::optional<size_t> FindLastZipEndSignature(std::string_view window) {
  const size_t at = window.rfind(kZipEndSignature);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

ZipEndRecord ParseZipEndRecord(std::string_view bytes) {
  ZipEndRecord r;
  r.diskNumber = static_cast<uint16_t>(LittleEndian(bytes, 4, 2));
  r.centralDisk = static_cast<uint16_t>(LittleEndian(bytes, 6, 2));
  r.entriesOnDisk = static_cast<uint16_t>(LittleEndian(bytes, 8, 2));
  r.entriesTotal = static_cast<uint16_t>(LittleEndian(bytes, 10, 2));
  r.centralSize = LittleEndian(bytes, 12, 4);
  r.centralOffset = LittleEndian(bytes, 16, 4);
  r.commentLength = static_cast<uint16_t>(LittleEndian(bytes, kZipEndCommentLengthOffset, 2));
  return r;
}

bool ZipDirectoryLeadsTo(const ZipEndRecord& record, int64_t recordOffset) {
  // Both fields are widened before adding, since two 32-bit values can sum past 4294967295 and a
  // wrapped sum could equal a small offset.
  return static_cast<int64_t>(record.centralOffset) + static_cast<int64_t>(record.centralSize) ==
         recordOffset;
}

std::optional<size_t> FindEarlierZipEnd(std::string_view window, int64_t windowStart,
                                        size_t last) {
  // Matches must start below `before`, so the one at `last` is excluded and each rejected match
  // lowers the bound; stopping at 0 keeps `before - 1` from wrapping.
  for (size_t before = std::min(last, window.size()); before > 0;) {
    const size_t at = window.rfind(kZipEndSignature, before - 1);
    if (at == std::string_view::npos) break;
    if (at + kZipEndRecordSize <= window.size() &&
        ZipDirectoryLeadsTo(ParseZipEndRecord(window.substr(at)),
                            windowStart + static_cast<int64_t>(at)))
      return at;
    before = at;
  }
  return std::nullopt;
}

}  // namespace kx
