// The reader of today's kinds (libarchive) on any bytes: the directory walk as the catalogue pass
// makes it, then the first members decoded by position as a read would, into a bounded sink. No
// crash, no read outside a buffer, no endless walk, never more bytes than a member's listed size.
#include <string>

#include "fuzz/reader_walk.h"
#include "viewer/catalogue/modern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::MemorySource src(bytes);
  kx::WalkState walk;
  walk.fileLength = src.Length();
  walk.archiveName = "FUZZ.GZ";
  walk.decoderMemoryLimit = int64_t{64} << 20;
  if (!kx::kModernReader.setUp(src, walk)) return 0;
  std::vector<kx::CatalogueRecord> members;
  for (int records = 0; records < kx::kMaxMembers; ++records) {
    kx::CatalogueRecord rec;
    const kx::RecordOutcome outcome = kx::kModernReader.step(src, walk, rec);
    if (outcome == kx::RecordOutcome::kNoRecord || outcome == kx::RecordOutcome::kEndMarker) break;
    if (outcome == kx::RecordOutcome::kRecord) {
      if (rec.compressedSize < 0 || rec.uncompressedSize < 0) __builtin_trap();
      const kx::NormalisedName n = kx::NormaliseMemberName(rec.name);
      const std::string line =
          kx::MemberLine(kx::ListingLayout::kNormal, rec, kx::ListedMember{n.name, "None"});
      for (char c : line) {
        if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
      }
      members.push_back(rec);
    }
    if (walk.endReached) break;
    if (walk.nextRecord <= walk.position) __builtin_trap();
    walk.position = walk.nextRecord;
  }
  walk.readerState.reset();
  for (size_t i = 0; i < members.size() && i < 3; ++i) {
    kx::MemberToDecode m;
    m.ordinal = members[i].ordinal;
    m.listedSize = std::min<int64_t>(members[i].uncompressedSize, 1 << 20);
    m.memoryLimit = int64_t{64} << 20;
    int64_t written = 0;
    std::string text;
    kx::DecodeMember(
        src, m,
        [&](const char*, size_t n) {
          written += static_cast<int64_t>(n);
          if (written > m.listedSize) __builtin_trap();
          return true;
        },
        text);
  }
  return 0;
}
