// PAK and ARC member headers: one 29-byte layout, two method tables and two end tests.
#pragma once

#include <string>

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kPakReader;
extern const ArchiveReader kArcReader;

inline constexpr size_t kArcHeaderSize = 29;
inline constexpr uint8_t kArcMarker = 26;

std::string PakMethodText(int method);
// ARC methods 1 to 19; `unreadable` is set for those no extractor takes.
std::string ArcMethodText(int method, bool& unreadable);

}  // namespace kx
