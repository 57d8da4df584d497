// LZH member headers of levels 0, 1 and 2 (LHarc, LHA, LArc and PMarc methods): each header sits
// in front of its member's data; names, directories and 64-bit sizes may come from extended
// headers. Level 3 and unknown levels are not read.
#pragma once

#include <string_view>

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kLzhReader;

// The method families that share the header layout: LHarc/LHA, LArc and PMarc ("-lh5-", "-lz5-",
// "-pm2-" ...).
bool IsLzhMethod(std::string_view method);

}  // namespace kx
