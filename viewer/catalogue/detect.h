// What kind of file the viewed file is: by its extension, and for EXE and COM files by a search
// for the archive a self-extractor carries.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/catalogue/reader.h"

namespace kx {

// "ZIPLZHPAKARCARJEXECOMGIFSDN": the extension's position in it gives the kind.
inline constexpr std::string_view kKindString{"ZIPLZHPAKARCARJEXECOMGIFSDN"};

// The extension of a name: the text after its first ".", at most 3 characters.
std::string ExtensionOf(const std::string& name);

struct EmbeddedArchive {
  int kind = kKindPlain;  // kKindZip, kKindLzh or kKindArj; kKindPlain when none was found
  int64_t start = 0;      // where the archive begins in the file
  bool arjStubSeen = false;
};

// The self-extracting search: "-lh" behind an "SFX" mark in the first 128 bytes, else a ZIP
// local header or (after an "aRJsfX" stub, from the third block on) an ARJ header id in the
// 2048-byte blocks below offset 20480. A signature across two blocks is not found. An LZH or
// ARJ find counts only when its header checks out (LZH header checksum or CRC-16, ARJ main
// header CRC-32); else the search goes on. When that finds nothing (a stub longer than the
// search): a ZIP by its end record at the end of the file, else an ARJ by a main header that
// checks out, else an LZH archive by a header of any level that checks out.
EmbeddedArchive FindEmbeddedArchive(ArchiveSource& src);

// The kind of archive the bytes hold, for a member that may be opened in place: the kind its
// name says when the bytes bear it out, else the first kind they show (ZIP by its end record or
// a local header at the start, LZH and ARJ by a first header that checks out, ARC and PAK by a
// first header that reads as one, a self-extractor behind "MZ" by its search, today's kinds
// through libarchive within decoderMemory, 7z and RAR also by their marks). kKindPlain when
// they hold none.
int ArchiveKindOfContent(ArchiveSource& src, const std::string& upperName, int64_t decoderMemory);

}  // namespace kx
