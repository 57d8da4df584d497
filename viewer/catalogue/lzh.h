// LZH member headers of levels 0, 1 and 2 (LHarc, LHA, LArc and PMarc methods): each header sits
// in front of its member's data; names, directories and 64-bit sizes may come from extended
// headers. Directories and symbolic links ("-lhd-") are members without data. Level 3 and
// unknown levels are not read.
#pragma once

#include <string_view>

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kLzhReader;

// The method families that share the header layout: LHarc/LHA, LArc and PMarc ("-lh5-", "-lz5-",
// "-pm2-" ...).
bool IsLzhMethod(std::string_view method);

// Whether an LZH header starts at `start` and proves itself: a method of the LZH families and a
// level-0 or level-1 header whose checksum (the low byte of the sum of its bytes after the first
// two) checks out, or a level-2 header whose own CRC-16 does. A self-extractor's stub holds
// method texts that are no header.
bool LzhHeaderChecksOut(ArchiveSource& src, int64_t start);

}  // namespace kx
