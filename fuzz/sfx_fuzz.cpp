// The self-extracting search, then the reader of what it found, on any bytes.
#include "fuzz/reader_walk.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/zip.h"

// Searches the input once and hands the offset found to the reader of that kind, whose walk starts
// there instead of at byte 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::MemorySource src(bytes);
  const kx::EmbeddedArchive found = kx::FindEmbeddedArchive(src);
  // An offset equal to size passes, since it leaves nothing to read; a larger one would start past
  // the input.
  if (found.start < 0 || found.start > static_cast<int64_t>(size)) __builtin_trap();
  switch (found.kind) {
    case kx::kKindZip: kx::FuzzWalk(kx::kZipReader, data, size, found.start); break;
    case kx::kKindLzh: kx::FuzzWalk(kx::kLzhReader, data, size, found.start); break;
    case kx::kKindArj: kx::FuzzWalk(kx::kArjReader, data, size, found.start); break;
    default: break;
  }
  return 0;
}
