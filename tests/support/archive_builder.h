// Hand-made archive bytes for tests: the records that no real archiver writes on request
// (marks, methods, odd sizes, offsets) built field by field. Sizes default to the data's length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

uint32_t Crc32(const std::string& data);
// DOS packed date and time.
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

struct ZipMember {
  std::string name = {};
  std::string data = {};
  int16_t method = 0;
  uint16_t flags = 0;
  uint16_t versionMadeBy = 20;  // low byte version x 10, high byte host system
  uint16_t internalAttributes = 0;
  uint16_t dosTime = 0, dosDate = 0;
  std::string extra = {};
  std::string comment = {};
  int64_t compressedSize = -1;    // -1: data.size()
  int64_t uncompressedSize = -1;  // -1: data.size()
  int64_t crc32 = -1;             // -1: the CRC-32 of data (as stored)
};

// Local headers with the data, the central directory, the end record and its comment.
// `prefix` goes in front (a self-extractor stub); offsets are absolute, as zip -A leaves them.
std::string BuildZip(const std::vector<ZipMember>& members, const std::string& archiveComment = {},
                     const std::string& prefix = {});
// Only a ZIP local header signature with a few bytes behind it (for the self-extracting search).
std::string ZipLocalHeaderOnly();

struct LzhMember {
  std::string name = {};
  std::string data = {};
  std::string method = "-lh0-";
  uint16_t dosTime = 0, dosDate = 0;
  uint16_t crc16 = 0;
  int64_t uncompressedSize = -1;
  int level = 0;
  char system = 'M';               // levels 1 and 2: the system mark
  std::string extensionArea = {};  // level 0: what follows the CRC-16 inside the header
  // Levels 1 and 2: the extended headers, each its type byte and data (sizes are added).
  std::vector<std::string> extended = {};
  uint32_t unixTime = 0;  // level 2
  bool padded = false;    // level 2: one byte of padding at the header's end
  // Level 2: a common extended header first, with the CRC-16 of the whole header in it.
  bool headerCrc = false;
  // Level 2: the header size stored this many bytes short of the header (the OS-9/68k packer's
  // 2); the header CRC-16 is taken over the header as stored.
  int sizeShortBy = 0;
};
// The CRC-16 of the LZH formats.
uint16_t LzhCrc16(const std::string& data);
// Headers of the member's level and data, then the closing zero byte.
std::string BuildLzh(const std::vector<LzhMember>& members, bool closingZero = true);

struct ArcMember {
  std::string name = {};
  std::string data = {};
  uint8_t method = 2;
  uint16_t dosTime = 0, dosDate = 0;
  uint16_t crc16 = 0;
  int64_t uncompressedSize = -1;
};
// 29-byte headers (marker 26) and data, then the two-byte end marker (26, 0). PAK and ARC.
std::string BuildArc(const std::vector<ArcMember>& members, bool endMarker = true);

struct ArjMember {
  std::string name = {};
  std::string data = {};
  uint8_t method = 0;
  uint16_t dosTime = 0, dosDate = 0;
  uint32_t crc32 = 0;
  int64_t uncompressedSize = -1;
  std::vector<std::string> extendedHeaders = {};  // each written as size, bytes, CRC-32
};
// Main header, local headers with data, and the closing header of size 0.
std::string BuildArj(const std::vector<ArjMember>& members,
                     const std::vector<std::string>& mainExtendedHeaders = {});

// The first 13 bytes of a GIF file: signature, version, screen size, packed flags, background,
// aspect; then `bodyBytes` more bytes.
std::string BuildGif(uint16_t width, uint16_t height, uint8_t packed, size_t bodyBytes = 0,
                     const std::string& signature = "GIF89a");

void WriteBytes(const std::string& linuxPath, const std::string& bytes);

}  // namespace kx::test
