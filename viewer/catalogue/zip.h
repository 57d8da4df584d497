// The ZIP member directory: the end record near the end of the file, then the central directory
// walked header by header; the method names and the zip-extra facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kZipReader;

// "PK", 3, 4: the local header, which the self-extracting search looks for.
inline constexpr std::string_view kZipLocalSignature{"PK\x03\x04", 4};
// "PK", 1, 2: every central directory header starts with it.
inline constexpr std::string_view kZipCentralSignature{"PK\x01\x02", 4};

// File offset of the end record, searched in three overlapping windows over the last 9216
// bytes; nullopt when none of them holds the signature.
std::optional<int64_t> FindZipEndRecord(ArchiveSource& src);

// File offset of the first central directory header: from the end record, or from the Zip64
// end record that its locator names, corrected for a stub put in front without adjusting the
// offsets. nullopt when there is no end record.
std::optional<int64_t> FindZipDirectory(ArchiveSource& src);

// Method column text; `newest` becomes 2 for method 8, 1 for an unknown method, else unchanged.
std::string ZipMethodText(int16_t method, uint16_t flags, int& newest);
// Host system text from the version-made-by field.
std::string ZipHostText(uint16_t versionMadeBy);
std::string ZipTypeText(uint16_t internalAttributes);
std::string ZipMadeByText(uint8_t versionByte);
bool ZipHasAvMark(uint8_t versionByte, uint16_t flags);
std::string ZipAvText(uint8_t versionByte, uint16_t flags);

}  // namespace kx
