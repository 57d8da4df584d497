// The escape filter on arbitrary bytes: what an ANSI caller gets holds no control byte but TAB,
// CR and LF and no sequence but an allowed CSI, passes the filter again unchanged, and does not
// depend on where the reads split the bytes (nor on whether Passes or Feed reads them, nor on
// whether non-stop art is read a word at a time or a byte at a time); a caller without ANSI gets
// no ESC at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "viewer/console/escape_filter.h"

namespace {

// Every ESC begins ESC [ digits and ';' and one allowed final byte.
void CheckPassed(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c != 0x1b) {
      if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') std::abort();
      continue;
    }
    if (i + 1 >= out.size() || out[i + 1] != '[') std::abort();
    size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    if (j >= out.size() || std::string_view("mABCDHfJKsu").find(out[j]) == std::string_view::npos) std::abort();
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % size;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  using kx::EscapeFilter;
  EscapeFilter whole(EscapeFilter::Form::kAnsi), parts(EscapeFilter::Form::kAnsi);
  std::string once, inParts;
  whole.Feed(in, once);
  parts.Feed(in.substr(0, std::min(split, in.size())), inParts);
  parts.Feed(in.substr(std::min(split, in.size())), inParts);
  if (once != inParts || once.size() > in.size()) std::abort();
  CheckPassed(once);
  // Passes() tells what Feed gives, without the copy when all of it passes, and its line feeds.
  EscapeFilter passes(EscapeFilter::Form::kAnsi);
  std::string viaPasses;
  EscapeFilter::Feeds feeds;
  if (passes.Passes(in, viaPasses, feeds) ? !viaPasses.empty() || once != in : viaPasses != once) std::abort();
  // Non-stop (no colours followed) the art is judged a word at a time where it can be: the same
  // as one byte at a time, for the bytes as they came and set behind `split` bytes of art.
  std::string behindArt;
  while (behindArt.size() < split) behindArt += "\x1b[0;1;31;42m\xdb\xb0\x1b[5C\r\n";
  behindArt.resize(split);
  for (const std::string& text : {std::string(in), behindArt + std::string(in)}) {
    EscapeFilter nonStop(EscapeFilter::Form::kAnsi), reference(EscapeFilter::Form::kAnsi);
    nonStop.TrackColours(false);
    std::string fast, slow;
    nonStop.Feed(text, fast);
    for (char c : text) reference.Feed(std::string_view(&c, 1), slow);
    if (fast != slow) std::abort();
    EscapeFilter whole(EscapeFilter::Form::kAnsi);
    whole.TrackColours(false);
    std::string none;
    EscapeFilter::Feeds counted;
    if (!whole.Passes(text, none, counted)) continue;
    int64_t lines = 0;
    bool bare = false;
    for (size_t i = 0; i < text.size(); ++i) {
      lines += text[i] == '\n';
      bare |= text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
    }
    if (text != slow || counted.count != lines || counted.bare != bare) std::abort();
  }
  EscapeFilter again(EscapeFilter::Form::kAnsi);
  std::string twice;
  again.Feed(once, twice);
  if (twice != once) std::abort();
  EscapeFilter text(EscapeFilter::Form::kText);
  std::string plain;
  text.Feed(in, plain);
  if (plain.find('\x1b') != std::string::npos || plain.size() > 20 * in.size()) std::abort();
  return 0;
}
