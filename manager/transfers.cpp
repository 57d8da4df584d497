/*
 * Looks up the chosen file in the configured log and shows its uploader, dates and download count.
 * ShowTransferInfo picks the format by the log's name: SearchPcbfx jumps into fixed 48-byte
 * records through a header index, while SearchDownloadTxt walks a comma-separated text log in
 * blocks that it realigns to line starts. Both read through one callback, so the caller can note a
 * failed read, and both fill a TransferResult whose initial values are shown for whatever was not
 * found.
 */
#include "manager/transfers.h"

#include <algorithm>
#include <optional>

#include "manager/text.h"

namespace kx {

namespace {

constexpr const char* kAbortHelp =
    "    Press any key to abort the file transfer information search.     ";
constexpr const char* kLabels[4] = {
    "Name of person who sent file :",
    "Date the file was uploaded   :",
    "Number of times downloaded   :",
    "Date file was last downloaded:",
};
constexpr int kResultRows[4] = {11, 13, 15, 17};
constexpr const char* kOutOfRangeDate = "%%%%%%%%%%";

unsigned Le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}

int32_t Le32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

std::string TwoDigits(unsigned v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

}  // namespace

// The returned function keeps a view, not a copy: the bytes must outlive it.
ReadAtFn ReadFromBytes(std::string_view bytes) {
  return [bytes](int64_t offset, size_t n) -> std::string {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes.size()) return {};
    return std::string(bytes.substr(static_cast<size_t>(offset), n));
  };
}

// Moves back to the start of a line cut by the block's end, so the next read has it whole: with
// blockStart 8192 and the last line feed at index 8100, the next block starts at 16293. For a
// non-empty block the result lies beyond blockStart, so the search always advances.
int64_t NextDownloadBlock(std::string_view block, int64_t blockStart, bool full) {
  int64_t end = blockStart + static_cast<int64_t>(block.size());
  if (!full || block.empty()) return end;
  if (block.back() == '\r') return end;  // the caller skips a line feed that follows
  size_t lf = block.rfind('\n');
  // A line longer than a block has no line feed in it: go on behind the block rather than read
  // the same block again for ever.
  if (lf == std::string_view::npos) return end;
  return blockStart + static_cast<int64_t>(lf) + 1;
}

std::vector<std::string> DownloadFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t i = 0;
  for (;;) {
    size_t comma = line.find(',', i);
    std::string_view field = line.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i);
    size_t lead = field.find_first_not_of(" \t");
    fields.emplace_back(lead == std::string_view::npos ? std::string_view() : field.substr(lead));
    if (comma == std::string_view::npos) break;
    i = comma + 1;
  }
  return fields;
}

void ScanDownloadBlock(std::string_view block, const std::string& fileName, TransferResult& r) {
  if (block.find(fileName) == std::string_view::npos) return;
  size_t i = 0;
  for (;;) {
    size_t cr = block.find('\r', i);
    if (cr == std::string_view::npos) break;  // the rest belongs to the next block
    std::string_view line = block.substr(i, cr - i);
    i = cr + 1;
    if (i < block.size() && block[i] == '\n') ++i;
    if (line.find(fileName) == std::string_view::npos) continue;
    std::vector<std::string> fields = DownloadFields(line);
    // The substring tests only sort out quickly; this one decides. For A.ZIP a line about DATA.ZIP
    // passes those and fails here.
    if (fields.size() < 5 || fields[4] != fileName) continue;
    if (line.size() >= 2 && line[1] == 'U') {
      r.uploader = fields[1];
      r.uploadDate = fields[2];
    } else {
      ++r.downloads;
      r.lastDownload = fields[2];
    }
  }
}

bool SearchDownloadTxt(const ReadAtFn& read, const std::string& fileName, TransferResult& r,
                       const std::function<bool()>& abort,
                       const std::function<void()>& afterBlock) {
  int64_t offset = 0;
  for (;;) {
    if (abort && abort()) return false;
    std::string block = read(offset, kDownloadBlock);
    if (block.empty()) break;
    bool full = block.size() == kDownloadBlock;
    int64_t next = NextDownloadBlock(block, offset, full);
    // When the block ends between CR and LF, the LF is skipped here. Left in, it would become the
    // first character of the next line and shift the U that ScanDownloadBlock expects at index 1,
    // so an upload would count as a download.
    if (full && block.back() == '\r' && read(next, 1) == "\n") ++next;
    if (afterBlock) afterBlock();
    ScanDownloadBlock(block, fileName, r);
    if (!full) break;
    offset = next;
  }
  return true;
}

std::string DayNumberText(int dayNumber) {
  if (dayNumber < -29219 || dayNumber > 31368) return kOutOfRangeDate;
  // Days since 1970-01-01, then the civil date (proleptic Gregorian).
  long z = 3652L + dayNumber - 1;
  // Shifts the count to begin at 1 March of year 0, which puts the leap day at the end of a
  // counted year. Day 1 gives z 3652, then 723120: era 4, doe 138732, yoe 379, doy 306, mp 10,
  // hence day 1, month 1, and January moves 1979 on to 1980.
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long year = static_cast<long>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned day = doy - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + std::to_string(year);
}

