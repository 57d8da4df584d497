#include "viewer/commands/textview.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/text.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/art.h"
#include "viewer/console/output.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/pager.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int64_t kBlockSize = 2048;
constexpr int64_t kBackWindow = 4096;
constexpr size_t kCountChunk = 128 * 1024;

// The part of a line between the visible columns.
std::string Visible(const std::string& line, int colStart, int colCount) {
  size_t from = static_cast<size_t>(colStart - 1);
  if (from >= line.size()) return {};
  return line.substr(from, static_cast<size_t>(colCount));
}

// The form a find compares: bytes below 32 blank (as a line shows them), a-z upper case. Written
// without branches so that the compiler does many bytes at a time.
void SearchForm(const char* in, char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned char up = static_cast<unsigned char>(c - 'a') < 26 ? static_cast<unsigned char>(c - 32) : c;
    out[i] = static_cast<char>(c < 32 ? ' ' : up);
  }
}

// A line as it is shown and searched: bytes below 32 blank, trailing blanks off.
void CleanLine(std::string& line) {
  for (char& c : line) c = static_cast<unsigned char>(c) < 32 ? ' ' : c;
  size_t keep = line.find_last_not_of(' ');
  line.resize(keep == std::string::npos ? 0 : keep + 1);
}

// How many bytes of p[0..n) are `byte`: 8-bit counters over runs of at most 255 rounds, so that
// the inner loop is a few vector compares.
int64_t CountByte(const char* p, size_t n, char byte) {
  constexpr size_t kLanes = 64;
  int64_t total = 0;
  while (n >= kLanes) {
    size_t rounds = std::min<size_t>(n / kLanes, 255);
    unsigned char acc[kLanes] = {};
    for (size_t r = 0; r < rounds; ++r, p += kLanes)
      for (size_t j = 0; j < kLanes; ++j) acc[j] = static_cast<unsigned char>(acc[j] + (p[j] == byte));
    for (size_t j = 0; j < kLanes; ++j) total += acc[j];
    n -= rounds * kLanes;
  }
  for (size_t i = 0; i < n; ++i) total += p[i] == byte;
  return total;
}

// The non-stop display reads this much at a time and hands it over as a few large pieces; on a
// line that takes larger pieces best, twice as much after a read that it took at once (within
// kQuickMs), up to what it takes or kLargestStreamChunk. The caller's keys are looked at once a
// read, so reads stay small while the line takes time over them.
constexpr size_t kStreamChunk = 64 * 1024;
constexpr size_t kLargestStreamChunk = 256 * 1024;
constexpr long kQuickMs = 2;
// A plain line shown whole (at most 79 characters and CR LF) is copied as this many bytes; the
// chunk has room behind its end for the copy of its last line.
constexpr size_t kLineCopy = 96;
constexpr size_t kChunkSlack = 128;
constexpr size_t kWindowLines = 23;  // the local window's rows

// The line feeds of a chunk's map: how many, where the last one is, and the most bytes from one
// to the next (from the chunk's start to the first, too).
struct FeedSpread {
  size_t count = 0;
  int64_t last = -1;
  int64_t widest = 0;

  // A word of the map, at byte `base`, that has line feeds. Two of them in one word are never
  // further apart than the word is long, so only the first counts towards `widest`.
#if defined(__x86_64__)
  __attribute__((target("popcnt,bmi")))
#endif
  void Add(uint64_t bits, int64_t base) {
    widest = std::max(widest, base + std::countr_zero(bits) - last);
    last = base + 63 - std::countl_zero(bits);
    count += static_cast<size_t>(std::popcount(bits));
  }
};

#if defined(__x86_64__)
// A chunk of plain CR LF text, checked with 32-byte compares where the processor has them
// (most do): no control byte but CR and LF, every LF with a CR before it and every CR with an
// LF after it (a CR may end the chunk), no blank before a CR. Fills in the line feeds' map of
// the 64-byte words and their spread as it goes, and `ascii` with whether every byte is below
// 0x80; data holds n bytes and may be read up to the next multiple of 64.
__attribute__((target("avx2,popcnt,bmi"))) bool PlainCrLfText(const char* data, size_t n, uint64_t* feeds,
                                                                   FeedSpread& spread, bool& ascii) {
  const size_t words = (n + 63) / 64;
  ascii = true;
  spread = FeedSpread{};
  if (words == 0) return true;
  const __m256i lf = _mm256_set1_epi8('\n'), top = _mm256_set1_epi8(31), ret = _mm256_set1_epi8('\r'),
                space = _mm256_set1_epi8(' ');
  __m256i bad = _mm256_setzero_si256(), high = _mm256_setzero_si256();
  // Every word but the last, whose neighbour byte (data[i + 1]) is inside the chunk.
  for (size_t w = 0; w + 1 < words; ++w) {
    uint64_t bits[2];
    for (int h = 0; h < 2; ++h) {
      const char* g = data + w * 64 + 32 * h;
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 1));
      const __m256i isLf = _mm256_cmpeq_epi8(v, lf), isCr = _mm256_cmpeq_epi8(v, ret);
      const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, top), v);
      const __m256i crAfter = _mm256_cmpeq_epi8(after, ret);
      high = _mm256_or_si256(high, v);
      bad = _mm256_or_si256(bad, _mm256_andnot_si256(_mm256_or_si256(isLf, isCr), control));
      bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpeq_epi8(v, space), crAfter));
      bad = _mm256_or_si256(bad, _mm256_xor_si256(isCr, _mm256_cmpeq_epi8(after, lf)));
      bits[h] = static_cast<uint32_t>(_mm256_movemask_epi8(isLf));
    }
    feeds[w] = bits[0] | bits[1] << 32;
    if (feeds[w] != 0) spread.Add(feeds[w], static_cast<int64_t>(w * 64));
  }
  bool plain = _mm256_testz_si256(bad, bad) && data[0] != '\n';
  ascii = _mm256_movemask_epi8(high) == 0;
  // The last word byte by byte.
  const size_t from = (words - 1) * 64;
  uint64_t last = 0;
  for (size_t i = from; i < n; ++i) {
    const char c = data[i];
    const char next = i + 1 < n ? data[i + 1] : '\0';
    last |= static_cast<uint64_t>(c == '\n') << (i - from);
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') plain = false;
    if (c == ' ' && next == '\r') plain = false;
    if (c == '\r' && i + 1 < n && next != '\n') plain = false;
    if (c == '\n' && (i == 0 || data[i - 1] != '\r')) plain = false;
  }
  feeds[words - 1] = last;
  if (last != 0) spread.Add(last, static_cast<int64_t>(from));
  return plain;
}

