// The file headers of a RAR 4 or RAR 5 archive, read from its block headers: what libarchive
// does not tell of a member (its packed size and CRC-32, and for RAR 5 whether its data are
// encrypted).
// Every length is checked against the header it lies in; the walk ends for good at the first
// thing that does not fit (a bad CRC, a length past its header, a vint longer than 10 bytes),
// and at the headers of an archive whose headers are encrypted, whose names cannot be read.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/catalogue/reader.h"

namespace kx {

struct RarFileHeader {
  // As stored: UTF-8 in RAR 5 (with ";" and the number of a file-version record behind it, as
  // libarchive names the entry); RAR 4: the name field up to a NUL.
  std::string name;
  bool nameExact = false;  // false: a RAR 4 name libarchive decodes to other bytes (not ASCII)
  bool directory = false;
  int64_t packedSize = 0;  // the member's data in the archive
  bool encrypted = false;  // its data need a password
  bool crcKnown = false;   // crc32 is the CRC-32 of the unpacked data
  uint32_t crc32 = 0;
};

class RarHeaderWalker {
 public:
  // Finds the signature at the start of the source, or after a self-extractor's program.
  explicit RarHeaderWalker(ArchiveSource& src);
  // The next file header, in the order of the archive (service headers and sub-blocks passed
  // over); false at the end of the headers or at the first inconsistency, and from then on.
  bool Next(ArchiveSource& src, RarFileHeader& out);

 private:
  bool NextRar4(ArchiveSource& src, RarFileHeader& out);
  bool NextRar5(ArchiveSource& src, RarFileHeader& out);

  enum class Kind { kNone, kRar4, kRar5 };
  Kind kind_ = Kind::kNone;
  int64_t at_ = 0;  // the next block header
};

// Whether libarchive's name for an entry is this header's (separators and a closing "/" aside;
// a name that libarchive decodes to other bytes matches any).
bool RarNameMatches(const RarFileHeader& header, const std::string& libraryName);

}  // namespace kx
