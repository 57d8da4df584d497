// The contract every member-directory reader follows, and the bytes it reads from.
//
// A reader has a set-up step, which finds the first directory record, and a per-record step,
// which reads the record at walk.position and says what it found. The catalogue pass moves
// walk.position to walk.nextRecord between records; a reader never walks on by itself. Readers
// see only bytes: they can be run on a file or on a buffer, and must cope with any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "viewer/catalogue/catalogue.h"

namespace kx {

class Files;

// The viewed file (or a test buffer) as a reader sees it.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual int64_t Length() const = 0;
  // Up to n bytes at offset: fewer (or none) at and past the end of the file or on a read error.
  virtual std::string ReadAt(int64_t offset, size_t n) = 0;
};

class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
  std::string ReadAt(int64_t offset, size_t n) override;

 private:
  std::string_view bytes_;
};

// A file read through the platform's file services, a block at a time, so that a walk of small
// records costs few reads.
class FileSource : public ArchiveSource {
 public:
  FileSource(Files& files, std::string dosPath, int64_t length)
      : files_(files), path_(std::move(dosPath)), length_(length) {}
  int64_t Length() const override { return length_; }
  std::string ReadAt(int64_t offset, size_t n) override;

 private:
  Files& files_;
  std::string path_;
  int64_t length_;
  int64_t blockStart_ = -1;
  std::string block_;
};

// What the per-record step found at walk.position.
enum class RecordOutcome {
  kRecord,     // a member (walk.endReached may be set: it is the last one)
  kSkip,       // a record that is not a member; walk.nextRecord leads past it
  kEndMarker,  // the archive says no more members follow
  kNoRecord,   // the bytes there are not a record of this kind
};

struct ArchiveReader {
  const char* name;
  // Positions walk.position at the first record. false: the directory cannot be found.
  bool (*setUp)(ArchiveSource& src, WalkState& walk);
  RecordOutcome (*step)(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec);
};

// Little-endian fields of a header held in a buffer; bytes past its end read as zero, because a
// short read near the end of a damaged file is not an error.
uint32_t Le32(std::string_view bytes, size_t offset);
uint16_t Le16(std::string_view bytes, size_t offset);
uint64_t Le64(std::string_view bytes, size_t offset);
uint8_t Byte(std::string_view bytes, size_t offset);
// A 64-bit size field as a size: never negative, and never so large that an offset built from it
// could overflow (no file is larger than 2^48 bytes).
int64_t SizeField(uint64_t value);
// The bytes from offset up to the first NUL (or the end of the buffer), at most maxLength.
std::string TextUpToNul(std::string_view bytes, size_t offset, size_t maxLength);

// Seconds since 1970 as the DOS date and time words of the local time (both 0 outside the
// years DOS dates can hold). Archivers on Unix store their time stamps this way.
void DosStampOf(uint32_t seconds, uint16_t& dosDate, uint16_t& dosTime);

}  // namespace kx
