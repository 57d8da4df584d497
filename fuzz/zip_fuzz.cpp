// The ZIP directory reader on any bytes: no crash, no read outside a buffer, no endless walk.
#include "fuzz/reader_walk.h"
#include "viewer/catalogue/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::FuzzWalk(kx::kZipReader, data, size);
  return 0;
}
