// The ARC directory reader on any bytes: no crash, no read outside a buffer, no endless walk.
#include "fuzz/reader_walk.h"
#include "viewer/catalogue/arc_pak.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::FuzzWalk(kx::kArcReader, data, size);
  return 0;
}
