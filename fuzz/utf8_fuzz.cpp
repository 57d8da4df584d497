// The UTF-8 layer on arbitrary typed bytes: what comes back is CP437 that, sent again as UTF-8
// and typed back, is the same; bytes below 0x80 are never lost or changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx::Utf8Decoder d;
  std::string cp437;
  size_t ascii = 0;
  for (size_t i = 0; i < size; ++i) {
    d.Feed(data[i], cp437);
    if (data[i] < 0x80) ++ascii;
  }
  if (cp437.size() > size) std::abort();
  size_t asciiOut = 0;
  for (char c : cp437) asciiOut += static_cast<unsigned char>(c) < 0x80;
  if (asciiOut != ascii) std::abort();
  kx::Utf8Decoder back;
  std::string again;
  for (char c : kx::Cp437ToUtf8(cp437)) back.Feed(static_cast<unsigned char>(c), again);
  if (again != cp437) std::abort();
  return 0;
}
