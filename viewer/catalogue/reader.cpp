#include "viewer/catalogue/reader.h"

#include <algorithm>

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
    auto got = files_.ReadAt(path_, offset, std::max(n, kBlockSize));
    if (!got) return {};
    block_ = std::move(*got);
    blockStart_ = offset;
  }
  const size_t from = static_cast<size_t>(offset - blockStart_);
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

std::string TextUpToNul(std::string_view bytes, size_t offset, size_t maxLength) {
  if (offset >= bytes.size()) return {};
  std::string_view rest = bytes.substr(offset, maxLength);
  return std::string(rest.substr(0, rest.find('\0')));
}

}  // namespace kx
