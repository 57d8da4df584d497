#include "viewer/console/escape_filter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// What an ANSI caller gets of art as it stands, judged 64 bytes at a time with 32-byte compares
// where the processor has them (most do): one bit a byte for each class of byte, and whole CSI
// sequences found among them by their bits, so that no byte costs a branch of its own.

bool WideCompares() {
  // Leading zeros are counted without LZCNT, which a processor that lacks it would run as
  // another instruction.
  static const bool wide =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
  return wide;
}

// Bit i of the result is bit i - k of the 128 bits `previous` (the word before), `word`.
inline uint64_t Behind(uint64_t word, uint64_t previous, int k) { return word << k | previous >> (64 - k); }

// The classes of a byte, one bit each: the AND of a table of its low nibble and one of its high.
enum : uint8_t {
  kParameter = 1,  // 0-9 ;
  kDigit = 2,
  kFinal4 = 4,     // A B C D H J K
  kFinal6 = 8,     // f m
  kFinal7 = 16,    // s u
  kStray0 = 32,    // 0x00-0x0f but TAB, LF and CR
  kStray1 = 64,    // 0x10-0x1f but ESC
};
constexpr uint8_t kAllStray = kStray0 | kStray1;
alignas(16) constexpr uint8_t kByLowNibble[16] = {
    kParameter | kDigit | kAllStray,
    kParameter | kDigit | kFinal4 | kAllStray,
    kParameter | kDigit | kFinal4 | kAllStray,
    kParameter | kDigit | kFinal4 | kFinal7 | kAllStray,
    kParameter | kDigit | kFinal4 | kAllStray,
    kParameter | kDigit | kFinal7 | kAllStray,
    kParameter | kDigit | kFinal6 | kAllStray,
    kParameter | kDigit | kAllStray,
    kParameter | kDigit | kFinal4 | kAllStray,
    kParameter | kDigit | kStray1,     // TAB
    kFinal4 | kStray1,                 // LF
    kParameter | kFinal4 | kStray0,    // ESC
    kAllStray,
    kFinal6 | kStray1,                 // CR
    kAllStray,
    kAllStray,
};
alignas(16) constexpr uint8_t kByHighNibble[16] = {kStray0, kStray1, 0, kParameter | kDigit, kFinal4, 0, kFinal6, kFinal7};

// The bits of one class in a vector of classes: the class's bit moved to the top of each byte.
template <int kBit>
__attribute__((target("avx2"))) inline uint32_t ClassBits(__m256i classes) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(classes, 7 - kBit)));
}