bool SearchPcbfx(const ReadAtFn& read, const std::string& fileName, TransferResult& r) {
  std::string header = read(0, kFxHeader);
  int k = fileName.empty() ? 0 : static_cast<unsigned char>(fileName[0]);
  if (k < 64) k = 64;
  unsigned first = 0;
  if (k >= 'A') {
    // A has its index at byte 2, Z at 52, and anything above Z shares 54. For C it sits at byte 6;
    // a value of 10 there starts the search at 144 + 480 = 624. A header too short leaves first at
    // 0, the first record.
    size_t at = k <= 'Z' ? static_cast<size_t>(2 * (k - 64)) : 54;
    if (header.size() >= at + 2) first = Le16(header, at);
  }
  std::string key = fileName;
  // Padding to the full 12 characters keeps A.ZIP from matching the start of a longer name.
  if (key.size() < 12) key.resize(12, ' ');

  int64_t pos = static_cast<int64_t>(kFxHeader) + static_cast<int64_t>(kFxRecord) * first;
  for (;;) {
    std::string block = read(pos, kFxBlock);
    if (block.empty()) return false;
    size_t hit = block.find(key);
    if (hit != std::string::npos) {
      std::string rec = read(pos + static_cast<int64_t>(hit), kFxRecord);
      // Each field is taken only when the record reaches its end, so a cut-off last record still
      // gives what it holds. A blank name or a day of 0 or less keeps the initial text.
      if (rec.size() >= 37) {
        std::string name = TrimBlanks(std::string_view(rec).substr(12, 25));
        if (!name.empty()) r.uploader = name;
      }
      if (rec.size() >= 39) {
        int day = static_cast<int16_t>(Le16(rec, 37));
        if (day > 0) r.uploadDate = DayNumberText(day);
      }
      if (rec.size() >= 43) r.downloads = Le32(rec, 39);
      if (rec.size() >= 45) {
        int day = static_cast<int16_t>(Le16(rec, 43));
        if (day > 0) r.lastDownload = DayNumberText(day);
      }
      return true;
    }
    // Only a name indexed by its letter can stop early; one below A (a digit) is looked for
    // from the first record to the end of the file.
    size_t records = block.size() / kFxRecord;
    if (k >= 'A' && k <= 'Z' && records > 0 &&
        static_cast<unsigned char>(block[(records - 1) * kFxRecord]) > k)
      return false;  // the name would have come earlier
    if (block.size() < kFxBlock) return false;
    pos += static_cast<int64_t>(kFxBlock);
  }
}

MenuNext ShowTransferInfo(ManagerState& m) {
  Files& files = *m.plat.files;
  Screen& scr = *m.plat.screen;
  const MenuAttributes& a = m.attr;
  const std::string& log = m.cfg.transferLog;
  if (log.empty() || log == "NONE") {
    scr.Beep();
    return MenuNext::kShowMenu;
  }
  TransferResult r;
  bool fxMode = log.find("PCBFX.DAT") != std::string::npos;
  // Sets m.pause before the message, so that PutText holds it on the screen before the menu
  // returns.
  auto accessError = [&](MenuNext next) {
    scr.Beep();
    m.pause = true;
    PutText(m, "Error accessing " + log, 20, 20, a.TitleHighlight());
    return next;
  };
  // A file that is there but cannot be read (its rights, a bad disk) is an error too, never a
  // file that does not mention the chosen one.
  if (!files.Exists(log) || !files.ReadAt(log, 0, 1)) return accessError(MenuNext::kRedrawMenu);

  PutText(m, kAbortHelp, 22, 6, a.helpLine);
  for (int row = 10; row <= 18; ++row) PutText(m, std::string(42, ' '), row, 20, a.items);
  for (int i = 0; i < 4; ++i) PutText(m, kLabels[i], kResultRows[i], 14, a.items);
  PutText(m, std::string(17, ' '), 20, 32, a.menuTitle);
  PutText(m, "Searching", 20, 32, a.menuTitle);
  scr.Present();

  bool readFailed = false;  // a read that failed ends the search like the end of the file
  ReadAtFn read = [&](int64_t offset, size_t n) {
    std::optional<std::string> bytes = files.ReadAt(log, offset, n);
    if (!bytes) readFailed = true;
    return bytes.value_or(std::string());
  };
  bool aborted = false;
  if (fxMode) {
    SearchPcbfx(read, m.fileName, r);
  } else {
    int blocks = 0;
    auto progress = [&] {
      // Blocks 1 to 4 put dots in columns 41 to 44, right behind the word Searching; blocks 5 to 8
      // blank them from 44 back to 41, then it starts over.
      int phase = blocks++ % 8;
      if (phase < 4)
        PutText(m, ".", 20, 41 + phase, a.menuTitle);
      else
        PutText(m, " ", 20, 44 - (phase - 4), a.innerBox);
      scr.Present();
    };
    aborted = !SearchDownloadTxt(read, m.fileName, r, [&] { return KeyWaiting(m); }, progress);
  }
  if (readFailed) return accessError(MenuNext::kShowMenu);  // the search screen is cleared

  PutText(m, "Press any key to continue", 20, 28, a.menuTitle);
  if (!aborted) {
    uint8_t hi = a.MenuTitleHighlight();
    // A field of the log can be any length: it is cut at the edge of the screen.
    auto show = [&](std::string text, int row) {
      if (text.size() > static_cast<size_t>(kScreenCols - 45)) text.resize(kScreenCols - 45);
      PutText(m, text, row, 46, hi);
    };
    show(r.uploader, 11);
    show(r.uploadDate, 13);
    show(std::to_string(r.downloads), 15);
    show(r.lastDownload, 17);
  }
  // After an abort this waits for another key, since KeyWaiting already took the first.
  WaitKey(m);
  return MenuNext::kShowMenu;
}

}  // namespace kx