bool WideCompares() {
  // Leading zeros are counted without LZCNT, which a processor that lacks it would run as
  // another instruction.
  static const bool wide =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  return wide;
}
#endif

// One bit a byte, 64 bytes to a word, over a chunk: its line feeds and its control bytes (below
// 32, line feeds among them), or for plain CR LF text its line feeds alone.
struct ByteMap {
  std::vector<uint64_t> lineEnds, controls;
  bool onlyAtLineEnds = false;  // every control byte is a line feed or the byte before one
  // The chunk is plain CR LF text (PlainCrLfText): its lines that end in it are regular and
  // end in CR LF, the spread of its line feeds is known, and there is no map of its control
  // bytes.
  bool crLfLines = false;
  FeedSpread feeds;
  bool ascii = false;  // and all of it 7-bit, which no transport changes

  // data holds n bytes and may be read up to the next multiple of 64.
  void Build(const char* data, size_t n) {
    size_t words = (n + 63) / 64;
    lineEnds.resize(words);
#if defined(__x86_64__)
    crLfLines = WideCompares() && PlainCrLfText(data, n, lineEnds.data(), feeds, ascii);
    ascii = ascii && crLfLines;
    if (crLfLines) {
      onlyAtLineEnds = true;
      return;
    }
#endif
    controls.resize(words);
    for (size_t w = 0; w < words; ++w) {
      const char* g = data + w * 64;
      uint64_t feeds = 0, low = 0;
#if defined(__SSE2__)
      const __m128i lf = _mm_set1_epi8('\n'), top = _mm_set1_epi8(31);
      for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + 16 * k));
        feeds |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
        low |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v))))
               << (16 * k);
      }
#else
      for (int j = 0; j < 64; ++j) {
        unsigned char c = static_cast<unsigned char>(g[j]);
        feeds |= static_cast<uint64_t>(c == '\n') << j;
        low |= static_cast<uint64_t>(c < 32) << j;
      }
#endif
      lineEnds[w] = feeds;
      controls[w] = low;
    }
    if (n % 64 != 0) {
      uint64_t inside = (uint64_t{1} << (n % 64)) - 1;
      lineEnds[words - 1] &= inside;
      controls[words - 1] &= inside;
    }
    uint64_t stray = 0;
    for (size_t w = 0; w < words; ++w) {
      uint64_t beforeFeed = lineEnds[w] >> 1 | (w + 1 < words ? lineEnds[w + 1] << 63 : 0);
      stray |= controls[w] & ~(lineEnds[w] | beforeFeed);
    }
    onlyAtLineEnds = stray == 0;
  }

  // A control byte in [from, to).
  bool AnyControl(size_t from, size_t to) const {
    if (from >= to) return false;
    size_t first = from / 64, last = (to - 1) / 64;
    uint64_t m = controls[first] & (~uint64_t{0} << (from % 64));
    if (first != last) {
      if (m != 0) return true;
      for (size_t w = first + 1; w < last; ++w)
        if (controls[w] != 0) return true;
      m = controls[last];
    }
    return (m & (~uint64_t{0} >> (63 - (to - 1) % 64))) != 0;
  }
};

// Lines end at a line feed, in CR LF and LF text alike: the CR of a CR LF pair is a control byte
// at the end of its line and goes with the trailing blanks, and a CR elsewhere shows as a blank
// instead of swallowing what follows it.
constexpr char kLineEnd = '\n';
const char kCrLf[] = "\r\n";

// The lines of a file as the viewer shows them, counted a chunk at a time only as far as asked:
// its lines cut as ReadBlock cuts them, a line longer than a block counting once for each piece
// it is shown in.
class LineCounter {
 public:
  explicit LineCounter(DisplayFile& file) : file_(file), size_(file.Size()) {}

  // The lines, or when there are more than n, a number of them above n.
  int32_t AtLeast(int64_t n) {
    while (counted_ <= n && pos_ < size_) {
      if (buf_.empty()) buf_.assign(kCountChunk, '\0');
      const size_t got = file_.ReadThrough(pos_, buf_.data(), buf_.size());
      // A short read ends the file for the viewer too.
      const bool toEnd = got < buf_.size() || pos_ + static_cast<int64_t>(got) >= size_;
      const size_t used = CountBlocks(buf_.data(), got, toEnd);
      pos_ = toEnd ? size_ : pos_ + static_cast<int64_t>(used);
    }
    return static_cast<int32_t>(std::min<int64_t>(counted_, INT32_MAX));
  }

 private:
  // The blocks that start in data[0, got) and lie in it with the two bytes behind them (all of
  // them when it reaches the end of the file): their lines counted. Returns where the next block
  // starts.
  size_t CountBlocks(const char* data, size_t got, bool toEnd) {
    const size_t block = static_cast<size_t>(kBlockSize);
    size_t at = 0;
    while (at < got && (toEnd || got - at >= block + 2)) {
      const char* b = data + at;
      if (got - at < block) {  // the last block: every line in it, the unended last one too
        counted_ += CountByte(b, got - at, kLineEnd) + (data[got - 1] != kLineEnd ? 1 : 0);
        return got;
      }
      if (const void* last = memrchr(b, kLineEnd, block)) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(last) - b) + 1;
        counted_ += CountByte(b, length, kLineEnd);
        at += length;
        continue;
      }
      // A piece of a long line; a line end right behind it ends that line.
      ++counted_;
      at += block;
      if (at < got && data[at] == kLineEnd) at += 1;
      else if (at + 1 < got && data[at] == '\r' && data[at + 1] == kLineEnd) at += 2;
    }
    return at;
  }

  DisplayFile& file_;
  int64_t size_;
  int64_t pos_ = 0;
  int64_t counted_ = 0;
  std::string buf_;
};

struct TextViewer {
  Session& s;
  DisplayState& d;
  DisplayFile& file;
  int64_t fileSize = 0;
  LineCounter lineTotal;

