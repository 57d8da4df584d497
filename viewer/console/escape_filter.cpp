#include "viewer/console/escape_filter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kx {

namespace {

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
// Parameters a passed CSI may have, and digits in each.
constexpr int kMostParams = 16;
constexpr int kMostDigits = 4;
// Bytes of a sequence read before it is given up: what follows it is then taken as text. A
// passed CSI is far shorter; this bounds a key redefinition's quoted string.
constexpr size_t kLongestSequence = 256;
constexpr int kMostBlanks = 80;
// The final bytes of the CSI sequences that pass, as a table of every byte: this is asked of
// every sequence of the art.
constexpr std::string_view kAllowedFinals = "mABCDHfJKsu";
constexpr auto kAllowedFinal = [] {
  std::array<bool, 256> table{};
  for (char c : kAllowedFinals) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The PC colour of an ANSI colour digit (and back: the table is its own inverse).
constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool ControlKept(unsigned char b) { return b == '\t' || b == '\r' || b == '\n'; }

// The first parameter of a CSI's parameter bytes, 0 when it has none.
int FirstParameter(std::string_view params) {
  int n = 0;
  for (char c : params) {
    if (c == ';') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::string Pen::Sequence() const {
  std::string out = "\x1b[0";
  if (bold) out += ";1";
  if (underline) out += ";4";
  if (blink) out += ";5";
  if (reverse) out += ";7";
  if (fg >= 0) out += (fg < 8 ? ";3" : ";9") + std::to_string(fg & 7);
  if (bg >= 0) out += (bg < 8 ? ";4" : ";10") + std::to_string(bg & 7);
  out += 'm';
  return out;
}

uint8_t Pen::Attribute(bool iceColours) const {
  int f = fg < 0 ? 7 : kPcOfAnsi[fg & 7] + (fg >= 8 ? 8 : 0);
  int b = bg < 0 ? 0 : kPcOfAnsi[bg & 7] + (bg >= 8 ? 8 : 0);
  if (bold) f |= 8;
  if (reverse) std::swap(f, b);
  int attr = (f & 15) | (b & 7) << 4;
  if (iceColours) {
    if (blink || b >= 8) attr |= 0x80;  // drawn as a bright background
  } else if (blink) {
    attr |= 0x80;
  }
  return static_cast<uint8_t>(attr);
}

void Pen::Apply(std::string_view params) {
  const char* p = params.data();
  const char* const end = p + params.size();
  for (;;) {
    int n = 0;
    for (; p < end && *p != ';'; ++p) n = n * 10 + (*p - '0');
    if (n == 0) *this = Pen{};
    else if (n == 1) bold = true;
    else if (n == 22) bold = false;
    else if (n == 4) underline = true;
    else if (n == 24) underline = false;
    else if (n == 5 || n == 6) blink = true;
    else if (n == 25) blink = false;
    else if (n == 7) reverse = true;
    else if (n == 27) reverse = false;
    else if (n >= 30 && n <= 37) fg = n - 30;
    else if (n == 39) fg = -1;
    else if (n >= 40 && n <= 47) bg = n - 40;
    else if (n == 49) bg = -1;
    else if (n >= 90 && n <= 97) fg = n - 90 + 8;
    else if (n >= 100 && n <= 107) bg = n - 100 + 8;
    if (p == end) break;
    ++p;
  }
}

void EscapeFilter::Reset() {
  state_ = State::kText;
  pen_ = Pen{};
  held_.clear();
}

void EscapeFilter::StartCsi() {
  state_ = State::kCsi;
  held_.assign("\x1b[");
  allowed_ = true;
  params_ = 1;
  digits_ = 0;
  length_ = 2;
}

// A byte outside any sequence: text, or a control byte (only TAB, CR and LF are kept).
void EscapeFilter::Ground(unsigned char b, std::string& out) {
  if (b == kEsc) {
    state_ = State::kEsc;
    return;
  }
  if (b >= 0x20 || ControlKept(b)) out += static_cast<char>(b);
}

// The final byte of a CSI: the whole sequence passes, or none of it.
void EscapeFilter::Csi(unsigned char final, std::string& out) {
  state_ = State::kText;
  if (!allowed_ || !kAllowedFinal[final]) return;
  std::string_view params = std::string_view(held_).substr(2);
  if (final == 'm' && trackColours_) pen_.Apply(params);
  if (form_ == Form::kAnsi) {
    out += held_;
    out += static_cast<char>(final);
  } else if (final == 'C') {
    out.append(static_cast<size_t>(std::clamp(FirstParameter(params), 1, kMostBlanks)), ' ');
  }
}

// A CSI that lies whole in [p, end) with nothing but digits and ';' before its final byte, the
// way art writes nearly all of them: judged at once. Returns its end (behind the final byte), or
// null when it is not such a sequence (the byte-by-byte reading takes it then); `passes` tells
// whether it reaches the caller.
const unsigned char* EscapeFilter::WholeCsi(const unsigned char* p, const unsigned char* end, bool& passes) {
  const unsigned char* q = p + 2;
  int params = 1, digits = 0;
  bool allowed = true;
  for (; q < end; ++q) {
    const unsigned char b = *q;
    if (static_cast<unsigned>(b - '0') < 10u) {
      allowed &= ++digits <= kMostDigits;
    } else if (b == ';') {
      allowed &= ++params <= kMostParams;
      digits = 0;
    } else {
      break;
    }
  }
  // Past the longest sequence read, the byte-by-byte reading gives up as it goes.
  if (q == end || *q < 0x40 || *q > 0x7e || q - p - 2 >= static_cast<long>(kLongestSequence) - 1) return nullptr;
  passes = allowed && kAllowedFinal[*q];
  if (passes && *q == 'm' && trackColours_) {
    pen_.Apply(std::string_view(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(q - p - 2)));
  }
  return q + 1;
}

bool EscapeFilter::Passes(std::string_view in, std::string& out) {
  whole_ = true;
  Feed(in, out);
  const bool passed = whole_ && passedWhole_;
  whole_ = passedWhole_ = false;
  return passed;
}

void EscapeFilter::Feed(std::string_view in, std::string& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(in.data());
  const auto* p = begin;
  const auto* end = p + in.size();
  // Passes(): what would be all of `in` as it stands is not copied.
  const bool mayPassWhole = whole_ && state_ == State::kText;
  if (!mayPassWhole) out.reserve(out.size() + in.size());
  while (p < end) {
    if (state_ == State::kText) {
      // Text, kept controls and (for an ANSI caller) passed sequences go over as they stand,
      // in one piece from `span` on up to what is dropped.
      const auto* span = p;
      auto flush = [&] {
        if (mayPassWhole && span == begin && p == end) {
          passedWhole_ = true;
          return;
        }
        out.append(reinterpret_cast<const char*>(span), static_cast<size_t>(p - span));
      };
      for (;;) {
        while (p < end && *p >= 0x20) ++p;
        if (p == end) break;
        const unsigned char c = *p;
        if (c == kEsc && end - p > 2 && p[1] == '[') {
          bool passes = false;
          if (const unsigned char* after = WholeCsi(p, end, passes)) {
            if (passes && form_ == Form::kAnsi) {
              p = after;
              continue;
            }
            flush();
            if (passes && after[-1] == 'C') {
              const std::string_view params(reinterpret_cast<const char*>(p + 2), static_cast<size_t>(after - p - 3));
              out.append(static_cast<size_t>(std::clamp(FirstParameter(params), 1, kMostBlanks)), ' ');
            }
            p = span = after;
            continue;
          }
        }
        if (ControlKept(c)) {
          ++p;
          continue;
        }
        flush();
        Ground(*p++, out);
        span = p;
        if (state_ != State::kText) break;
      }
      flush();
      continue;
    }
    const unsigned char b = *p++;
    switch (state_) {
      case State::kText: break;
      case State::kEsc:
        if (b == '[') {
          StartCsi();
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::kString;  // OSC, DCS, APC, PM, SOS: up to BEL or ST
        } else if (b >= 0x20 && b <= 0x2f) {
          state_ = State::kEscPart;  // ESC, intermediates, a final byte (character sets ...)
        } else if (b >= 0x30 && b <= 0x7e) {
          state_ = State::kText;  // ESC c and every other two-byte sequence
        } else if (b != kEsc) {
          state_ = State::kText;  // a lone ESC: dropped, the byte is read as it stands
          Ground(b, out);
        }
        break;
      case State::kEscPart:
        if (b >= 0x20 && b <= 0x2f) break;
        state_ = State::kText;
        if (b < 0x30 || b > 0x7e) Ground(b, out);
        break;
      case State::kCsi:
        ++length_;
        if (b >= '0' && b <= '9') {
          if (++digits_ > kMostDigits) allowed_ = false;
        } else if (b == ';') {
          if (++params_ > kMostParams) allowed_ = false;
          digits_ = 0;
        } else if (b == '"') {
          allowed_ = false;  // a quoted string: key redefinition, up to its closing quote
          state_ = State::kCsiQuote;
        } else if (b >= 0x20 && b <= 0x3f) {
          allowed_ = false;  // private markers (? > = <), ':' and intermediates
        } else if (b >= 0x40 && b <= 0x7e) {
          Csi(b, out);
          break;
        } else {
          state_ = State::kText;  // a control or 8-bit byte ends it unfinished: dropped
          Ground(b, out);
          break;
        }
        if (allowed_) held_ += static_cast<char>(b);
        if (length_ > kLongestSequence) state_ = State::kText;
        break;
      case State::kCsiQuote:
        ++length_;
        if (b == '"') {
          state_ = State::kCsi;
        } else if (b < 0x20) {
          state_ = State::kText;
          Ground(b, out);
        } else if (length_ > kLongestSequence) {
          state_ = State::kText;
        }
        break;
      case State::kString:
        // Nothing of it is kept, so it may run any length; a line feed ends it as well, so that
        // an unended one hides no more than the rest of its line.
        if (b == kBel) state_ = State::kText;
        else if (b == kEsc) state_ = State::kStringEsc;
        else if (b == '\n') {
          state_ = State::kText;
          Ground(b, out);
        }
        break;
      case State::kStringEsc:
        if (b == '\\') {
          state_ = State::kText;  // ST
        } else {
          state_ = State::kEsc;  // ended unfinished by another sequence
          --p;
        }
        break;
    }
  }
}

}  // namespace kx
