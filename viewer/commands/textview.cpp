#include "viewer/commands/textview.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/text.h"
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

// Lines end at a line feed, in CR LF and LF text alike: the CR of a CR LF pair is a control byte
// at the end of its line and goes with the trailing blanks, and a CR elsewhere shows as a blank
// instead of swallowing what follows it.
constexpr char kLineEnd = '\n';

struct TextViewer {
  Session& s;
  DisplayState& d;
  DisplayFile& file;
  int64_t fileSize = 0;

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

  bool searching = false, showDots = false, foundCollect = false;
  bool showFoundPage = false, shortFoundPage = false;
  int dotCount = 0, eraseCount = 0, collectIndex = 0;

  TextViewer(Session& session, DisplayFile& f) : s(session), d(session.disp), file(f) {
    fileSize = f.Size();
  }

  bool NonStop() const { return s.in.pagingActive == 0; }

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
    CleanLine(line);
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
    if (key.empty() || linePos >= blockLength) return;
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
        s.cat.listingStopped = true;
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
      s.cat.listingStopped = true;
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
      s.con.fgColour = 3;
      s.con.brightFlag = 0;
      s.con.bgColour = 0;
      s.con.lineEnd = 0;
      SendLine(s);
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
        if (d.totalUnits - d.linesShown < 12) {
          shortFoundPage = showFoundPage = true;
        } else {
          collectIndex = 12;
        }
      }
    }
    if (showFoundPage) ShowFoundPage();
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
    return false;
  }

  void Run() {
    d.totalUnits = CountLines(file);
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

int32_t CountLines(DisplayFile& file) {
  int64_t size = file.Size();
  int64_t count = 0;
  std::string buf(kCountChunk, '\0');
  char last = '\n';
  for (int64_t pos = 0; pos < size;) {
    size_t got = file.ReadAt(pos, buf.data(), buf.size());
    if (got == 0) break;
    count += CountByte(buf.data(), got, '\n');
    last = buf[got - 1];
    pos += static_cast<int64_t>(got);
  }
  if (size > 0 && last != '\n') ++count;
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

std::string FoundLineMarker(int lineLength) {
  int pad = 76 - lineLength;
  if (pad >= 0) return std::string(static_cast<size_t>(pad), ' ') + "<==";
  if (pad == -1) return "<=";
  if (pad == -2) return "<";
  return {};
}

void ShowTextFile(Session& s, DisplayFile& file) {
  TextViewer viewer(s, file);
  viewer.Run();
}

}  // namespace kx
