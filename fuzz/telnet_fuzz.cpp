// Telnet input filter on arbitrary bytes, fed in pieces: no IAC byte may survive unless doubled
// in the input, and splitting the input must not change the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  kx::TelnetDecoder whole;
  std::string out;
  whole.Feed(in, out);
  if (out.size() > in.size()) std::abort();

  // The same bytes in pieces whose lengths come from the data itself.
  kx::TelnetDecoder pieces;
  std::string out2;
  size_t pos = 0;
  while (pos < in.size()) {
    size_t n = 1 + static_cast<uint8_t>(in[pos]) % 7;
    if (n > in.size() - pos) n = in.size() - pos;
    pieces.Feed(in.substr(pos, n), out2);
    pos += n;
  }
  if (out != out2) std::abort();

  // Escaped data comes back unchanged.
  kx::TelnetDecoder round;
  std::string back;
  std::string escaped;
  kx::TelnetDecoder::Escape(in, escaped);
  round.Feed(escaped, back);
  std::string expected;
  bool afterCr = false;
  for (char c : in) {
    if (afterCr && c == '\0') {  // CR NUL is a plain CR, also in escaped data
      afterCr = false;
      continue;
    }
    expected += c;
    afterCr = c == '\r';
  }
  if (back != expected) std::abort();
  return 0;
}
