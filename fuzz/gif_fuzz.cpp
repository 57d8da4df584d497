// The GIF screen descriptor on any bytes.
#include <string>

#include "viewer/catalogue/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser gets at most the first 12 bytes, fewer for a short input, while GifLine below
  // receives the whole input's size.
  const std::string bytes(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
  const kx::GifHeader gif = kx::ParseGifHeader(bytes);
  if (gif.colours < 2 || gif.colours > 256) __builtin_trap();
  (void)kx::GifLine(gif, static_cast<int64_t>(size), "PICTURE.GIF");
  return 0;
}