  std::array<char, kBlockSize> block{};
  int64_t blockLength = 0;  // the block's bytes that are cut into lines
  // The block's bytes after its last line feed are a line too: the file's last line (without a
  // line end), or a piece of a line longer than a block.
  bool openEnd = false;
  int64_t blockBase = 0;
  int64_t nextPos = 0;
  bool atEnd = false;
  int64_t linePos = 0;  // 0-based position in block of the next line
  int64_t pageStartPos = 0;
  int pageLengthShown = 23;
  std::array<std::string, 24> pageBuffer;
  // During a find, a ring slot (1-12) may stand for a line of the file that lines skipped in
  // bulk passed over: its offset and length, read again only when a match needs the ring.
  // offset -1: the slot's text is in pageBuffer.
  struct LineRef {
    int64_t offset = -1;
    int64_t length = 0;
  };
  std::array<LineRef, 13> ringRef{};
  // The block in the form a find compares (SearchForm), made once per block when needed.
  std::array<char, kBlockSize> folded{};
  bool foldedValid = false;
  std::string searchLine;

  // The non-stop display's chunk (with room for the byte map's reads past its end), the map,
  // what is gathered for the line, and where the last lines of the chunk lie for the local window.
  std::vector<char> chunk;
  ByteMap map;
  std::vector<char> built;  // its first builtLength bytes
  size_t builtLength = 0;
  size_t handed = 0;  // the bytes of a read's lines handed to the line
  std::array<char, 16> colour{};  // the colour prefix (at most 12 bytes) with room behind it
  const char* runBegin = nullptr;  // chunk bytes that go out as they are, not yet handed over
  const char* runEnd = nullptr;
  int64_t chunkPos = 0;  // where the chunk lies in the file
  // Where the chunk's lines start, the last 32 of them, for the local window.
  static constexpr size_t kStarts = 32;
  std::array<size_t, kStarts> lineStarts{};
  size_t linesTaken = 0;  // of the chunk
  size_t lastEnd = 0;     // the end of its last line (its line feed, or the end of the file)

  bool searching = false, showDots = false, foundCollect = false;
  bool showFoundPage = false, shortFoundPage = false;
  int dotCount = 0, eraseCount = 0, collectIndex = 0;

  // Art: its lines as the caller gets them, and the one cut last (a piece ends no line).
  std::optional<ArtLines> art;
  std::string artShown;
  bool artPiece = false;
  int64_t artNoFeedBefore = 0;  // the non-stop chunks find no line feed before this

  TextViewer(Session& session, DisplayFile& f, const ArtFile* artFile)
      : s(session), d(session.disp), file(f), lineTotal(f) {
    fileSize = f.Size();
    if (artFile) art.emplace(*artFile, s.caller.ansiGraphics);
  }
  ~TextViewer() {
    d.countLines = nullptr;
    d.artColours.clear();
  }

  bool NonStop() const { return s.in.pagingActive == 0; }

  // The colour of a text line: cyan on black.
  void TextColour() {
    s.con.fgColour = 3;
    s.con.brightFlag = 0;
    s.con.bgColour = 0;
    s.con.lineEnd = 0;
  }

  void Send(const std::string& text, int fg, int bright, int bg = 0, int lineEnd = 0) {
    s.con.fgColour = fg;
    s.con.brightFlag = bright;
    s.con.bgColour = bg;
    s.con.lineText = text;
    s.con.lineEnd = lineEnd;
    SendLine(s);
  }

  void LocalCursorToColumnOne() {
    if (s.caller.displayOn != 0) s.plat.screen->SetCursor(s.con.screenRow, 1, true);
  }

  // Start, or restart from the top: a blank line and fresh counters.
  void Restart() {
    nextPos = blockBase = pageStartPos = 0;
    atEnd = false;
    SendBlankLine(s);
    for (auto& slot : pageBuffer) slot.clear();
    ringRef.fill(LineRef{});
    s.in.pagingActive = 1;
    s.in.lineCount = 0;
    d.linesShown = 0;
    s.in.eraseAfterEnter = 1;
    searching = showDots = foundCollect = showFoundPage = shortFoundPage = false;
    d.onFoundPage = d.screenDisturbed = false;
    d.findReq = d.repeatReq = d.pageUpReq = d.pageUpFromFound = false;
    d.topReq = d.scrollReq = d.scrollOnFound = d.flagWholeReq = false;
    d.pagerKind = 1;
    s.in.interruptible = 0;
    s.caller.pageLength = pageLengthShown = s.caller.localConsole ? 22 : 23;
    if (art) art->Restart(s);
  }

  void ProgressDot() {
    ++dotCount;
    if (dotCount <= 4) {
      s.in.dontCountLine = 1;
      Send(".", 2, 1, 0, 1);
      s.in.dontCountLine = 0;
      return;
    }
    if (++eraseCount == 4) dotCount = eraseCount = 0;
    if (s.caller.displayOn != 0) {
      Screen& sc = *s.plat.screen;
      int col = std::max(1, sc.cursorCol() - 1);
      sc.PutCell(sc.cursorRow(), col, ' ', s.con.localAttr);
      sc.SetCursor(sc.cursorRow(), col, true);
    }
    s.con.rawOut = "\b \b";
    SendRaw(s);
  }

  // The next block; false at the end of the file (or when the display is to end). A whole block
  // is cut after its last line feed and the next block starts there; a whole block without one
  // is a piece of a long line, cut at the block's end (a line end right behind it, LF or CR LF,
  // ends that line). The last block (or a short read) keeps everything up to its end.
  bool ReadBlock() {
    if (atEnd) return false;
    int64_t remaining = std::max<int64_t>(fileSize - nextPos, 0);
    blockBase = nextPos;
    size_t want = static_cast<size_t>(std::min(remaining, kBlockSize));
    blockLength = static_cast<int64_t>(file.ReadAt(nextPos, block.data(), want));
    if (blockLength < kBlockSize) {
      atEnd = true;
      openEnd = true;
    } else if (const void* last = memrchr(block.data(), kLineEnd, kBlockSize)) {
      blockLength = static_cast<const char*>(last) - block.data() + 1;
      openEnd = false;
    } else {
      openEnd = true;
    }
    nextPos = blockBase + blockLength;
    if (openEnd && !atEnd) {
      char behind[2] = {};
      size_t got = file.ReadAt(nextPos, behind, 2);
      if (got >= 1 && behind[0] == kLineEnd) nextPos += 1;
      else if (got == 2 && behind[0] == '\r' && behind[1] == kLineEnd) nextPos += 2;
    }
    foldedValid = false;
    if (blockLength == 0) return false;
    if (showDots) ProgressDot();
    linePos = 0;
    return true;
  }

