#include "viewer/catalogue/zip.h"

#include <algorithm>

#include "common/zipend.h"

namespace kx {

namespace {

constexpr size_t kCentralHeaderSize = 46;
constexpr int64_t kEndWindow = 4096;

std::optional<int64_t> SearchWindow(ArchiveSource& src, int64_t start) {
  const std::string window = src.ReadAt(start, static_cast<size_t>(kEndWindow));
  if (auto at = FindLastZipEndSignature(window)) return start + static_cast<int64_t>(*at);
  return std::nullopt;
}

bool ZipSetUp(ArchiveSource& src, WalkState& walk) {
  auto end = FindZipEndRecord(src);
  if (!end) return false;
  const ZipEndRecord record = ParseZipEndRecord(src.ReadAt(*end, kZipEndRecordSize));
  // The offset is absolute, also for an archive inside a self-extracting file.
  walk.position = record.centralOffset;
  return true;
}

RecordOutcome ZipStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = src.ReadAt(walk.position, kCentralHeaderSize);
  if (h.size() < kZipCentralSignature.size() ||
      std::string_view(h).substr(0, 4) != kZipCentralSignature) {
    return RecordOutcome::kNoRecord;
  }
  const uint16_t versionMadeBy = Le16(h, 4);
  const uint16_t flags = Le16(h, 8);
  const int16_t method = static_cast<int16_t>(Le16(h, 10));
  const uint16_t nameLength = Le16(h, 28);
  const uint16_t extraLength = Le16(h, 30);
  const uint16_t commentLength = Le16(h, 32);
  const uint16_t internal = Le16(h, 36);
  const uint8_t versionByte = static_cast<uint8_t>(versionMadeBy & 0xFF);

  const int64_t nameAt = walk.position + static_cast<int64_t>(kCentralHeaderSize);
  rec.name = src.ReadAt(nameAt, nameLength);
  rec.dosTime = Le16(h, 12);
  rec.dosDate = Le16(h, 14);
  rec.crc32 = Le32(h, 16);
  rec.compressedSize = static_cast<int32_t>(Le32(h, 20));
  rec.uncompressedSize = static_cast<int32_t>(Le32(h, 24));
  rec.commentLength = commentLength;
  rec.methodText = ZipMethodText(method, flags, walk.newestMethod);
  if (ZipHasAvMark(versionByte, flags)) walk.avSeen = true;
  if (walk.zipExtraMode) {
    rec.avText = ZipAvText(versionByte, flags);
    rec.hostText = ZipHostText(versionMadeBy);
    rec.typeText = ZipTypeText(internal);
    rec.madeByText = ZipMadeByText(versionByte);
  }
  walk.nextRecord = nameAt + nameLength + extraLength + commentLength;
  if (walk.nextRecord >= walk.fileLength) walk.endReached = true;
  return RecordOutcome::kRecord;
}

}  // namespace

const ArchiveReader kZipReader{"ZIP", ZipSetUp, ZipStep};

std::optional<int64_t> FindZipEndRecord(ArchiveSource& src) {
  const int64_t length = src.Length();
  int64_t start = length - std::min(kEndWindow, length);
  if (auto at = SearchWindow(src, start)) return at;
  start = std::max<int64_t>(0, start - 3072);
  if (auto at = SearchWindow(src, start)) return at;
  start = std::max<int64_t>(0, start - 2048);
  return SearchWindow(src, start);
}

std::string ZipMethodText(int16_t method, uint16_t flags, int& newest) {
  switch (method) {
    case 0: return " Stored ";
    case 1: return " Shrunk ";
    case 2: case 3: case 4: case 5: return "Reduced ";
    case 6: return "Imploded";
    case 8:
      newest = 2;
      if (flags & 0x2) return " A-Xtra ";
      if (flags & 0x4) return " A-Fast ";
      return " A-Norm ";
    default:
      newest = 1;
      return "New\\Unk.";
  }
}

std::string ZipHostText(uint16_t versionMadeBy) {
  static const char* const kHosts[] = {"MS-DOS", "Amiga ", " VMS  ", " Unix ", "VM/CMS",
                                       "Atari ", " OS/2 ", "  MAC ", "Z-Sys.", " CP/M "};
  // The field taken as a signed number divided by 256, as the listing always did.
  const int host = static_cast<int16_t>(versionMadeBy) / 256;
  if (host >= 0 && host <= 9) return kHosts[host];
  return "Unkown";
}

std::string ZipTypeText(uint16_t internalAttributes) {
  return (internalAttributes & 1) ? " Text " : "Binary";
}

std::string ZipMadeByText(uint8_t versionByte) {
  return "PKZip " + std::to_string(versionByte / 10) + "." + std::to_string(versionByte % 10);
}

bool ZipHasAvMark(uint8_t versionByte, uint16_t flags) {
  return versionByte == 11 && (flags & 0x2000) != 0;
}

std::string ZipAvText(uint8_t versionByte, uint16_t flags) {
  if (versionByte >= 20) return std::string(9, ' ');
  return ZipHasAvMark(versionByte, flags) ? "-AV found" : "Not found";
}

}  // namespace kx
