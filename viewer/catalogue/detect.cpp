#include "viewer/catalogue/detect.h"

#include <zlib.h>

#include <algorithm>

#include "common/text.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/zip.h"

namespace kx {

namespace {

constexpr int64_t kBlock = 2048;
constexpr int64_t kSearchLimit = 20480;
constexpr int64_t kLzhWindowStart = 1023;
// Stubs of today's self-extractors are far longer than the search above reaches; an ARJ main
// header is looked for this far into the file.
constexpr int64_t kArjHeaderSearch = 4 * 1024 * 1024;
constexpr int64_t kArjSearchBlock = 64 * 1024;
// How far into the file an LZH header is looked for.
constexpr int64_t kLzhHeaderSearch = 256 * 1024;
// The file type of the main header.
constexpr uint8_t kArjMainHeaderType = 2;
// The longest basic header ARJ writes.
constexpr uint16_t kArjMaxBasicSize = 2600;

// A ZIP found by its end record at the end of the file: the central directory it names (with
// the offsets adjusted for the stub or not) starts with a central directory header.
bool ZipByEndRecord(ArchiveSource& src, EmbeddedArchive& found) {
  const auto directory = FindZipDirectory(src);
  if (!directory || src.ReadAt(*directory, kZipCentralSignature.size()) != kZipCentralSignature) {
    return false;
  }
  found.kind = kKindZip;
  found.start = *directory;
  return true;
}

// An ARJ archive found by its main header: the header id, a basic header of a size ARJ writes
// with the main header's file type, and the CRC-32 behind it that matches the basic header.
bool ArjByMainHeader(ArchiveSource& src, EmbeddedArchive& found) {
  const int64_t limit = std::min(src.Length(), kArjHeaderSearch);
  // Blocks overlap by a whole header, so that none is missed at a block's end.
  const int64_t overlap = 4 + kArjMaxBasicSize + 4;
  for (int64_t offset = 0; offset < limit; offset += kArjSearchBlock) {
    const std::string block = src.ReadAt(offset, static_cast<size_t>(kArjSearchBlock + overlap));
    for (size_t at = block.find(kArjHeaderId); at != std::string::npos;
         at = block.find(kArjHeaderId, at + 1)) {
      if (at >= static_cast<size_t>(kArjSearchBlock)) break;
      const uint16_t basicSize = Le16(block, at + 2);
      if (basicSize == 0 || basicSize > kArjMaxBasicSize || at + 8 + basicSize > block.size() ||
          Byte(block, at + 4 + 6) != kArjMainHeaderType) {
        continue;
      }
      const auto* basic = reinterpret_cast<const Bytef*>(block.data() + at + 4);
      if (crc32(0L, basic, basicSize) == Le32(block, at + 4 + basicSize)) {
        found.kind = kKindArj;
        found.start = offset + static_cast<int64_t>(at);
        return true;
      }
    }
  }
  return false;
}

// An LZH archive found by its first header: a method text of the LZH families and a level-0 or
// level-1 header whose checksum (the sum of its bytes after the first two) checks out. So also
// a LArc self-extractor, whose -lz methods the "-lh" search cannot see, is found.
bool LzhByHeader(ArchiveSource& src, EmbeddedArchive& found) {
  const std::string block = src.ReadAt(0, static_cast<size_t>(kLzhHeaderSearch));
  for (size_t at = block.find('-', 2); at != std::string::npos; at = block.find('-', at + 1)) {
    const size_t start = at - 2;
    if (!IsLzhMethod(std::string_view(block).substr(at, 3))) continue;
    if (Byte(block, start + 6) != '-' || Byte(block, start + 20) > 1) continue;
    const size_t size = Byte(block, start);
    if (size < 22 || start + 2 + size > block.size()) continue;
    unsigned sum = 0;
    for (size_t i = start + 2; i < start + 2 + size; ++i) sum += static_cast<uint8_t>(block[i]);
    if ((sum & 0xFF) != Byte(block, start + 1)) continue;
    found.kind = kKindLzh;
    found.start = static_cast<int64_t>(start);
    return true;
  }
  return false;
}

}  // namespace

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot + 1, 3);
}

int KindOfName(const std::string& upperName) {
  const std::string ext = ExtensionOf(upperName);
  if (ext.empty()) return kKindPlain;
  const size_t at = kKindString.find(ext);
  if (at == std::string_view::npos || at % 3 != 0) return kKindPlain;
  if (at == 24) return kKindPak;  // SDN
  return static_cast<int>(at / 3) + 1;
}

EmbeddedArchive FindEmbeddedArchive(ArchiveSource& src) {
  EmbeddedArchive found;
  const int64_t length = src.Length();
  const std::string head = src.ReadAt(0, 128);
  if (UpperAscii(head).find("SFX") != std::string::npos && length > 3072) {
    const std::string window = src.ReadAt(kLzhWindowStart, kBlock);
    const size_t at = window.find("-lh");
    if (at != std::string::npos) {
      // The header starts two bytes before its method text.
      found.kind = kKindLzh;
      found.start = kLzhWindowStart + static_cast<int64_t>(at) - 2;
      return found;
    }
  }
  if (length <= kBlock) return found;
  for (int64_t offset = 0; offset < kSearchLimit; offset += kBlock) {
    const std::string block = src.ReadAt(offset, kBlock);
    if (block.empty()) break;
    size_t at = block.find(kZipLocalSignature);
    if (at != std::string::npos) {
      found.kind = kKindZip;
      found.start = offset + static_cast<int64_t>(at);
      return found;
    }
    if (block.find("aRJsfX") != std::string::npos) found.arjStubSeen = true;
    at = block.find(kArjHeaderId);
    if (at != std::string::npos && offset > kBlock && found.arjStubSeen) {
      found.kind = kKindArj;
      found.start = offset + static_cast<int64_t>(at);
      return found;
    }
  }
  if (!ZipByEndRecord(src, found) && !ArjByMainHeader(src, found)) LzhByHeader(src, found);
  return found;
}

}  // namespace kx
