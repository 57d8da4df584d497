#include "viewer/catalogue/detect.h"

#include <algorithm>

#include "common/text.h"
#include "common/todays_kinds.h"
#include "viewer/catalogue/arc_pak.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/modern.h"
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

// An ARJ archive found by its main header, anywhere in the first part of the file.
bool ArjByMainHeader(ArchiveSource& src, EmbeddedArchive& found) {
  const int64_t limit = std::min(src.Length(), kArjHeaderSearch);
  // Blocks overlap by a whole header, so that none is missed at a block's end.
  const size_t overlap = kArjMaxMainHeader;
  for (int64_t offset = 0; offset < limit; offset += kArjSearchBlock) {
    const std::string block = src.ReadAt(offset, static_cast<size_t>(kArjSearchBlock) + overlap);
    for (size_t at = block.find(kArjHeaderId); at < static_cast<size_t>(kArjSearchBlock);
         at = block.find(kArjHeaderId, at + 1)) {
      if (ArjMainHeaderChecksOut(std::string_view(block).substr(at))) {
        found.kind = kKindArj;
        found.start = offset + static_cast<int64_t>(at);
        return true;
      }
    }
  }
  return false;
}

// An LZH archive found by its first header, one that checks out (so also a LArc self-extractor,
// whose -lz methods the "-lh" search cannot see, and a level-2 header far into the file).
bool LzhByHeader(ArchiveSource& src, EmbeddedArchive& found) {
  const std::string block = src.ReadAt(0, static_cast<size_t>(kLzhHeaderSearch));
  for (size_t at = block.find('-', 2); at != std::string::npos; at = block.find('-', at + 1)) {
    if (!IsLzhMethod(std::string_view(block).substr(at, 3)) || Byte(block, at + 4) != '-') {
      continue;
    }
    const int64_t start = static_cast<int64_t>(at) - 2;
    if (!LzhHeaderChecksOut(src, start)) continue;
    found.kind = kKindLzh;
    found.start = start;
    return true;
  }
  return false;
}

// An ARC or PAK member header at the start: the marker, a method of those archivers, a stored
// name of DOS characters ended by a NUL, and a compressed size the file can hold.
bool ArcByFirstHeader(ArchiveSource& src) {
  const std::string h = src.ReadAt(0, kArcHeaderSize);
  if (h.size() < kArcHeaderSize || Byte(h, 0) != kArcMarker) return false;
  const int method = Byte(h, 1);
  if (method < 1 || method > 11) return false;
  const size_t end = h.find('\0', 2);
  if (end == std::string::npos || end == 2 || end > 14) return false;
  for (size_t i = 2; i < end; ++i) {
    if (Byte(h, i) <= ' ' || Byte(h, i) >= 127) return false;
  }
  return Le32(h, 15) <= static_cast<uint64_t>(src.Length());
}

// 7z and RAR by their marks: one whose directory cannot be read (locked by a password,
// damaged, or only begun) is still one of them.
bool HasModernMark(ArchiveSource& src) {
  static constexpr std::string_view k7zMark{"7z\xBC\xAF\x27\x1C", 6};
  static constexpr std::string_view kRarMark{"Rar!\x1A\x07", 6};
  const std::string head = src.ReadAt(0, k7zMark.size());
  return head == k7zMark || head == kRarMark;
}

bool HoldsArchiveOfKind(ArchiveSource& src, int kind, int64_t decoderMemory) {
  EmbeddedArchive found;
  switch (kind) {
    case kKindZip:
      return src.ReadAt(0, kZipLocalSignature.size()) == kZipLocalSignature ||
             ZipByEndRecord(src, found);
    case kKindLzh: return LzhHeaderChecksOut(src, 0);
    case kKindArj: {
      const std::string head = src.ReadAt(0, kArjMaxMainHeader);
      return head.compare(0, kArjHeaderId.size(), kArjHeaderId) == 0 &&
             ArjMainHeaderChecksOut(head);
    }
    case kKindPak:
    case kKindArc: return ArcByFirstHeader(src);
    case kKindExe:
    case kKindCom: return FindEmbeddedArchive(src).kind != kKindPlain;
    case kKindModern: return HasModernMark(src) || IsModernArchive(src, decoderMemory);
    default: return false;
  }
}

}  // namespace

int ArchiveKindOfContent(ArchiveSource& src, const std::string& upperName, int64_t decoderMemory) {
  const int guess = KindOfName(upperName);
  if (HoldsArchiveOfKind(src, guess, decoderMemory)) return guess;
  // A self-extractor by content only behind the executable's mark: any other file that merely
  // carries an archive somewhere is no archive.
  const bool executable = src.ReadAt(0, 2) == "MZ";
  for (int kind : {kKindZip, kKindLzh, kKindArj, kKindArc, kKindExe, kKindModern}) {
    if (kind == guess || (kind == kKindExe && !executable)) continue;
    if (HoldsArchiveOfKind(src, kind, decoderMemory)) return kind;
  }
  return kKindPlain;
}

std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {};
  return name.substr(dot + 1, 3);
}

int KindOfName(const std::string& upperName) {
  const std::string ext = ExtensionOf(upperName);
  if (ext.empty()) return kKindPlain;
  for (std::string_view modern : kTodaysKindExtensions) {
    if (ext == modern) return kKindModern;
  }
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
    for (size_t at = window.find("-lh"); at != std::string::npos; at = window.find("-lh", at + 1)) {
      // The header starts two bytes before its method text. A method text that is no header
      // (in the stub, or a damaged one) is passed over for the next, then the other searches.
      const int64_t start = kLzhWindowStart + static_cast<int64_t>(at) - 2;
      if (LzhHeaderChecksOut(src, start)) {
        found.kind = kKindLzh;
        found.start = start;
        return found;
      }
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
    if (offset <= kBlock || !found.arjStubSeen) continue;
    // Only a main header starts the archive: a local header (of an archive further on, or taken
    // out of one) and the id in the stub's code are passed over.
    for (at = block.find(kArjHeaderId); at != std::string::npos;
         at = block.find(kArjHeaderId, at + 1)) {
      const int64_t start = offset + static_cast<int64_t>(at);
      if (ArjMainHeaderChecksOut(src.ReadAt(start, kArjMaxMainHeader))) {
        found.kind = kKindArj;
        found.start = start;
        return found;
      }
    }
  }
  if (!ZipByEndRecord(src, found) && !ArjByMainHeader(src, found)) LzhByHeader(src, found);
  return found;
}

}  // namespace kx
