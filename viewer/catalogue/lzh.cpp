#include "viewer/catalogue/lzh.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kx {

bool IsLzhMethod(std::string_view method) {
  const std::string_view family = method.substr(0, 3);
  return family == "-lh" || family == "-lz" || family == "-pm";
}

namespace {

// Extended-header types that the listing uses.
constexpr uint8_t kExtCommon = 0x00;  // level 2: the CRC-16 of the header itself
constexpr uint8_t kExtFileName = 0x01;
constexpr uint8_t kExtDirectory = 0x02;
constexpr uint8_t kExtSizes = 0x42;  // 64-bit compressed and original sizes
// More than any archiver writes; a run of bogus sizes in a damaged file stops here.
constexpr int kMaxExtendedHeaders = 256;
// The fixed part of a level-2 header, up to the size of its first extended header.
constexpr size_t kLevelTwoFixed = 26;

// System marks that change how a header is read.
constexpr uint8_t kSystemOs9_68k = 'K';

// The name up to its first NUL: Amiga packers put the file note behind it.
std::string NameField(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The CRC-16 of the LZH formats (polynomial 0xA001, reflected, starting at 0).
uint16_t Crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

// What the extended headers say about the member.
struct Extended {
  int64_t totalSize = 0;  // all of them, with their size fields
  bool hasName = false, hasDirectory = false, hasSizes = false;
  std::string name, directory;
  int64_t compressedSize = 0, uncompressedSize = 0;
  int64_t headerCrcAt = -1;  // level 2: the file offset of the header's own CRC-16
};

// One extended header `e` (its type and data, without the next size), which lies at `at`.
void TakeExtendedHeader(std::string_view e, int64_t at, Extended& x) {
  const uint8_t type = Byte(e, 0);
  const std::string_view data = e.substr(1);
  if (type == kExtCommon && data.size() >= 2) {
    x.headerCrcAt = at + 1;
  } else if (type == kExtFileName) {
    x.hasName = true;
    x.name = NameField(data);
  } else if (type == kExtDirectory) {
    // Components end with 0xFF (some packers use "\" or "/").
    x.hasDirectory = true;
    x.directory = NameField(data);
    for (char& c : x.directory) {
      if (static_cast<uint8_t>(c) == 0xFF || c == '\\') c = '/';
    }
    if (!x.directory.empty() && x.directory.back() != '/') x.directory += '/';
  } else if (type == kExtSizes && data.size() >= 16) {
    x.hasSizes = true;
    x.compressedSize = SizeField(Le64(data, 0));
    x.uncompressedSize = SizeField(Le64(data, 8));
  }
}

// The chain of extended headers that starts at `at`, the first of `size` bytes: each is a type
// byte, its data and the 2-byte size of the next one. `limit` is where they must end (the end
// of a level-2 header), or -1 for none. A size too small to hold its own fields ends the chain,
// so every round moves on and the walk always ends.
Extended ReadExtendedHeaders(ArchiveSource& src, int64_t at, uint16_t size, int64_t limit) {
  Extended x;
  for (int i = 0; i < kMaxExtendedHeaders && size >= 3; ++i) {
    if (limit >= 0 && at + size > limit) break;
    const std::string e = src.ReadAt(at, size);
    if (e.size() < size) break;
    TakeExtendedHeader(std::string_view(e).substr(0, size - 2u), at, x);
    x.totalSize += size;
    at += size;
    size = Le16(e, size - 2u);
  }
  return x;
}

void TakeNames(const Extended& x, CatalogueRecord& rec) {
  if (x.hasName) rec.name = x.name;
  if (x.hasDirectory) rec.name = x.directory + rec.name;
}

// Packers of systems without letter case: their all-capitals names are shown in lower case by
// the LZH extractor (MS-DOS, OS/2, Atari, and headers without a system mark).
bool CaselessSystem(uint8_t system) {
  return system == 'M' || system == '2' || system == 'a' || system == 0;
}

// The size of a level-2 header from its first bytes. The OS-9/68k packer writes one 2 bytes
// short of the extended headers it holds; the LZH extractor reads every header with that
// system mark as 2 bytes longer, and so does this reader.
int64_t LevelTwoSize(std::string_view h) {
  return Le16(h, 0) + (Byte(h, 23) == kSystemOs9_68k ? 2 : 0);
}

// The header of levels 0 and 1 (its size byte, then that many bytes and two more), with the name
// and the CRC-16 behind it taken.
std::string BasicHeader(ArchiveSource& src, const WalkState& walk, CatalogueRecord& rec) {
  const size_t size = Byte(src.ReadAt(walk.position, 1), 0);
  std::string h = src.ReadAt(walk.position, size + 2);
  const size_t nameLength = Byte(h, 21);
  rec.name = NameField(std::string_view(h).substr(std::min<size_t>(22, h.size()), nameLength));
  rec.crc16 = Le16(h, 22 + nameLength);
  return h;
}

// Level 0: header size, checksum, method, sizes, DOS time, attribute, level, name, CRC-16, and
// an optional extension area (the system mark and its data) up to the end of the header.
RecordOutcome LevelZero(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = BasicHeader(src, walk, rec);
  const size_t size = Byte(h, 0);
  rec.compressedSize = Le32(h, 7);
  rec.caselessName = true;
  walk.nextRecord = walk.position + static_cast<int64_t>(size) + 2 + rec.compressedSize;
  return RecordOutcome::kRecord;
}

// Level 1: the level-0 fields, the system mark and the size of the first extended header; the
// extended headers follow the basic header and count in its compressed size.
RecordOutcome LevelOne(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = BasicHeader(src, walk, rec);
  const size_t size = Byte(h, 0);
  const size_t nameLength = Byte(h, 21);
  rec.caselessName = CaselessSystem(Byte(h, 24 + nameLength));
  const int64_t extendedAt = walk.position + static_cast<int64_t>(size) + 2;
  const Extended x = ReadExtendedHeaders(src, extendedAt, Le16(h, size), -1);
  TakeNames(x, rec);
  const int64_t counted = Le32(h, 7);
  rec.compressedSize = x.hasSizes ? x.compressedSize
                                  : (counted > x.totalSize ? counted - x.totalSize : 0);
  if (x.hasSizes) rec.uncompressedSize = x.uncompressedSize;
  walk.nextRecord = extendedAt + x.totalSize + rec.compressedSize;
  return RecordOutcome::kRecord;
}

// Level 2: a 16-bit size of the whole header, Unix time, CRC-16, system mark; the name lives in
// the extended headers inside the header.
RecordOutcome LevelTwo(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = src.ReadAt(walk.position, kLevelTwoFixed);
  const int64_t size = LevelTwoSize(h);
  if (h.size() < kLevelTwoFixed || size < static_cast<int64_t>(kLevelTwoFixed)) {
    return RecordOutcome::kNoRecord;
  }
  rec.crc16 = Le16(h, 21);
  rec.caselessName = CaselessSystem(Byte(h, 23));
  DosStampOf(Le32(h, 15), rec.dosDate, rec.dosTime);
  const int64_t headerEnd = walk.position + size;
  const Extended x =
      ReadExtendedHeaders(src, walk.position + kLevelTwoFixed, Le16(h, 24), headerEnd);
  TakeNames(x, rec);
  rec.compressedSize = x.hasSizes ? x.compressedSize : Le32(h, 7);
  if (x.hasSizes) rec.uncompressedSize = x.uncompressedSize;
  walk.nextRecord = headerEnd + rec.compressedSize;
  return RecordOutcome::kRecord;
}

// A "-lhd-" record holds no data. A directory is listed as ZIP lists its directory entries: by
// its path, with an empty name. A symbolic link carries its target behind a "|" in its name; it
// is listed under its own name and is never read or flagged.
void TakeDirectoryEntry(CatalogueRecord& rec) {
  const size_t bar = rec.name.find('|');
  if (bar != std::string::npos) {
    rec.name.erase(bar);
    rec.symbolicLink = true;
  } else if (rec.name.empty() || (rec.name.back() != '/' && rec.name.back() != '\\')) {
    rec.name += '/';
  }
}

// Whether a level-2 header at `start` carries the CRC-16 of itself and it checks out (the CRC
// is taken with its own two bytes as zeros).
bool LevelTwoCrcChecksOut(ArchiveSource& src, int64_t start) {
  const std::string fixed = src.ReadAt(start, kLevelTwoFixed);
  const int64_t size = LevelTwoSize(fixed);
  if (fixed.size() < kLevelTwoFixed || size < static_cast<int64_t>(kLevelTwoFixed)) return false;
  const Extended x =
      ReadExtendedHeaders(src, start + kLevelTwoFixed, Le16(fixed, 24), start + size);
  if (x.headerCrcAt < 0) return false;
  std::string h = src.ReadAt(start, static_cast<size_t>(size));
  if (static_cast<int64_t>(h.size()) < size) return false;
  const size_t at = static_cast<size_t>(x.headerCrcAt - start);
  const uint16_t stored = Le16(h, at);
  h[at] = h[at + 1] = '\0';
  return Crc16(h) == stored;
}

bool LzhSetUp(ArchiveSource&, WalkState&) { return true; }

RecordOutcome LzhStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  // The fields at the same place in every level: method, sizes, time, level.
  const std::string h = src.ReadAt(walk.position, 22);
  if (h.size() < 22 || !IsLzhMethod(std::string_view(h).substr(2, 5))) {
    return RecordOutcome::kNoRecord;  // also the zero byte that ends an archive
  }
  rec.methodText = " " + h.substr(2, 5) + "  ";
  rec.uncompressedSize = Le32(h, 11);
  rec.dosTime = Le16(h, 15);
  rec.dosDate = Le16(h, 17);
  RecordOutcome outcome;
  switch (Byte(h, 20)) {
    case 0: outcome = LevelZero(src, walk, rec); break;
    case 1: outcome = LevelOne(src, walk, rec); break;
    case 2: outcome = LevelTwo(src, walk, rec); break;
    default: return RecordOutcome::kNoRecord;  // level 3 and unknown levels
  }
  if (walk.nextRecord + 1 >= walk.fileLength) walk.endReached = true;
  if (outcome == RecordOutcome::kRecord && h.compare(2, 5, "-lhd-") == 0) TakeDirectoryEntry(rec);
  return outcome;
}

}  // namespace

bool LzhHeaderChecksOut(ArchiveSource& src, int64_t start) {
  const std::string h = src.ReadAt(start, 22);
  if (h.size() < 22 || !IsLzhMethod(std::string_view(h).substr(2, 5)) || h[6] != '-') {
    return false;
  }
  switch (Byte(h, 20)) {
    case 0:
    case 1: {
      const size_t size = Byte(h, 0);
      if (size < 22) return false;
      const std::string header = src.ReadAt(start + 2, size);
      if (header.size() < size) return false;
      unsigned sum = 0;
      for (unsigned char c : header) sum += c;
      return (sum & 0xFF) == Byte(h, 1);
    }
    case 2: return LevelTwoCrcChecksOut(src, start);
    default: return false;
  }
}

const ArchiveReader kLzhReader{"LZH", LzhSetUp, LzhStep};

}  // namespace kx