  // The next line of the block (bytes below 32 blank, trailing blanks off); false at the end of
  // the block.
  bool CutLine(std::string& line) {
    if (linePos >= blockLength) return false;
    const char* start = block.data() + linePos;
    const void* t = std::memchr(start, kLineEnd, static_cast<size_t>(blockLength - linePos));
    if (t == nullptr && !openEnd) return false;
    int64_t end = t == nullptr ? blockLength : static_cast<const char*>(t) - block.data();
    line.assign(start, static_cast<size_t>(end - linePos));
    if (s.in.lineCount == 0) pageStartPos = blockBase + linePos;
    linePos = end + 1;
    if (art) {
      artPiece = t == nullptr && !atEnd;
      art->Cut(line, artShown, artPiece);
    } else {
      CleanLine(line);
    }
    return true;
  }

  bool AnyRequest() const {
    return d.topReq || d.flagWholeReq || s.in.abortFlag || d.findReq || d.repeatReq ||
           d.pageUpReq || d.scrollReq;
  }

  // The ring after `count` more lines read, the last of them given by `refs` (oldest first):
  // slots move down by count, the new lines take the top slots.
  void RingAdvance(int64_t count, const LineRef* refs, int64_t refCount) {
    int64_t shift = std::min<int64_t>(count, 12);
    for (int64_t k = 1; k + shift <= 12; ++k) {
      pageBuffer[static_cast<size_t>(k)].swap(pageBuffer[static_cast<size_t>(k + shift)]);
      ringRef[static_cast<size_t>(k)] = ringRef[static_cast<size_t>(k + shift)];
    }
    for (int64_t i = 0; i < shift; ++i) {
      size_t slot = static_cast<size_t>(12 - shift + 1 + i);
      ringRef[slot] = refs[refCount - shift + i];
    }
  }

  // The ring's lines read out again from the file where slots only hold their place.
  void RingFill() {
    for (size_t k = 1; k <= 12; ++k) {
      LineRef& r = ringRef[k];
      if (r.offset < 0) continue;
      std::string& text = pageBuffer[k];
      text.resize(static_cast<size_t>(r.length));
      text.resize(file.ReadAt(r.offset, text.data(), text.size()));
      CleanLine(text);
      r = LineRef{};
    }
  }

  // While a find has no match yet: the lines from linePos on that cannot hold the search text
  // are taken in bulk (counted, and kept in the ring by position only), instead of one by one.
  // A line can match only where the block's search form holds the text, so every line ending
  // before the first such place is passed over. The line that would reach the line limit, and
  // the line of a possible match, are left to TakeLine.
  void SkipUnmatchedLines() {
    const std::string& key = d.searchText;
    // Art's escapes may stand inside the words of its text: its lines are searched one by one.
    if (key.empty() || linePos >= blockLength || art) return;
    int64_t room = INT64_MAX;
    if (s.cfg.lineLimit > 0) room = static_cast<int64_t>(s.cfg.lineLimit) - 1 - d.linesShown;
    if (room <= 0) return;
    if (!foldedValid) {
      SearchForm(block.data(), folded.data(), static_cast<size_t>(blockLength));
      foldedValid = true;
    }
    // memmem: a skip search that stays fast when the text's first letter is common.
    const void* at = memmem(folded.data() + linePos, static_cast<size_t>(blockLength - linePos),
                            key.data(), key.size());
    int64_t candidateEnd =
        at == nullptr ? INT64_MAX
                      : static_cast<const char*>(at) - folded.data() + static_cast<int64_t>(key.size());
    // The last 12 lines passed over, in a ring of their own.
    LineRef recent[12];
    int64_t count = 0, pos = linePos, lastStart = linePos;
    while (count < room && pos < blockLength) {
      const void* t = std::memchr(block.data() + pos, kLineEnd, static_cast<size_t>(blockLength - pos));
      if (t == nullptr) break;
      int64_t end = static_cast<const char*>(t) - block.data();
      if (end >= candidateEnd) break;
      recent[count % 12] = LineRef{blockBase + pos, end - pos};
      lastStart = pos;
      ++count;
      pos = end + 1;
    }
    if (count == 0) return;
    LineRef ordered[12];
    int64_t kept = std::min<int64_t>(count, 12);
    for (int64_t i = 0; i < kept; ++i) ordered[i] = recent[(count - kept + i) % 12];
    RingAdvance(count, ordered, kept);
    d.linesShown += static_cast<int32_t>(count);
    pageStartPos = blockBase + lastStart;
    linePos = pos;
  }

  // Whether the lines from here on may be streamed: a non-stop display of a remote caller's
  // text with nothing that asks for them one by one (a find, a request, a key that waits to be
  // taken after a line, the line limit at hand).
  bool Streamable() {
    if (!NonStop() || searching || foundCollect || showFoundPage || AnyRequest() || art) return false;
    if (s.caller.localConsole || s.con.bellFlag != 0) return false;
    if (s.cfg.lineLimit > 0 && s.cfg.lineLimit - 1 - d.linesShown <= 0) return false;
    if (s.in.interruptible == 1 && (s.plat.screen->KeyWaiting() || s.plat.line->ByteWaiting())) return false;
    return true;
  }

  // 7-bit text goes out the same on every line, so the line may send it from the file itself.
  void SendRun() {
    if (runBegin != runEnd) {
      const std::string_view run(runBegin, static_cast<size_t>(runEnd - runBegin));
      handed += run.size();
      if (map.ascii && file.SendableFd() >= 0)
        SendBatchFileText(s, file.SendableFd(), chunkPos + (runBegin - chunk.data()), run);
      else if (map.ascii)
        SendBatchText(s, run);
      else
        SendBatchBytes(s, run);
    }
    runBegin = runEnd = nullptr;
  }
  void SendBuilt() {
    handed += builtLength;
    // Built from a 7-bit chunk, the lines are 7-bit too: the prefix is, and so is every line as
    // it is shown.
    const std::string_view lines(built.data(), builtLength);
    if (builtLength > 0 && map.ascii) SendBatchText(s, lines);
    else if (builtLength > 0) SendBatchBytes(s, lines);
    builtLength = 0;
  }
  // Room for n more bytes to gather.
  char* Room(size_t n) {
    if (builtLength + n > built.size()) built.resize(std::max(2 * built.size(), builtLength + n));
    return built.data() + builtLength;
  }
  // Bytes of the chunk that go out as they are; consecutive ones in one piece.
  void Pass(const char* from, const char* to) {
    SendBuilt();
    if (from != runEnd) {
      SendRun();
      runBegin = from;
    }
    runEnd = to;
  }
  void Add(std::string_view bytes) {
    SendRun();
    if (bytes.empty()) return;
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    builtLength += bytes.size();
  }