// How many bytes from p on (of n) an ANSI caller gets as they stand when no colours are followed,
// read from outside any sequence: text, TAB, CR, LF, and CSI sequences that pass (parameters of
// digits and ';', at most 4 digits to one, an allowed final byte) lying whole in them. Whole
// 64-byte words are judged, each with the byte behind it; it ends at the first word with
// anything else, before a sequence left open at the end of the last word. What it skips, the
// byte-by-byte reading passes whole. Adds the line feeds it skips to `feeds` (each but one at p
// with the byte before it).
__attribute__((target("avx2,bmi,popcnt"))) size_t PassingWords(const unsigned char* p, size_t n,
                                                                      EscapeFilter::Feeds& feeds) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kByLowNibble)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kByHighNibble)));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i finals = _mm256_set1_epi8(static_cast<char>(kFinal4 | kFinal6 | kFinal7));
  const __m256i stray = _mm256_set1_epi8(static_cast<char>(kAllStray));
  const __m256i escape = _mm256_set1_epi8(static_cast<char>(kEsc)), bracket = _mm256_set1_epi8('[');
  const __m256i feed = _mm256_set1_epi8('\n'), ret = _mm256_set1_epi8('\r');
  const __m256i zero = _mm256_setzero_si256();
  __m256i bare = zero;  // a line feed behind a byte other than CR
  // What the word before leaves to this one: its ESC bytes, its bits of the runs looked for, and
  // the carry of a CSI's parameters running on into this word.
  uint64_t escBefore = 0, digitsBefore = 0, digits2Before = 0, paramsBefore = 0, params2Before = 0,
           params4Before = 0, params8Before = 0, open = 0;
  size_t safe = 0;
  for (size_t at = 0; n - at > 64; at += 64) {
    uint64_t esc = 0, digit = 0, param = 0, notFinal = 0, lineFeeds = 0;
    // The classes of every byte, and 0xff for an ESC without '[' behind it: no stray control
    // byte may be among them.
    __m256i seen = zero, bareHere = zero;
    for (int half = 0; half < 2; ++half) {
      const unsigned char* q = p + at + 32 * half;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i classes =
          _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const __m256i isEsc = _mm256_cmpeq_epi8(v, escape);
      const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
      const __m256i bracketNext = _mm256_cmpeq_epi8(next, bracket);
      seen = _mm256_or_si256(seen, _mm256_or_si256(classes, _mm256_andnot_si256(bracketNext, isEsc)));
      bareHere = _mm256_or_si256(bareHere, _mm256_andnot_si256(_mm256_cmpeq_epi8(v, ret), _mm256_cmpeq_epi8(next, feed)));
      const int shift = 32 * half;
      lineFeeds |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, feed)))} << shift;
      esc |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(isEsc))} << shift;
      digit |= uint64_t{ClassBits<1>(classes)} << shift;
      param |= uint64_t{ClassBits<0>(classes)} << shift;
      notFinal |= uint64_t{static_cast<uint32_t>(
                      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(classes, finals), zero)))}
                  << shift;
    }
    // Each CSI's parameters: the run of digits and ';' from its third byte on. Adding the run's
    // first bit to the run carries over all of it to the byte behind it, its final byte.
    const uint64_t first = Behind(esc, escBefore, 2);
    uint64_t sum = 0;
    const bool over = __builtin_add_overflow(param, first & param, &sum);
    open = over | __builtin_add_overflow(sum, open, &sum);
    const uint64_t params = param & ~sum;
    uint64_t bad = (sum | first) & ~param & notFinal;
    // At most 4 digits to a parameter: no 5 digits in a row.
    const uint64_t digits = digit & params;
    const uint64_t digits2 = digits & Behind(digits, digitsBefore, 1);
    const uint64_t digits4 = digits2 & Behind(digits2, digits2Before, 2);
    bad |= digits4 & Behind(digits, digitsBefore, 4);
    // At most 16 parameters: runs of 16 bytes or more go byte by byte.
    const uint64_t params2 = params & Behind(params, paramsBefore, 1);
    const uint64_t params4 = params2 & Behind(params2, params2Before, 2);
    const uint64_t params8 = params4 & Behind(params4, params4Before, 4);
    bad |= params8 & Behind(params8, params8Before, 8);
    if (bad != 0 || !_mm256_testz_si256(seen, stray)) break;
    // A sequence left open holds no line feed: all of the word's are skipped.
    feeds.count += std::popcount(lineFeeds);
    bare = _mm256_or_si256(bare, bareHere);
    escBefore = esc;
    digitsBefore = digits;
    digits2Before = digits2;
    paramsBefore = params;
    params2Before = params2;
    params4Before = params4;
    params8Before = params8;
    // A CSI still open at the end of the word begins at its last ESC.
    safe = open != 0 || esc >> 62 != 0 ? at + 63 - static_cast<size_t>(std::countl_zero(esc)) : at + 64;
  }
  feeds.bare |= !_mm256_testz_si256(bare, bare);
  return safe;
}
#endif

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

bool EscapeFilter::Passes(std::string_view in, std::string& out, Feeds& feeds) {
  whole_ = true;
  feeds_ = Feeds{};
  Feed(in, out);
  const bool passed = whole_ && passedWhole_;
  whole_ = passedWhole_ = false;
  feeds = feeds_;
  return passed;
}

void EscapeFilter::Feed(std::string_view in, std::string& out) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(in.data());
  const auto* p = begin;
  const auto* end = p + in.size();
  // Passes(): what would be all of `in` as it stands is not copied.
  const bool mayPassWhole = whole_ && state_ == State::kText;
  if (!mayPassWhole) out.reserve(out.size() + in.size());
#if defined(__x86_64__)
  // Without colours to follow, what passes as it stands is skipped a word at a time; after a
  // word that does not, the next 64 bytes at least go byte by byte.
  const bool wordAtATime = form_ == Form::kAnsi && !trackColours_ && WideCompares();
  const unsigned char* wordsFrom = p;
#endif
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
#if defined(__x86_64__)
        if (wordAtATime && p >= wordsFrom) {
          if (p < end && *p == '\n') feeds_.bare |= p == begin || p[-1] != '\r';
          p += PassingWords(p, static_cast<size_t>(end - p), feeds_);
          wordsFrom = p + std::min<std::ptrdiff_t>(64, end - p);
        }
#endif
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
          if (c == '\n') {
            ++feeds_.count;
            feeds_.bare |= p == begin || p[-1] != '\r';
          }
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
