#include "viewer/catalogue/arc_pak.h"

namespace kx {

namespace {

constexpr size_t kNameField = 13;

// Name, sizes, date, time and CRC of the shared layout.
void TakeHeaderFields(const std::string& h, CatalogueRecord& rec) {
  rec.name = TextUpToNul(h, 2, kNameField);
  rec.compressedSize = Le32(h, 15);
  rec.dosDate = Le16(h, 19);
  rec.dosTime = Le16(h, 21);
  rec.crc16 = Le16(h, 23);
  rec.uncompressedSize = Le32(h, 25);
}

int64_t AfterData(const WalkState& walk, const CatalogueRecord& rec) {
  return walk.position + static_cast<int64_t>(kArcHeaderSize) + rec.compressedSize;
}

// The end of the walk, the same for both: the headers and data so far fill the file, or no
// header fits behind this member. `counted` is the number of member records read.
bool LastRecord(const WalkState& walk, int64_t counted) {
  return static_cast<int64_t>(kArcHeaderSize) * counted + walk.arcRunningTotal >= walk.fileLength ||
         walk.nextRecord + static_cast<int64_t>(kArcHeaderSize) >= walk.fileLength;
}

bool ArcSetUp(ArchiveSource&, WalkState& walk) {
  walk.arcRunningTotal = 0;
  return true;
}

RecordOutcome PakStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = src.ReadAt(walk.position, kArcHeaderSize);
  if (Byte(h, 0) != kArcMarker) return RecordOutcome::kNoRecord;
  const int method = Byte(h, 1);
  if (method == 0) return RecordOutcome::kEndMarker;
  rec.methodText = PakMethodText(method);
  TakeHeaderFields(h, rec);
  walk.arcRunningTotal += rec.compressedSize;
  walk.nextRecord = AfterData(walk, rec);
  if (LastRecord(walk, walk.recordsRead)) walk.endReached = true;
  return RecordOutcome::kRecord;
}

RecordOutcome ArcStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string h = src.ReadAt(walk.position, kArcHeaderSize);
  if (Byte(h, 0) != kArcMarker) return RecordOutcome::kNoRecord;
  // The high byte of the signed word of bytes 0 and 1: method bytes 128-255 are negative.
  const int method = static_cast<int8_t>(Byte(h, 1));
  if (method < 1) return RecordOutcome::kEndMarker;
  TakeHeaderFields(h, rec);
  if (method >= 20) {
    rec.skip = true;
  } else {
    rec.methodText = ArcMethodText(method, rec.unreadableMethod);
  }
  walk.arcRunningTotal += rec.compressedSize;
  walk.nextRecord = AfterData(walk, rec);
  // A skipped record is not counted.
  if (LastRecord(walk, walk.recordsRead - (rec.skip ? 1 : 0))) walk.endReached = true;
  return rec.skip ? RecordOutcome::kSkip : RecordOutcome::kRecord;
}

}  // namespace

const ArchiveReader kPakReader{"PAK", ArcSetUp, PakStep};
const ArchiveReader kArcReader{"ARC", ArcSetUp, ArcStep};

std::string PakMethodText(int method) {
  switch (method) {
    case 1: return "--------";
    case 2: return "  None  ";
    case 3: return "  RLE   ";
    case 4: return "Huffman ";
    case 5: case 6: case 7: case 8: case 9: return "  LZW   ";
    case 10: return "Crushed ";
    case 11: return "Distill ";
    default: return "New\\Unk.";
  }
}

std::string ArcMethodText(int method, bool& unreadable) {
  unreadable = false;
  switch (method) {
    case 2: return " Stored ";
    case 3: return " Packed ";
    case 4: return "Squeezed";
    case 5: case 6: case 7: case 8: return "Crunched";
    case 9: return "Squashed";
    case 10: unreadable = true; return "Trimmed ";
    default: unreadable = true; return "New\\Unk.";
  }
}

}  // namespace kx