  // A line of the chunk, [from, to) with `text` its part before CR LF or LF, is regular when it
  // holds no control byte and no trailing blank: shown, it is that text.
  bool Regular(size_t from, size_t text) const {
    return (text == from || static_cast<unsigned char>(chunk[text - 1]) > ' ') &&
           (map.onlyAtLineEnds || !map.AnyControl(from, text));
  }
  size_t TextEnd(size_t from, size_t to) const { return to > from && chunk[to - 1] == '\r' ? to - 1 : to; }

  // The visible part of a line of the chunk, [from, to), as TakeLine gets it from CutLine.
  void VisibleOf(size_t from, size_t to, std::string& out) const {
    size_t text = TextEnd(from, to);
    if (Regular(from, text)) {
      out.assign(chunk.data() + from, text - from);
    } else {
      out.assign(chunk.data() + from, to - from);
      CleanLine(out);
    }
    size_t skip = static_cast<size_t>(d.colStart - 1);
    out.erase(0, std::min(skip, out.size()));
    if (out.size() > static_cast<size_t>(d.colCount)) out.resize(static_cast<size_t>(d.colCount));
  }

  // Whether a line of the chunk, [from, to) with a line feed at `to`, is shown as the file holds
  // it: regular text and CR LF, all of it in the view's columns.
  bool AsItIs(size_t from, size_t to) const {
    size_t text = TextEnd(from, to);
    return text < to && d.colStart == 1 && text - from <= static_cast<size_t>(d.colCount) && Regular(from, text);
  }

  // A line shown as it is, in colour: the prefix, then the text with its CR LF. Both are copied
  // in pieces of a fixed size, which is faster for short lines; the bytes past them are written
  // over by what follows.
  void AddColoured(size_t from, size_t to) {
    SendRun();
    size_t colourLength = s.con.ansiPrefix.size();
    char* out = Room(sizeof colour + kLineCopy);
    std::memcpy(out, colour.data(), sizeof colour);
    std::memcpy(out + colourLength, chunk.data() + from, kLineCopy);
    builtLength += colourLength + to + 1 - from;
  }

  // The chunk's `count` lines up to `end` (behind a line feed), each shown as it is, in colour:
  // what AddColoured gives line by line, one line feed of the map after the other.
  void AddColouredLines(size_t words, size_t end, size_t count) {
    SendRun();
    const size_t colourLength = s.con.ansiPrefix.size();
    char* const first = Room(end + count * colourLength + sizeof colour + kLineCopy);
    char* out = first;
    size_t from = 0;
    for (size_t w = 0; w < words && from < end; ++w) {
      for (uint64_t bits = map.lineEnds[w]; bits != 0; bits &= bits - 1) {
        const size_t e = w * 64 + static_cast<size_t>(std::countr_zero(bits));
        if (e >= end) break;
        std::memcpy(out, colour.data(), sizeof colour);
        std::memcpy(out + colourLength, chunk.data() + from, kLineCopy);
        out += colourLength + e + 1 - from;
        from = e + 1;
      }
    }
    builtLength += static_cast<size_t>(out - first);
  }
  // Any other line of the chunk, [from, to): its visible part in the line's colour with CR LF.
  void AddLine(size_t from, size_t to) {
    size_t text = TextEnd(from, to);
    if (Regular(from, text)) {
      size_t colFrom = from + static_cast<size_t>(d.colStart - 1);
      Add(s.con.ansiPrefix);
      if (colFrom < text)
        Add(std::string_view(chunk.data() + colFrom, std::min(text - colFrom, static_cast<size_t>(d.colCount))));
    } else {
      VisibleOf(from, to, s.con.lineText);
      Add(s.con.ansiPrefix);
      Add(s.con.lineText);
    }
    Add(std::string_view(kCrLf, 2));
  }

  // Whether every line that ends in the chunk (plain CR LF text, whose line feeds' spread is
  // known) fits the view, and there are fewer of them than `limit`: then they are taken all at
  // once, p set behind the last line feed, `taken` to their count and the ring of line starts to
  // the last ones. The spread counts only the first line feed of each 64-byte word, which holds
  // for a view of 63 columns or more.
  bool AllLinesFit(size_t words, size_t limit, size_t& p, size_t& taken) {
    const int64_t widest = d.colCount + 1;
    if (widest < 64) return false;
    const size_t count = map.feeds.count;
    if (count == 0 || count >= limit || map.feeds.widest > widest + 1) return false;
    // The starts of the last lines, from the line feeds before them, back to front.
    size_t line = count;  // the line that starts behind the next line feed back
    for (size_t w = words; w-- > 0 && line > 0 && count - line < kStarts;) {
      for (uint64_t bits = map.lineEnds[w]; bits != 0 && line > 0 && count - line < kStarts;) {
        const int at = 63 - std::countl_zero(bits);
        bits &= ~(uint64_t{1} << at);
        if (line < count) lineStarts[line % kStarts] = w * 64 + static_cast<size_t>(at) + 1;
        --line;
      }
    }
    if (count - line < kStarts) lineStarts[0] = 0;
    p = static_cast<size_t>(map.feeds.last + 1);
    taken = count;
    return true;
  }

