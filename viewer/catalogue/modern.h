// Archives of today's kinds, read in-process through libarchive: 7z, RAR 4 and 5, tar (plain and
// inside gzip, bzip2, xz, zstd, lzip, lz4 or compress), CAB, and a lone compressed file (one
// member, named after the file without the compressor's extension). Only those formats and
// filters are enabled. The directory reader follows the reader contract (walk.position is the
// entry's position in the archive); members are decoded by that position, so a stored name is
// never used as a path. ZIP members of the methods the configured unzip cannot unpack are
// decoded here as well.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kModernReader;

// Whether the bytes hold an archive of these kinds (with entries) or a lone compressed file,
// or a compressor's stream that would take more memory or layers than the decoders may. The
// look is bounded as a listing is (memoryLimit, stillWanted: as MemberToDecode's).
bool IsModernArchive(ArchiveSource& src, int64_t memoryLimit,
                     const std::function<bool()>& stillWanted = {});

// Which member to decode and how far.
struct MemberToDecode {
  bool zip = false;         // a ZIP member: found by its stored name (the occurrence-th of it)
  int ordinal = 0;          // today's kinds: the entry's position, as the directory walk saw it
  std::string storedName;   // ZIP only
  int occurrence = 0;       // ZIP only: 0 the first entry of that name in the order of the
                            // local headers (the order libarchive reads), 1 the second ...
  int64_t listedSize = 0;   // the size in the member table: more data than this is refused
  bool crcKnown = false;    // RAR: the CRC-32 its header gives, checked against the data
  uint32_t crc32 = 0;
  int64_t memoryLimit = 0;  // what the decoder may take, in bytes
  // Asked at least every 100 ms while the decoder works (empty: always yes); once it says no,
  // the decode ends with kStopped.
  std::function<bool()> stillWanted;
};

enum class DecodeOutcome {
  kPending,     // decoded as far as asked, not to the end yet
  kDone,        // exactly listedSize bytes written
  kLonger,      // the data run past the listed size (or fell short of it)
  kDamaged,     // the archive cannot be read there
  kEncrypted,   // the data need a password
  kNoMemory,    // the decoder needs more memory than the limit (or more compressor layers)
  kStopped,     // stillWanted said no: the caller is gone or the time is up
  kNotFound,    // no entry at that position, or not a regular file
  kWriteFailed, // the sink refused the bytes
};

// One member decoded a piece at a time, for a display that reads on as it shows.
class MemberDecoder {
 public:
  // Opens the archive and finds the member (decoding what comes before it in a solid block).
  MemberDecoder(ArchiveSource& src, const MemberToDecode& m);
  ~MemberDecoder();
  MemberDecoder(const MemberDecoder&) = delete;
  MemberDecoder& operator=(const MemberDecoder&) = delete;
  // Decodes on into `write` (each run of bytes; false stops) until at least `upTo` bytes have
  // gone there in all, or the data end. kPending: not at the end yet; once anything else is
  // returned, it stays so and the archive is closed.
  DecodeOutcome DecodeTo(int64_t upTo, const std::function<bool(const char*, size_t)>& write);
  int64_t written() const;
  // libarchive's own words on a failure, for the log.
  const std::string& libraryText() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole member into `write`. libraryText gets libarchive's own words on any failure.
DecodeOutcome DecodeMember(ArchiveSource& src, const MemberToDecode& m,
                           const std::function<bool(const char*, size_t)>& write,
                           std::string& libraryText);

// The method column for a format and outer filter, 8 characters (" 7-Zip  ", " Tar.gz ").
std::string ModernMethodText(int archiveFormat, int filterCode);

// A stored name as UTF-8 (or other bytes) in CP437: ASCII kept, a character CP437 has as its
// byte, every other character (and every byte that is not UTF-8) as "_".
std::string NameInCp437(const std::string& utf8);

// The member name of a lone compressed file: the viewed name less its compressor's extension.
std::string LoneMemberName(const std::string& viewedName);

}  // namespace kx
