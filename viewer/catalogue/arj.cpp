#include "viewer/catalogue/arj.h"

#include <zlib.h>

namespace kx {

namespace {

// The file type of the main header.
constexpr uint8_t kMainHeaderType = 2;
// The longest basic header ARJ writes.
constexpr uint16_t kMaxBasicSize = 2600;

// Host systems whose archivers store the time stamp as seconds since 1970 (the ARJ of Unix
// systems does), not as a DOS date and time.
bool UnixTimeStamp(int hostOs) { return hostOs == 2 || hostOs == 8; }

// The member's flags: bit 0, its data is garbled with a password.
constexpr uint8_t kGarbled = 0x01;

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
  rec.compressedSize = Le32(b, 12);
  rec.uncompressedSize = Le32(b, 16);
  rec.encrypted = (Byte(b, 4) & kGarbled) != 0;
  rec.crc32 = Le32(b, 20);
  rec.name = TextUpToNul(b, nameAt, basicSize);
  const int64_t dataStart = SkipExtendedHeaders(src, walk.position + 4 + basicSize + 4);
  walk.nextRecord = dataStart + rec.compressedSize;
  if (walk.nextRecord + 5 > walk.fileLength) walk.endReached = true;
  return RecordOutcome::kRecord;
}

}  // namespace

bool ArjMainHeaderChecksOut(std::string_view bytes) {
  if (bytes.substr(0, 2) != kArjHeaderId) return false;
  const uint16_t basicSize = Le16(bytes, 2);
  if (basicSize == 0 || basicSize > kMaxBasicSize || bytes.size() < 8u + basicSize ||
      Byte(bytes, 4 + 6) != kMainHeaderType) {
    return false;
  }
  const auto* basic = reinterpret_cast<const Bytef*>(bytes.data() + 4);
  return crc32(0L, basic, basicSize) == Le32(bytes, 4u + basicSize);
}

const ArchiveReader kArjReader{"ARJ", ArjSetUp, ArjStep};

}  // namespace kx
