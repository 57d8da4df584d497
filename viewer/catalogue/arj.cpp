#include "viewer/catalogue/arj.h"

#include <ctime>

namespace kx {

namespace {

// Host systems whose archivers store the time stamp as seconds since 1970 (the ARJ of Unix
// systems does), not as a DOS date and time.
bool UnixTimeStamp(int hostOs) { return hostOs == 2 || hostOs == 8; }

// Seconds since 1970 as the DOS date and time words of the local time.
void DosStampOf(uint32_t seconds, uint16_t& dosDate, uint16_t& dosTime) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local) || local.tm_year < 80 || local.tm_year > 207) {
    dosDate = 0;
    dosTime = 0;
    return;
  }
  dosDate = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// More than any archiver writes; a run of bogus sizes in a damaged file stops here.
constexpr int kMaxExtendedHeaders = 256;

// The position just behind the extended headers that start at `at` with their 2-byte size:
// each is its size, that many bytes and a 4-byte CRC, until a size of 0. Every round moves on,
// and past the end of the file a size reads as 0, so the walk always ends.
int64_t SkipExtendedHeaders(ArchiveSource& src, int64_t at) {
  for (int i = 0; i < kMaxExtendedHeaders; ++i) {
    const uint16_t size = Le16(src.ReadAt(at, 2), 0);
    at += 2;
    if (size == 0) return at;
    at += static_cast<int64_t>(size) + 4;
  }
  return at;
}

bool ArjSetUp(ArchiveSource& src, WalkState& walk) {
  const std::string head = src.ReadAt(walk.position, 4);
  const uint16_t basicSize = Le16(head, 2);
  // Header id and size, the basic header, its CRC-32; then the extended headers.
  walk.position = SkipExtendedHeaders(src, walk.position + 4 + basicSize + 4);
  return true;
}

RecordOutcome ArjStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string head = src.ReadAt(walk.position, 4);
  const uint16_t basicSize = Le16(head, 2);
  if (basicSize == 0) {
    walk.endReached = true;
    return RecordOutcome::kEndMarker;
  }
  const std::string b = src.ReadAt(walk.position + 4, basicSize);
  const size_t nameAt = Byte(b, 0);
  rec.methodText = " Type " + std::to_string(Byte(b, 5)) + " ";
  rec.dosTime = Le16(b, 8);
  rec.dosDate = Le16(b, 10);
  if (UnixTimeStamp(Byte(b, 3))) DosStampOf(Le32(b, 8), rec.dosDate, rec.dosTime);
  rec.compressedSize = static_cast<int32_t>(Le32(b, 12));
  rec.uncompressedSize = static_cast<int32_t>(Le32(b, 16));
  rec.crc32 = Le32(b, 20);
  rec.name = TextUpToNul(b, nameAt, basicSize);
  const int64_t dataStart = SkipExtendedHeaders(src, walk.position + 4 + basicSize + 4);
  walk.nextRecord = dataStart + static_cast<uint32_t>(rec.compressedSize);
  if (walk.nextRecord + 5 > walk.fileLength) walk.endReached = true;
  return RecordOutcome::kRecord;
}

}  // namespace

const ArchiveReader kArjReader{"ARJ", ArjSetUp, ArjStep};

}  // namespace kx
