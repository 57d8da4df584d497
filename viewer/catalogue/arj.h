// ARJ headers: a main header, then one local header per member in front of its data.
#pragma once

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kArjReader;

// "\x60\xEA": the header id, which the self-extracting search looks for.
inline constexpr std::string_view kArjHeaderId{"\x60\xEA", 2};

// The most bytes a main header takes: header id, size, the longest basic header ARJ writes, and
// its CRC-32.
inline constexpr size_t kArjMaxMainHeader = 2 + 2 + 2600 + 4;

// Whether `bytes` start with an ARJ main header that proves itself: the header id, a basic
// header of a size ARJ writes with the main header's file type, and the CRC-32 behind it that
// matches it. A local header, or the id met in a self-extractor's code, is no main header.
bool ArjMainHeaderChecksOut(std::string_view bytes);

}  // namespace kx
