/*
 * Serves byte ranges from memory or a file and decodes the integers, text and DOS stamps found in
 * archive headers. Both sources answer a range past the end with fewer bytes or none, and the
 * little-endian readers take absent bytes as zero. A short read therefore shows only in the
 * string's size, which a caller must check itself.
 */
#include "viewer/catalogue/reader.h"

#include <algorithm>
#include <ctime>

#include "platform/files.h"

namespace kx {

std::string MemorySource::ReadAt(int64_t offset, size_t n) {
  if (offset < 0 || offset >= Length()) return {};
  return std::string(bytes_.substr(static_cast<size_t>(offset), n));
}

namespace {
// Big enough for a run of directory records, small enough to be cheap for a few headers.
constexpr size_t kBlockSize = 16384;
}  // namespace

std::string FileSource::ReadAt(int64_t offset, size_t n) {
  if (offset < 0 || offset >= length_ || n == 0) return {};
  const int64_t end = std::min<int64_t>(length_, offset + static_cast<int64_t>(n));
  const bool cached = blockStart_ >= 0 && offset >= blockStart_ &&
                      end <= blockStart_ + static_cast<int64_t>(block_.size());
  if (!cached) {
    // Reads ahead to at least kBlockSize, so small reads that follow nearby are served from the
    // block; a failed read leaves the old block and its start paired.
    auto got = files_.ReadAt(path_, offset, std::max(n, kBlockSize));
    if (!got) return {};
    block_ = std::move(*got);
    blockStart_ = offset;
  }
  const size_t from = static_cast<size_t>(offset - blockStart_);
  // The file may yield less than length_ promised, even nothing.
  if (from >= block_.size()) return {};
  return block_.substr(from, std::min(n, block_.size() - from));
}

uint8_t Byte(std::string_view bytes, size_t offset) {
  return offset < bytes.size() ? static_cast<uint8_t>(bytes[offset]) : 0;
}

uint16_t Le16(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(Byte(bytes, offset) | (Byte(bytes, offset + 1) << 8));
}

uint32_t Le32(std::string_view bytes, size_t offset) {
  return static_cast<uint32_t>(Le16(bytes, offset)) |
         (static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16);
}

uint64_t Le64(std::string_view bytes, size_t offset) {
  return static_cast<uint64_t>(Le32(bytes, offset)) |
         (static_cast<uint64_t>(Le32(bytes, offset + 4)) << 32);
}

int64_t SizeField(uint64_t value) {
  // The cap keeps huge stored values from turning negative in the cast and leaves room to add
  // sizes.
  constexpr uint64_t kLargest = uint64_t{1} << 48;
  return static_cast<int64_t>(std::min(value, kLargest));
}

std::string TextUpToNul(std::string_view bytes, size_t offset, size_t maxLength) {
  if (offset >= bytes.size()) return {};
  std::string_view rest = bytes.substr(offset, maxLength);
  return std::string(rest.substr(0, rest.find('\0')));
}

void DosStampOf(uint32_t seconds, uint16_t& dosDate, uint16_t& dosTime) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The DOS year has 7 bits counted from 1980, so 1980 to 2107 fit; other years give 0, 0.
  if (!localtime_r(&t, &local) || local.tm_year < 80 || local.tm_year > 207) {
    dosDate = 0;
    dosTime = 0;
    return;
  }
  // 15 March 2024: 44 << 9 | 3 << 5 | 15 = 0x586F.
  dosDate = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  // Seconds are halved to fit 5 bits, so 31 is stored as 15 and reads back as 30.
  dosTime = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

}  // namespace kx
