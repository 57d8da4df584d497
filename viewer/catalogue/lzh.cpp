#include "viewer/catalogue/lzh.h"

namespace kx {

namespace {

bool LzhSetUp(ArchiveSource&, WalkState&) { return true; }

RecordOutcome LzhStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  const std::string first = src.ReadAt(walk.position, 1);
  const size_t size = Byte(first, 0);  // header bytes after the first two
  // The header as offsets 0 .. size + 1.
  const std::string h = first + src.ReadAt(walk.position + 1, size + 1);
  if (h.size() < 7 || h.compare(2, 3, "-lh") != 0) return RecordOutcome::kNoRecord;
  rec.methodText = " " + h.substr(2, 5) + "  ";
  rec.compressedSize = static_cast<int32_t>(Le32(h, 7));
  rec.uncompressedSize = static_cast<int32_t>(Le32(h, 11));
  rec.dosTime = Le16(h, 15);
  rec.dosDate = Le16(h, 17);
  const size_t nameLength = Byte(h, 21);
  rec.name = h.size() > 22 ? h.substr(22, nameLength) : std::string();
  rec.crc16 = Le16(h, h.size() - 2);
  const int64_t afterHeader = walk.position + static_cast<int64_t>(size) + 2;
  walk.nextRecord = afterHeader + static_cast<uint32_t>(rec.compressedSize);
  if (walk.nextRecord + 1 >= walk.fileLength) walk.endReached = true;
  return RecordOutcome::kRecord;
}

}  // namespace

const ArchiveReader kLzhReader{"LZH", LzhSetUp, LzhStep};

}  // namespace kx
