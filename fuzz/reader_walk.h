// The catalogue pass's walk over a reader, for the fuzz targets: any bytes, at most 500 records,
// and every record through the common name processing and the listing line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/reader.h"

namespace kx {

inline void FuzzWalk(const ArchiveReader& reader, const uint8_t* data, size_t size,
                     int64_t start = 0) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemorySource src(bytes);
  for (const bool zipExtra : {false, true}) {
    WalkState walk;
    walk.fileLength = src.Length();
    walk.position = start;
    walk.zipExtraMode = zipExtra;
    if (!reader.setUp(src, walk)) return;
    for (;;) {
      ++walk.recordsRead;
      CatalogueRecord rec;
      const RecordOutcome outcome = reader.step(src, walk, rec);
      if (outcome == RecordOutcome::kNoRecord || outcome == RecordOutcome::kEndMarker) break;
      if (outcome == RecordOutcome::kSkip) {
        --walk.recordsRead;
      } else {
        // Sizes, also those of 64-bit fields, are never negative.
        if (rec.compressedSize < 0 || rec.uncompressedSize < 0) __builtin_trap();
        const NormalisedName n = NormaliseMemberName(rec.name);
        if (n.name.size() > 12) __builtin_trap();
        for (char c : n.name) {
          if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
        }
        ListedMember m{n.name, "None"};
        const std::string line =
            MemberLine(zipExtra ? ListingLayout::kZipExtra : ListingLayout::kNormal, rec, m);
        for (char c : line) {
          if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
        }
      }
      if (walk.endReached) break;
      // Records never lead backwards, so a walk cannot go round in circles.
      if (walk.nextRecord <= walk.position) __builtin_trap();
      walk.position = walk.nextRecord;
      if (walk.recordsRead >= kMaxMembers) break;
    }
  }
}

}  // namespace kx
