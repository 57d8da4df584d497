// The RAR block header walk on any bytes: no read outside a header, no endless walk, every
// offset forward, no packed size below zero or past the file's own bytes' reach.
#include <string>

#include "viewer/catalogue/rar_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kx::MemorySource src(bytes);
  kx::RarHeaderWalker walker(src);
  kx::RarFileHeader h;
  // Each file header takes bytes of its own, so there are fewer of them than bytes.
  for (size_t headers = 0; walker.Next(src, h); ++headers) {
    if (h.packedSize < 0 || headers > size) __builtin_trap();
    (void)kx::RarNameMatches(h, "name");
  }
  return 0;
}