  // The lines of the chunk's first `got` bytes (the file's last bytes when `last`) up to `room`
  // of them; returns how many, and in `used` where the next line starts. Stops at a line longer
  // than a block, which the block reader cuts into pieces.
  int64_t StreamChunk(size_t got, bool last, int64_t room, size_t& used) {
    map.Build(chunk.data(), got);
    const char* data = chunk.data();
    // A line shown as it is goes out as the file's own bytes, one piece with the lines before it
    // (without colour), or after its colour prefix, copied in pieces of a fixed size.
    const size_t colourLength = s.con.ansiPrefix.size();
    const bool coloured = colourLength > 0;
    const bool fixedCopies = colourLength <= sizeof colour && static_cast<size_t>(d.colCount) + 2 <= kLineCopy;
    std::memcpy(colour.data(), s.con.ansiPrefix.data(), std::min(colourLength, sizeof colour));
    const size_t words = map.lineEnds.size();
    const bool plainLines = map.crLfLines && d.colStart == 1;
    const size_t widest = static_cast<size_t>(d.colCount) + 1;  // the text and its CR
    // Plain lines without colour go out as the file holds them while they fit the view.
    const bool plainRuns = plainLines && !coloured && widest < static_cast<size_t>(kBlockSize);
    size_t p = 0, taken = 0, w = 0;
    const size_t limit = static_cast<size_t>(room);
    uint64_t bits = words > 0 ? map.lineEnds[0] : 0;
    // The next line feed of the chunk, in e.
    auto nextFeed = [&](size_t& e) {
      while (bits == 0) {
        if (++w >= words) return false;
        bits = map.lineEnds[w];
      }
      e = w * 64 + static_cast<size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      return true;
    };
    bool stopped = false;
    size_t e = 0;
    // A chunk whose lines all fit the view goes out as one piece up to its last line feed; in
    // colour, each of its lines behind the prefix, all made in one pass.
    const bool whole = plainLines && (plainRuns || (coloured && fixedCopies)) && AllLinesFit(words, limit, p, taken);
    if (whole && coloured) AddColouredLines(words, p, taken);
    else if (whole) Pass(data, data + p);
    if (whole) lastEnd = p - 1;
    bool more = !whole && nextFeed(e);
    while (more && !stopped) {
      if (plainRuns && e - p <= widest) {
        const size_t runFrom = p;
        do {
          lineStarts[taken % kStarts] = p;
          p = e + 1;
          if (++taken == limit) {
            stopped = true;
            break;
          }
          more = nextFeed(e);
        } while (more && e - p <= widest);
        Pass(data + runFrom, data + p);
        lastEnd = p - 1;
        continue;
      }
      if (e - p >= static_cast<size_t>(kBlockSize)) {
        stopped = true;
        break;
      }
      lineStarts[taken % kStarts] = p;
      // With every line CR LF and regular, only a line's length is left to decide.
      bool asItIs = plainLines ? e - p <= widest : AsItIs(p, e);
      if (asItIs && !coloured) Pass(data + p, data + e + 1);
      else if (asItIs && fixedCopies) AddColoured(p, e);
      else AddLine(p, e);
      lastEnd = e;
      p = e + 1;
      if (++taken == limit) {
        stopped = true;
        break;
      }
      more = nextFeed(e);
    }
    if (!stopped && last && p < got && got - p <= static_cast<size_t>(kBlockSize)) {
      lineStarts[taken % kStarts] = p;
      AddLine(p, got);
      lastEnd = got;
      p = got;
      ++taken;
    }
    linesTaken = taken;
    used = p;
    return static_cast<int64_t>(taken);
  }

  // The local window after a chunk's lines: only the last 23 can still be on it, so the rows
  // move on for the others and those are shown.
  void ShowChunkLocally() {
    ConsoleState& c = s.con;
    size_t shown = std::min(linesTaken, kWindowLines);
    if (s.caller.displayOn != 0) {
      const int rows = static_cast<int>(kWindowLines);
      if (c.screenRow < 1 || c.screenRow > rows) c.screenRow = rows;
      int64_t passed = static_cast<int64_t>(linesTaken - shown);
      c.screenRow = static_cast<int>(std::min<int64_t>(rows, c.screenRow + passed));
    }
    // On a screen nobody sees only the window's position moves on; the last line is the one
    // the message line holds afterwards.
    const bool painted = s.plat.screen->Painted();
    for (size_t k = linesTaken - shown; k < linesTaken; ++k) {
      if (!painted && k + 1 < linesTaken) {
        c.lineEnd = 0;
        ShowLocal(s);
        continue;
      }
      size_t from = lineStarts[k % kStarts];
      size_t to = k + 1 < linesTaken ? lineStarts[(k + 1) % kStarts] - 1 : lastEnd;
      VisibleOf(from, to, c.lineText);
      c.lineEnd = 0;
      ShowLocal(s);
    }
  }

  // The non-stop display from the next line on, a chunk at a time, while Streamable(): what the
  // caller gets is byte for byte what TakeLine gives line by line, and the clock, the carrier
  // and the caller's keys are looked at once a chunk, after its last line, where the line has
  // had its chance to take in what was typed. Returns false when it took no line (a line longer
  // than a block is next, or the file ends); otherwise nextPos is where the display goes on.
  bool Stream() {
    int64_t pos = linePos < blockLength ? blockBase + linePos : nextPos;
    const size_t most = std::clamp(s.plat.line->PieceSize(), kStreamChunk, kLargestStreamChunk);
    if (chunk.size() < most + kChunkSlack) chunk.assign(most + kChunkSlack, '\0');
    bool any = false;
    size_t piece = kStreamChunk;  // what goes to the line for a read
    size_t want = piece;
    while (Streamable()) {
      const long began = MonotonicMilliseconds();
      size_t got = file.ReadAt(pos, chunk.data(), want);
      if (got == 0) break;
      chunkPos = pos;
      std::memset(chunk.data() + got, 0, 64);
      int64_t room = s.cfg.lineLimit > 0 ? s.cfg.lineLimit - 1 - d.linesShown : INT64_MAX;
      TextColour();
      StartLineBatch(s);
      size_t used = 0;
      handed = 0;
      int64_t taken = StreamChunk(got, pos + static_cast<int64_t>(got) >= fileSize, room, used);
      SendRun();
      SendBuilt();
      if (taken == 0) break;
      piece = MonotonicMilliseconds() - began < kQuickMs ? std::min(2 * piece, most) : kStreamChunk;
      // Lines in colour grow by their prefixes: the next read is smaller by as much, so that what
      // it gives still fits the piece the line takes at once.
      want = handed > got ? std::max(piece / 2, piece * got / handed) : piece;
      any = true;
      d.linesShown += static_cast<int32_t>(taken);
      pageStartPos = pos + static_cast<int64_t>(lineStarts[(linesTaken - 1) % kStarts]);
      pos += static_cast<int64_t>(used);
      ShowChunkLocally();
      EndLineBatch(s);
      Next next = CarryOutRequests();
      if (next == Next::kRead) {
        s.plat.line->SendPending();  // the line may hold text to send from the file
        return true;  // the request has chosen where the display goes on
      }
      if (next == Next::kEnd) break;
    }
    s.plat.line->SendPending();
    if (any) nextPos = pos;
    return any;
  }

