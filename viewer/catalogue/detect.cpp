#include "viewer/catalogue/detect.h"

#include <algorithm>

#include "common/text.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/zip.h"

namespace kx {

namespace {

constexpr int64_t kBlock = 2048;
constexpr int64_t kSearchLimit = 20480;
constexpr int64_t kLzhWindowStart = 1023;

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
  return found;
}

}  // namespace kx
