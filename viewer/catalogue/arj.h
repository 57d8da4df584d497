// ARJ headers: a main header, then one local header per member in front of its data.
#pragma once

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kArjReader;

// "\x60\xEA": the header id, which the self-extracting search looks for.
inline constexpr std::string_view kArjHeaderId{"\x60\xEA", 2};

}  // namespace kx