  // Art, non-stop, for a remote caller with nothing that asks for its lines one by one: a chunk
  // of the file at a time through the escape filter, up to its last line feed, the caller's keys
  // looked at once a chunk. A chunk without a line feed goes line by line, in pieces.
  bool ArtStreamable() {
    if (!NonStop() || searching || foundCollect || showFoundPage || AnyRequest()) return false;
    if (s.caller.localConsole || s.con.bellFlag != 0 || s.cfg.lineLimit > 0) return false;
    return !(s.in.interruptible == 1 && (s.plat.screen->KeyWaiting() || s.plat.line->ByteWaiting()));
  }
  bool StreamArt() {
    int64_t pos = linePos < blockLength ? blockBase + linePos : nextPos;
    if (pos < artNoFeedBefore) return false;
    // Reads grow as Stream's do while the line takes them at once. A byte more than the chunk is
    // read: the text's end (its first Ctrl-Z) is found as it is read, and the byte tells whether
    // the chunk is the text's last.
    const size_t most = std::clamp(s.plat.line->PieceSize(), kStreamChunk, kLargestStreamChunk);
    if (chunk.size() < most + 1) chunk.assign(most + 1, '\0');
    size_t piece = kStreamChunk;
    bool any = false;
    while (pos < file.Size() && ArtStreamable()) {
      const long began = MonotonicMilliseconds();
      size_t got = file.ReadAt(pos, chunk.data(), piece + 1);
      if (got == 0) break;
      const bool last = got <= piece && pos + static_cast<int64_t>(got) >= file.Size();
      got = std::min(got, piece);
      size_t used = got;
      if (!last) {
        const void* feed = memrchr(chunk.data(), kLineEnd, got);
        if (feed == nullptr) {
          artNoFeedBefore = pos + static_cast<int64_t>(got);
          break;
        }
        used = static_cast<size_t>(static_cast<const char*>(feed) - chunk.data()) + 1;
      }
      StartLineBatch(s);
      d.linesShown += static_cast<int32_t>(art->SendChunk(s, std::string_view(chunk.data(), used), last));
      piece = MonotonicMilliseconds() - began < kQuickMs ? std::min(2 * piece, most) : kStreamChunk;
      pos += static_cast<int64_t>(used);
      any = true;
      EndLineBatch(s);
      const Next next = CarryOutRequests();
      if (next == Next::kRead) return true;  // the request has chosen where the display goes on
      if (next == Next::kEnd) break;
    }
    if (any) nextPos = pos;
    return any;
  }

  void ShowFoundPage() {
    d.onFoundPage = true;
    showFoundPage = foundCollect = searching = false;
    EraseLine(s);
    int n = shortFoundPage ? 12 : pageLengthShown;
    shortFoundPage = false;
    bool ansi = s.caller.ansiGraphics;
    const std::string& key = d.searchText;
    for (int k = 1; k <= n; ++k) {
      const std::string& whole = pageBuffer[static_cast<size_t>(k)];
      std::string visible = Visible(whole, d.colStart, d.colCount);
      size_t p = key.empty() ? std::string::npos : UpperAscii(visible).find(key);
      if (p == std::string::npos) {
        Send(visible, 3, 0);
        continue;
      }
      s.in.dontCountLine = 1;
      std::string rest;
      for (;;) {
        Send(visible.substr(0, p), 3, 0, 0, 1);
        Send(ansi ? visible.substr(p, key.size()) : key, 6, 1, 4, 1);
        if (ansi) {
          s.con.rawOut = "\x1b[0m";
          SendRaw(s);
        }
        rest = visible.substr(p + key.size());
        size_t again = UpperAscii(rest).find(key);
        if (again == std::string::npos) break;
        visible = rest;
        p = again;
      }
      if (!ansi) rest += FoundLineMarker(static_cast<int>(whole.size()));
      Send(rest, 3, 0, 0, 1);
      s.in.dontCountLine = 0;
      SendBlankLine(s);
    }
  }

  // Back over n line ends from pageStartPos; nextPos lands after the n-th.
  void StepBack(int n) {
    int64_t window = std::min(fileSize, kBackWindow);
    int64_t start = pageStartPos - window;
    if (start < 1) start = 0;
    std::string buf(static_cast<size_t>(window), ' ');
    size_t got = file.ReadAt(start, buf.data(), buf.size());
    int64_t q = std::min<int64_t>(static_cast<int64_t>(got), window);
    q = std::min(q, pageStartPos);
    int64_t p = 0;
    for (int i = 0; i < n; ++i) {
      p = 0;
      for (int64_t j = q; j >= 1; --j)
        if (buf[static_cast<size_t>(j - 1)] == '\n') {
          p = j;
          break;
        }
      q = p - 1;
    }
    nextPos = start + p;
  }

  void AskAgain() {
    s.in.lineCount = s.caller.pageLength;
    PagerCheck(s);
  }

  enum class Next { kLine, kRead, kEnd };

  // The pager's requests after a line, in their order.
  Next CarryOutRequests() {
    for (;;) {
      if (d.topReq) {
        d.topReq = false;
        if (d.linesShown <= s.caller.pageLength && !d.screenDisturbed) {
          AskAgain();
          continue;
        }
        ClearScreen(s);
        Restart();
        return Next::kRead;
      }
      if (d.flagWholeReq) {
        d.flagWholeReq = false;
        FlagWholeFile(s, d.flagWord.empty() ? std::string("FLAG") : d.flagWord);
        SendBlankLine(s);
        d.screenDisturbed = true;
        AskAgain();
        continue;
      }
      if (s.in.abortFlag) {
        s.in.abortFlag = 0;
        s.level().cat.listingStopped = true;
        s.in.eraseAfterEnter = 0;
        atEnd = true;
        return Next::kEnd;
      }
      if (d.findReq) {
        LocalCursorToColumnOne();
        s.in.eraseAfterEnter = 1;
        Send("Text to search for (12 characters max) (Enter)=none? ", 6, 1, 0, 1);
        ShowInputBox(s);
        s.in.allowedKeys.clear();
        s.in.cursorKeys = 0;
        s.in.inputMaxLen = 12;
        ReadLine(s);
        d.findReq = false;
        if (s.in.inputText.empty()) {
          AskAgain();
          continue;
        }
        d.searchText = UpperAscii(s.in.inputText);
        d.pagerKind = 2;
        d.repeatReq = true;
      }
      if (d.repeatReq) {
        RingFill();
        // The last 11 lines of the page on screen become the ring's slots 2-12, so that the
        // context of a found page goes on from the page without a gap.
        int shift = pageLengthShown - 12;
        for (int k = 2; k <= 12 && k + shift <= 23; ++k)
          std::swap(pageBuffer[static_cast<size_t>(k)], pageBuffer[static_cast<size_t>(k + shift)]);
        d.repeatReq = false;
        searching = showDots = true;
        dotCount = eraseCount = 0;
        LocalCursorToColumnOne();
        Send("Searching", 2, 1, 0, 1);
        s.in.lineCount = 0;
        return Next::kLine;
      }
      if (d.pageUpReq) {
        d.pageUpReq = false;
        if (d.linesShown <= s.caller.pageLength && !d.screenDisturbed) {
          AskAgain();
          continue;
        }
        ClearScreen(s);
        d.linesShown -= 2 * s.caller.pageLength;
        if (s.caller.pageLength > d.linesShown) {
          Restart();
          return Next::kRead;
        }
        StepBack(d.pageUpFromFound ? 2 * s.caller.pageLength : s.caller.pageLength + 1);
        d.pageUpFromFound = false;
        atEnd = false;
        return Next::kRead;
      }
      if (d.scrollReq) {
        d.scrollReq = false;
        ClearScreen(s);
        d.linesShown -= s.caller.pageLength;
        if (s.caller.pageLength > d.linesShown) {
          d.scrollOnFound = false;
          Restart();
          return Next::kRead;
        }
        if (d.scrollOnFound) {
          StepBack(s.caller.pageLength);
        } else {
          nextPos = std::max<int64_t>(pageStartPos, 0);
        }
        d.scrollOnFound = false;
        atEnd = false;
        return Next::kRead;
      }
      return Next::kLine;
    }
  }

