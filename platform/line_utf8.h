// The caller's line for a terminal that takes UTF-8 ([board] charset = utf8): a layer around the
// line that turns each CP437 byte sent into the UTF-8 form of its glyph, and UTF-8 typed by the
// caller back into CP437 where a glyph exists. Control bytes, and so escape sequences, pass as
// they are.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/line.h"

namespace kx {

// CP437 text as UTF-8: bytes below 0x80 unchanged, the others as their glyph. The form that
// appends converts on the way into a buffer that holds output already. UTF-8 has no 0xFF byte,
// so the result needs no telnet escaping.
std::string Cp437ToUtf8(std::string_view bytes);
void AppendCp437AsUtf8(std::string_view bytes, std::string& out);

// Typed UTF-8 into CP437, across reads: a character without a CP437 glyph, or a malformed
// sequence, is dropped.
class Utf8Decoder {
 public:
  // Appends the CP437 bytes that `byte` completes (none, or one).
  void Feed(unsigned char byte, std::string& out);
  void Reset() { need_ = 0; }

 private:
  char32_t code_ = 0;
  int need_ = 0;  // continuation bytes still expected
  char32_t least_ = 0;  // the smallest code point the sequence may give (no overlong forms)
};

std::unique_ptr<CallerLine> MakeUtf8Line(std::unique_ptr<CallerLine> inner);

}  // namespace kx
