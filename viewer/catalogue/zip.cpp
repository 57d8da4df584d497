#include "viewer/catalogue/zip.h"

#include <algorithm>

#include "common/zipend.h"
#include "viewer/catalogue/modern.h"

namespace kx {

namespace {

constexpr size_t kCentralHeaderSize = 46;
constexpr int64_t kEndWindow = 4096;
// A 32-bit size or offset of this value stands for a 64-bit one in the Zip64 records.
constexpr uint32_t kZip64Mark = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kEncryptedFlag = 0x0001;
constexpr uint16_t kUtf8NameFlag = 0x0800;
// "PK", 6, 7: the Zip64 end locator, just in front of the end record; "PK", 6, 6: the Zip64 end
// record it points to.
constexpr std::string_view kZip64LocatorSignature{"PK\x06\x07", 4};
constexpr std::string_view kZip64EndSignature{"PK\x06\x06", 4};
constexpr int64_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;

std::optional<int64_t> SearchWindow(ArchiveSource& src, int64_t start) {
  const std::string window = src.ReadAt(start, static_cast<size_t>(kEndWindow));
  if (auto at = FindLastZipEndSignature(window)) return start + static_cast<int64_t>(*at);
  return std::nullopt;
}

bool ZipSetUp(ArchiveSource& src, WalkState& walk) {
  auto directory = FindZipDirectory(src);
  if (!directory) return false;
  walk.position = *directory;
  return true;
}

bool HasSignature(ArchiveSource& src, int64_t at, std::string_view signature) {
  return at >= 0 && src.ReadAt(at, signature.size()) == signature;
}

// The Zip64 extra field (id 1) holds, in this order, each of the sizes whose 32-bit field is
// 0xFFFFFFFF: the uncompressed size, then the compressed size.
void TakeZip64Sizes(std::string_view extra, uint32_t compressed32, uint32_t uncompressed32,
                    CatalogueRecord& rec) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    const uint16_t id = Le16(extra, at);
    const size_t size = Le16(extra, at + 2);
    const std::string_view data = extra.substr(at + 4, size);
    at += 4 + size;
    if (id != kZip64ExtraId) continue;
    size_t field = 0;
    if (uncompressed32 == kZip64Mark && field + 8 <= data.size()) {
      rec.uncompressedSize = SizeField(Le64(data, field));
      field += 8;
    }
    if (compressed32 == kZip64Mark && field + 8 <= data.size()) {
      rec.compressedSize = SizeField(Le64(data, field));
    }
    return;
  }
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
  const uint32_t compressed32 = Le32(h, 20);
  const uint32_t uncompressed32 = Le32(h, 24);

  const int64_t nameAt = walk.position + static_cast<int64_t>(kCentralHeaderSize);
  rec.name = src.ReadAt(nameAt, nameLength);
  rec.dosTime = Le16(h, 12);
  rec.dosDate = Le16(h, 14);
  rec.crc32 = Le32(h, 16);
  rec.localHeaderOffset = Le32(h, 42);
  rec.compressedSize = compressed32;
  rec.uncompressedSize = uncompressed32;
  if (compressed32 == kZip64Mark || uncompressed32 == kZip64Mark) {
    TakeZip64Sizes(src.ReadAt(nameAt + nameLength, extraLength), compressed32, uncompressed32, rec);
  }
  rec.encrypted = (flags & kEncryptedFlag) != 0;
  rec.commentLength = commentLength;
  rec.methodText = ZipMethodText(method, flags, walk.newestMethod);
  // bzip2, LZMA, Zstandard, XZ and PPMd: unzip cannot unpack them, our own reader can.
  rec.inProcess = method == 12 || method == 14 || method == 93 || method == 95 || method == 98;
  // A name flagged as UTF-8 is shown in CP437, as the names of today's kinds are. Whether unzip
  // matches such a name depends on the locale it runs in: our own reader decodes the member.
  const bool ascii = std::all_of(rec.name.begin(), rec.name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if ((flags & kUtf8NameFlag) != 0 && !ascii) {
    rec.storedName = rec.name;
    rec.name = NameInCp437(rec.storedName);
    rec.inProcess = true;
  }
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

std::optional<int64_t> FindZipDirectory(ArchiveSource& src) {
  const auto end = FindZipEndRecord(src);
  if (!end) return std::nullopt;
  const ZipEndRecord record = ParseZipEndRecord(src.ReadAt(*end, kZipEndRecordSize));
  int64_t offset = record.centralOffset;
  int64_t size = record.centralSize;
  // The directory ends where the Zip64 end record starts, when there is one, else at the end
  // record.
  int64_t directoryEnd = *end;
  const std::string locator = src.ReadAt(*end - kZip64LocatorSize, kZip64LocatorSize);
  if (*end >= kZip64LocatorSize && std::string_view(locator).substr(0, 4) == kZip64LocatorSignature) {
    // Behind a stub that zip -A did not adjust, the locator counts from the archive's start;
    // the Zip64 end record then sits just in front of the locator.
    int64_t found = SizeField(Le64(locator, 8));
    if (!HasSignature(src, found, kZip64EndSignature)) {
      found = *end - kZip64LocatorSize - static_cast<int64_t>(kZip64EndSize);
      if (!HasSignature(src, found, kZip64EndSignature)) found = -1;
    }
    if (found >= 0) {
      const std::string z = src.ReadAt(found, kZip64EndSize);
      if (record.centralOffset == kZip64Mark) offset = SizeField(Le64(z, 48));
      if (record.centralSize == kZip64Mark) size = SizeField(Le64(z, 40));
      directoryEnd = found;
    }
  }
  // The offset is absolute, also for an archive inside a self-extracting file (zip -A). When
  // the stub was put in front without adjusting the offsets, they count from the archive's own
  // start: the directory then lies as far on as the stub is long.
  if (HasSignature(src, offset, kZipCentralSignature)) return offset;
  const int64_t shifted = directoryEnd - size;
  if (shifted > offset && HasSignature(src, shifted, kZipCentralSignature)) return shifted;
  // An empty archive has no header to check; a directory that is not there shows when the walk
  // starts.
  return offset;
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