  // One line taken from the file: shown, searched or collected. Returns what comes next.
  Next TakeLine(std::string& line) {
    ++d.linesShown;
    if (s.cfg.lineLimit > 0 && d.linesShown >= s.cfg.lineLimit) {
      d.lineLimitHit = true;
      s.level().cat.listingStopped = true;
      s.in.eraseAfterEnter = 0;
      atEnd = true;
      return Next::kEnd;
    }
    if (!searching) {
      // The visible part goes straight into the line to send; the page buffer keeps the whole
      // line, as a found page may show it in the other view.
      std::string& visible = s.con.lineText;
      size_t from = static_cast<size_t>(d.colStart - 1);
      if (from < line.size()) visible.assign(line, from, static_cast<size_t>(d.colCount));
      else visible.clear();
      if (!NonStop()) {
        int slot = std::clamp(s.in.lineCount + 1, 0, 23);
        pageBuffer[static_cast<size_t>(slot)] = line;
      }
      if (art) {
        d.artColours = NonStop() ? std::string() : art->Colours();
        art->Send(s, artShown, artPiece);
      } else {
        TextColour();
        SendLine(s);
      }
    } else if (foundCollect) {
      ++collectIndex;
      if (collectIndex <= 23) pageBuffer[static_cast<size_t>(collectIndex)] = line;
      if (collectIndex >= pageLengthShown) showFoundPage = true;
    } else {
      LineRef here;
      RingAdvance(1, &here, 1);
      pageBuffer[12] = line;
      searchLine.resize(line.size());
      SearchForm(line.data(), searchLine.data(), line.size());
      size_t m = searchLine.find(d.searchText);
      if (m != std::string::npos) {
        RingFill();
        if (m + 1 < 80) {
          d.colStart = 1;
          d.colCount = 79;
        } else {
          d.colStart = 54;
          d.colCount = 132;
        }
        showDots = false;
        foundCollect = true;
        for (int k = 13; k <= pageLengthShown && k <= 23; ++k) pageBuffer[static_cast<size_t>(k)].clear();
        if (lineTotal.AtLeast(int64_t{d.linesShown} + 11) - d.linesShown < 12) {
          shortFoundPage = showFoundPage = true;
        } else {
          collectIndex = 12;
        }
      }
    }
    if (showFoundPage) {
      if (art) d.artColours = art->Colours();
      ShowFoundPage();
      // The found page is in the viewer's colours; the art goes on in its own.
      if (art && art->ansi()) {
        s.con.rawOut = art->Colours();
        SendRaw(s);
      }
    }
    return CarryOutRequests();
  }

  // The end: the redisplay question after a find that met the end of the file. true: restart.
  bool End() {
    EraseLine(s);
    if (searching && !d.lineLimitHit) {
      SendBlankLine(s);
      s.in.eraseAfterEnter = 0;
      Send("Searched to the end of " + d.displayName + "... " + "Redisplay this file? ", 6, 1,
           0, 1);
      ShowCharBox(s, 'Y');
      s.in.allowedKeys.clear();
      s.in.cursorKeys = 0;
      s.in.inputMaxLen = 1;
      ReadLine(s);
      if (s.in.inputText.empty() || s.in.inputText == "Y") {
        Restart();
        return true;
      }
    }
    s.in.lineCount = 0;
    d.showPercent = false;
    if (art && art->ansi()) {
      s.con.rawOut = "\x1b[0m";
      SendRaw(s);
    }
    return false;
  }

  void Run() {
    d.totalUnits = 0;
    d.countLines = [this](int64_t n) { return lineTotal.AtLeast(n); };
    Restart();
    std::string line;
    for (;;) {
      if (!ReadBlock()) {
        if (End()) continue;
        return;
      }
      bool reread = false;
      while (!reread) {
        if (searching && !foundCollect && !showFoundPage && s.in.lineCount == 0 && !AnyRequest())
          SkipUnmatchedLines();
        if (Streamable() && Stream()) break;
        if (art && ArtStreamable() && StreamArt()) break;
        if (!CutLine(line)) break;
        switch (TakeLine(line)) {
          case Next::kLine: break;
          case Next::kRead: reread = true; break;
          case Next::kEnd: reread = true; break;
        }
      }
    }
  }
};

}  // namespace

int32_t CountLines(DisplayFile& file) { return LineCounter(file).AtLeast(INT64_MAX); }

std::string FoundLineMarker(int lineLength) {
  int pad = 76 - lineLength;
  if (pad >= 0) return std::string(static_cast<size_t>(pad), ' ') + "<==";
  if (pad == -1) return "<=";
  if (pad == -2) return "<";
  return {};
}

void ShowTextFile(Session& s, DisplayFile& file, const ArtFile* art) {
  TextViewer viewer(s, file, art);
  viewer.Run();
}

}  // namespace kx
