// The 80 x 25 cell buffer of the local screen, and the CP437 character set for drawing it.
#include "platform/screen.h"

#include "platform/terminal_screen.h"

#include <algorithm>

namespace kx {

namespace {

// Keeps the cells that screen writes land in, and maps CP437 bytes to Unicode and back for drawing
// and typed input. Cell writes stop at once on an unpainted screen; otherwise they, like the
// reads, call Settle before touching cells_, because PutLineAndScroll may have left lines in a
// ring that the cells do not show yet. Settle brings them in with one move of the rows. Rows and
// columns are 1-based for callers and 0-based in the array, so positions are checked or clipped
// before they index it.
bool Inside(int row, int col) { return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols; }

// Indexed by the CP437 byte. Positions below 0x20 hold the glyphs drawn for those bytes, not
// control codes, and byte 0 draws as a space.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) { return kCp437[ch]; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // The block glyph 0x2588 becomes 0xE2 0x96 0x88: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int UnicodeToCp437(char32_t c) {
  // Only printable ASCII and the upper half are matched. A typed character whose glyph sits below
  // 0x20 in the table, such as 0x263A, gives -1, so it can't turn into a control byte.
  if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
  for (int i = 0x80; i < 256; ++i) {
    if (kCp437[i] == c) return i;
  }
  return -1;
}

void Screen::Put(int row, int col, std::string_view text, uint8_t attr) {
  if (!painted_) return;
  Settle();
  // Inside comes first, so the subtraction yields at least 1. From column 78, three characters
  // still fit.
  if (Inside(row, col) && text.size() <= static_cast<size_t>(kScreenCols - col + 1)) {
    // The usual case, a text that fits on its row: one run of cells.
    Cell* cell = &cells_[row - 1][col - 1];
    for (char c : text) *cell++ = Cell{static_cast<uint8_t>(c), attr};
    return;
  }
  for (char c : text) {
    // The wrap is made only when another character follows, so text ending in column 80 starts no
    // new row. What would run past the last row is dropped.
    if (col > kScreenCols) {
      col = 1;
      ++row;
    }
    if (!Inside(row, col)) return;
    cells_[row - 1][col - 1] = Cell{static_cast<uint8_t>(c), attr};
    ++col;
  }
}

void Screen::PutCell(int row, int col, uint8_t ch, uint8_t attr) {
  if (!painted_) return;
  Settle();
  if (Inside(row, col)) cells_[row - 1][col - 1] = Cell{ch, attr};
}

// Although const, this may change the cells, since Settle moves the kept lines into them. A
// position outside the screen reads as a default blank.
Cell Screen::At(int row, int col) const {
  Settle();
  if (!Inside(row, col)) return Cell{};
  return cells_[row - 1][col - 1];
}

std::string Screen::RowText(int row) const {
  Settle();
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  for (const Cell& c : cells_[row - 1]) out += static_cast<char>(c.ch);
  return out;
}

void Screen::Clear(int fromRow, int toRow, uint8_t attr) {
  if (!painted_) return;
  Settle();
  for (int r = fromRow < 1 ? 1 : fromRow; r <= toRow && r <= kScreenRows; ++r) {
    for (Cell& c : cells_[r - 1]) c = Cell{' ', attr};
  }
}

void Screen::ClearCols(int row, int fromCol, int toCol, uint8_t attr) {
  if (!painted_) return;
  Settle();
  if (row < 1 || row > kScreenRows) return;
  for (int c = fromCol < 1 ? 1 : fromCol; c <= toCol && c <= kScreenCols; ++c) cells_[row - 1][c - 1] = Cell{' ', attr};
}

void Screen::ScrollUp(int fromRow, int toRow, uint8_t attr) {
  if (!painted_) return;
  Settle();
  if (fromRow < 1) fromRow = 1;
  if (toRow > kScreenRows) toRow = kScreenRows;
  // After the clipping this also catches a toRow below 1, which would otherwise index before the
  // first row below.
  if (fromRow > toRow) return;
  // Going upwards from the top, each row is read before it is overwritten.
  for (int r = fromRow; r < toRow; ++r) cells_[r - 1] = cells_[r];
  for (Cell& c : cells_[toRow - 1]) c = Cell{' ', attr};
}

void Screen::PutLineAndScroll(int row, std::string_view text, uint8_t attr) {
  if (!painted_) return;
  // The first line on a given bottom row takes the direct path, which sets keptRow_; the lines
  // that follow on the same row are kept. A row below 2 has no rows above it to hold kept lines,
  // and would make the ring size zero or less.
  if (row < 2 || row > kScreenRows || text.size() > static_cast<size_t>(kScreenCols) || keptRow_ != row) {
    // Done at once; afterwards the bottom row is blank, which is what the kept lines assume.
    Put(row, 1, text, attr);
    ScrollUp(1, row, 7);
    if (text.size() <= static_cast<size_t>(kScreenCols) && row >= 2 && row <= kScreenRows) keptRow_ = row;
    return;
  }
  // The ring has one slot for each row above the bottom one. With row 23 it has 22, so the 23rd
  // kept line replaces the first, which would have scrolled off the top by then.
  KeptLine& line = kept_[static_cast<size_t>(keptCount_ % (row - 1))];
  line.text.assign(text.data(), text.size());
  line.attr = attr;
  ++keptCount_;
}

void Screen::Settle() const {
  if (keptCount_ == 0) {
    // Even with nothing kept, the row is forgotten: the caller may now write to the bottom row,
    // which could then no longer be taken as blank.
    keptRow_ = 0;
    return;
  }
  const int row = keptRow_;
  const long count = keptCount_;
  keptRow_ = 0;
  keptCount_ = 0;
  // Rows 1 to row - 1 have moved up by count, the kept lines are at their bottom, and the bottom
  // row stays blank.
  const int shown = static_cast<int>(std::min<long>(count, row - 1));
  // With row 23 and 5 kept lines, rows 1 to 17 take over rows 6 to 22, and the kept lines fill
  // rows 18 to 22. Once count reaches row - 1 no old row survives and the loop does not run, so a
  // large count never indexes past the array.
  for (int r = 1; r <= row - 1 - shown; ++r) cells_[r - 1] = cells_[r - 1 + count];
  for (int j = 0; j < shown; ++j) {
    // Picks the newest lines, oldest first. With row 23 and 30 kept, 22 are shown, starting at
    // slot (30 - 22) % 22 = 8.
    const KeptLine& line = kept_[static_cast<size_t>((count - shown + j) % (row - 1))];
    auto& cells = cells_[row - shown + j - 1];
    size_t n = line.text.size();
    for (size_t c = 0; c < cells.size(); ++c) {
      // The padding has attribute 7 whatever the line's own, matching the direct path, where the
      // text is written over a blank row.
      cells[c] = c < n ? Cell{static_cast<uint8_t>(line.text[c]), line.attr} : Cell{' ', 7};
    }
  }
}

void Screen::SetCursor(int row, int col, bool visible) {
  cursorRow_ = row;
  cursorCol_ = col;
  cursorVisible_ = visible;
}

std::unique_ptr<Screen> MakeScreen(const SysSettings& settings, bool stdoutCarriesCaller) {
  if (std::unique_ptr<Screen> terminal = MakeTerminalScreen(settings, stdoutCarriesCaller)) return terminal;
  return std::make_unique<Screen>(false);  // nobody sees it: not painted
}

}  // namespace kx
