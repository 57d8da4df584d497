// The ARJ directory reader on any bytes: no crash, no read outside a buffer, no endless walk.
#include "fuzz/reader_walk.h"
#include "viewer/catalogue/arj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::FuzzWalk(kx::kArjReader, data, size);
  return 0;
}
