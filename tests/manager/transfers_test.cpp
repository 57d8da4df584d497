/*
 * Checks how a file's uploader, upload date, download count and last download are dug out of two
 * kinds of log: comma-separated text and 48-byte binary records. The first tests feed in-memory
 * bytes through ReadFromBytes to SearchDownloadTxt or SearchPcbfx and compare the TransferResult
 * that comes back. The screen tests write a log to the scratch directory, point the configuration
 * at it, press B in the manager and examine the drawn rows. Their scripted steps run in the order
 * they are registered, and nearly all hand over the next key, so a step added or dropped shifts
 * those behind it.
 */
#include "manager/transfers.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/manager/fixture.h"

namespace kx::test {
namespace {

// The file name is the fifth field and the date the third. The tab in front of the date and the
// blanks after the other commas make the parser strip leading white space before it compares.
std::string DownloadLine(char kind, const std::string& name, const std::string& date,
                         const std::string& file) {
  // kind 'U' in the second column marks an upload record.
  return std::string(" ") + kind + ", " + name + ",\t" + date + ", 12:00, " + file + ", 2400\r\n";
}

TEST(DownloadTxtTest, ThreeDownloadsAndOneUpload) {
  // The first and last records are near misses: ILE.ZIP is a tail of the wanted name and FILE.ZIPX
  // extends it. A match by substring or prefix would raise the count from 3 to 4 or more, and
  // FILE.ZIPX would also move the last date to 04-01-94.
  std::string log = DownloadLine('D', "JOHN DOE", "01-02-94", "ILE.ZIP") +
                    DownloadLine('U', "SYSOP JANE", "12-24-93", "FILE.ZIP") +
                    DownloadLine('D', "A CALLER", "01-05-94", "FILE.ZIP") +
                    DownloadLine('D', "B CALLER", "02-11-94", "FILE.ZIP") +
                    DownloadLine('D', "C CALLER", "03-07-94", "FILE.ZIP") +
                    DownloadLine('D', "D CALLER", "04-01-94", "FILE.ZIPX");
  TransferResult r;
  EXPECT_TRUE(SearchDownloadTxt(ReadFromBytes(log), "FILE.ZIP", r));
  EXPECT_EQ(r.uploader, "SYSOP JANE");
  EXPECT_EQ(r.uploadDate, "12-24-93");
  EXPECT_EQ(r.downloads, 3);
  EXPECT_EQ(r.lastDownload, "03-07-94");

  // ILE.ZIP is inside every FILE.ZIP line, but only field 5 counts.
  TransferResult ile;
  SearchDownloadTxt(ReadFromBytes(log), "ILE.ZIP", ile);
  EXPECT_EQ(ile.downloads, 1);
  EXPECT_EQ(ile.lastDownload, "01-02-94");
  // An upload record for FILE.ZIP must not lend its sender to ILE.ZIP, so the field keeps its
  // default text.
  EXPECT_EQ(ile.uploader, "Unavailable");
  TransferResult none;
  SearchDownloadTxt(ReadFromBytes(DownloadLine('D', "X", "01-01-94", "FILE.ZIP")), "ILE.ZIP", none);
  EXPECT_EQ(none.downloads, 0);
  EXPECT_EQ(none.lastDownload, "Unavailable");
}

TEST(DownloadTxtTest, FieldsAndBlocks) {
  // Leading blanks and tabs go but trailing blanks stay, hence "b " with its blank. Four commas
  // give five fields, so empty ones at the end are kept and field positions stay fixed.
  EXPECT_EQ(DownloadFields(" a, \t b ,c,,"), (std::vector<std::string>{"a", "b ", "c", "", ""}));
  // Where the next 8192-byte block starts.
  std::string full(kDownloadBlock, 'x');
  full[100] = '\n';
  full[5000] = '\n';
  // The next block starts just behind the last line feed, at index 5000, so the cut-off line after
  // it is read again whole. The result is a file offset: 1000 + 5001 = 6001.
  EXPECT_EQ(NextDownloadBlock(full, 1000, true), 1000 + 5001);
  full.back() = '\r';
  // A block that ends on a carriage return already holds its last line complete, so the search
  // moves on by the full 8192 bytes instead of going back to the line feed at 5000.
  EXPECT_EQ(NextDownloadBlock(full, 0, true), static_cast<int64_t>(kDownloadBlock));
  // With no line feed to go back to, the whole block is skipped. Returning the start offset here
  // would make the search read the same block for ever.
  EXPECT_EQ(NextDownloadBlock(std::string(kDownloadBlock, 'y'), 0, true), static_cast<int64_t>(kDownloadBlock));
  // With false as the last argument the offset moves past all the bytes given: 10 + 5 = 15.
  EXPECT_EQ(NextDownloadBlock("abc\r\n", 10, false), 15);
}

TEST(DownloadTxtTest, LinesAcrossBlocksAreCountedOnce) {
  // Thousands of lines: records cross every block boundary, and one block ends on a CR with
  // its line feed in the next block.
  std::string log;
  int expected = 0;
  for (int i = 0; log.size() < 5 * kDownloadBlock; ++i) {
    bool ours = i % 7 == 3;
    log += DownloadLine('D', "CALLER " + std::to_string(i), "05-" + std::to_string(i % 28 + 1) + "-95",
                        ours ? "TARGET.ZIP" : "OTHER.ZIP");
    expected += ours;
    // The upper bound keeps the subtraction below from wrapping around. The window is narrower
    // than a line, so the loop could step over it; the ASSERT behind the loop proves that it was
    // hit. At a size of 8170, for instance, 21 pad characters put the carriage return at index
    // 8191.
    if (log.size() > kDownloadBlock - 40 && log.size() < kDownloadBlock) {
      // Pad so that the first block ends exactly on the carriage return of a line.
      std::string pad(kDownloadBlock - log.size() - 1, 'p');
      log += pad + "\r\n";
    }
  }
  ASSERT_EQ(log[kDownloadBlock - 1], '\r');
  TransferResult r;
  int blocks = 0;
  EXPECT_TRUE(SearchDownloadTxt(ReadFromBytes(log), "TARGET.ZIP", r, {}, [&] { ++blocks; }));
  EXPECT_EQ(r.downloads, expected);
  // The log is at least five blocks long and no step may exceed one block, so fewer than five
  // progress calls would mean that data was skipped.
  EXPECT_GE(blocks, 5);

  // Aborted before the third block.
  TransferResult part;
  int asked = 0;
  // The abort callback is asked before each block, so true on the third call leaves two blocks
  // searched. Their hits stay in the result, though the function returns false.
  EXPECT_FALSE(SearchDownloadTxt(ReadFromBytes(log), "TARGET.ZIP", part, [&] { return ++asked == 3; }));
  EXPECT_GT(part.downloads, 0);
  EXPECT_LT(part.downloads, expected);
}

TEST(DownloadTxtTest, LongLineWithoutLineFeedEnds) {
  std::string log(3 * kDownloadBlock, 'q');
  TransferResult r;
  // True means that the search reached the end without an abort, not that it found something.
  EXPECT_TRUE(SearchDownloadTxt(ReadFromBytes(log), "Q.ZIP", r));
  EXPECT_EQ(r.downloads, 0);
}

TEST(DayNumberTest, MmDdYyyyOrPercentSigns) {
  // Day 1 is 01-01-1980 and the count runs through leap days: 31 + 29 = 60 gives 02-29-1980. Zero
  // and negative days run backwards from there. The pairs 31368/31369 and -29219/-29220 pin both
  // limits, beyond which ten percent signs appear.
  const std::pair<int, const char*> cases[] = {
      {1, "01-01-1980"},     {31, "01-31-1980"},   {60, "02-29-1980"},    {366, "12-31-1980"},
      {367, "01-01-1981"},   {5182, "03-09-1994"}, {7672, "01-01-2001"},  {31368, "11-17-2065"},
      {31369, "%%%%%%%%%%"}, {0, "12-31-1979"},    {-29218, "01-01-1900"}, {-29219, "12-31-1899"},
      {-29220, "%%%%%%%%%%"},
  };
  for (const auto& [day, text] : cases) EXPECT_EQ(DayNumberText(day), text) << day;
}

// A statistics file: header with the first record of each letter, then 48-byte records.
struct FxRecord {
  std::string name, uploader;
  // Dates are day numbers as DayNumberText takes them. They are signed, so a record can hold a
  // value such as -5.
  int16_t uploaded;
  int32_t count;
  int16_t last;
};

// Builds the bytes of a statistics file. Records are written in the order given, so the caller
// must sort them by name wherever a test relies on the letter index or the early stop.
std::string MakePcbfx(const std::vector<FxRecord>& records) {
  std::string header(kFxHeader, '\0');
  auto put16 = [](std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
  };
  // Each letter's word: the first record whose name starts with it or a later letter.
  for (int k = 'A'; k <= 'Z' + 1; ++k) {
    // A letter that no name reaches points one past the last record. With two digit names, 450 B
    // names, CAT.GIF and ZED.ZIP, the words for A and B are both 2, C is 452, D to Z are 453 and
    // the closing word at offset 54 is 454.
    size_t first = records.size();
    for (size_t i = 0; i < records.size(); ++i)
      if (static_cast<unsigned char>(records[i].name[0]) >= k) {
        first = i;
        break;
      }
    put16(header, k <= 'Z' ? static_cast<size_t>(2 * (k - 64)) : 54, static_cast<uint16_t>(first));
  }
  std::string out = header;
  for (const auto& r : records) {
    std::string rec(kFxRecord, '\0');
    std::string name = r.name;
    // Fixed-width fields without a terminator: resize pads short text with blanks and cuts longer
    // text, so the offsets that follow hold.
    name.resize(12, ' ');
    std::string up = r.uploader;
    up.resize(25, ' ');
    rec.replace(0, 12, name);
    rec.replace(12, 25, up);
    // Numbers are stored low byte first at odd offsets: 37 for the upload day, 39 to 42 for the
    // count and 43 for the last download. The cast to unsigned keeps the bit pattern of negative
    // values.
    put16(rec, 37, static_cast<uint16_t>(r.uploaded));
    uint32_t c = static_cast<uint32_t>(r.count);
    for (int i = 0; i < 4; ++i) rec[39 + static_cast<size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
    put16(rec, 43, static_cast<uint16_t>(r.last));
    out += rec;
  }
  return out;
}

TEST(PcbfxTest, RecordFieldsAndTheLetterIndex) {
  std::vector<FxRecord> recs = {
      {"1STREAD.ME", "DIGIT SENDER", 100, 2, 200},
      {"4DOS.ZIP", "", 0, 9, 0},
  };
  for (int i = 0; i < 450; ++i) {  // more than two 9600-byte blocks of B names
    // Twelve characters and the terminator: the names fill the name field completely, with no
    // padding blank behind them.
    char n[13];
    std::snprintf(n, sizeof n, "B%07d.ZIP", i);
    recs.push_back({n, "SENDER " + std::to_string(i), 5000, i, 5182});
  }
  recs.push_back({"CAT.GIF", "  MEOW  ", 0, 77, 5182});
  recs.push_back({"ZED.ZIP", "Z MAN", 31369, 1, -5});
  std::string fx = MakePcbfx(recs);

  struct Case {
    std::string name;
    bool found;
    TransferResult want;
  };
  // Blanks around the sender are trimmed, and an empty sender, a zero day or a negative last day
  // reads as "Unavailable". Day 100 is 31 + 29 + 31 + 9, thus 04-09-1980. B0000420.ZIP lies in the
  // third block of 200 records. The three misses sort behind the B names, under a letter without
  // records, and before the first digit name.
  const Case cases[] = {
      {"CAT.GIF", true, {"MEOW", "Unavailable", 77, "03-09-1994"}},  // zero upload date
      {"1STREAD.ME", true, {"DIGIT SENDER", "04-09-1980", 2, "07-18-1980"}},
      {"4DOS.ZIP", true, {"Unavailable", "Unavailable", 9, "Unavailable"}},
      {"B0000420.ZIP", true, {"SENDER 420", DayNumberText(5000), 420, "03-09-1994"}},
      {"ZED.ZIP", true, {"Z MAN", "%%%%%%%%%%", 1, "Unavailable"}},
      {"B9.ZIP", false, {}},
      {"AARDVARK.ZIP", false, {}},
      {"0.ZIP", false, {}},
  };
  for (const auto& c : cases) {
    TransferResult r;
    EXPECT_EQ(SearchPcbfx(ReadFromBytes(fx), c.name, r), c.found) << c.name;
    EXPECT_EQ(r.uploader, c.want.uploader) << c.name;
    EXPECT_EQ(r.uploadDate, c.want.uploadDate) << c.name;
    EXPECT_EQ(r.downloads, c.want.downloads) << c.name;
    EXPECT_EQ(r.lastDownload, c.want.lastDownload) << c.name;
  }
}

TEST(PcbfxTest, EarlyStopAndDigitsFromRecordZero) {
  // A digit name starts at record 0, whatever the header says.
  std::vector<FxRecord> recs = {{"2GOOD.ZIP", "FIRST", 1, 1, 1}};
  std::string fx = MakePcbfx(recs);
  // The low byte of each word becomes 127 while the file holds one record, so a search that
  // trusted the index would find nothing.
  for (size_t at = 2; at <= 54; at += 2) fx[at] = '\x7F';  // every letter word points far away
  TransferResult r;
  EXPECT_TRUE(SearchPcbfx(ReadFromBytes(fx), "2GOOD.ZIP", r));
  EXPECT_EQ(r.uploader, "FIRST");
  // ... and on to the end of the file: past blocks of letter names.
  std::vector<FxRecord> lettersFirst;
  for (int i = 0; i < 450; ++i) {
    char n[13];
    std::snprintf(n, sizeof n, "C%07d.ZIP", i);
    lettersFirst.push_back({n, "X", 1, 1, 1});
  }
  // This name is out of order on purpose. The blocks before it end in C names, which sort after
  // "9", so the early stop for letter names must not apply to digit names.
  lettersFirst.push_back({"9LAST.ZIP", "AT THE END", 1, 3, 1});
  TransferResult last;
  EXPECT_TRUE(SearchPcbfx(ReadFromBytes(MakePcbfx(lettersFirst)), "9LAST.ZIP", last));
  EXPECT_EQ(last.uploader, "AT THE END");
  EXPECT_EQ(last.downloads, 3);

  // A name that is not there stops after the first block whose last record sorts after it.
  std::vector<FxRecord> many;
  // Records 0 to 99 are M names and the rest N names. The first block of 200 ends with
  // N0000199.ZIP, which sorts after M9.ZIP, so the search can give up there.
  for (int i = 0; i < 1000; ++i) {
    char n[13];
    std::snprintf(n, sizeof n, "%c%07d.ZIP", i < 100 ? 'M' : 'N', i);
    many.push_back({n, "X", 1, 1, 1});
  }
  std::string big = MakePcbfx(many);
  int64_t furthest = 0;
  // Notes the highest offset asked for, then passes the read on. The limit below allows a read at
  // the second block at most, out of the five that the file fills.
  ReadAtFn read = [&](int64_t off, size_t n) {
    furthest = std::max<int64_t>(furthest, off);
    return ReadFromBytes(big)(off, n);
  };
  TransferResult miss;
  EXPECT_FALSE(SearchPcbfx(read, "M9.ZIP", miss));
  EXPECT_LT(furthest, static_cast<int64_t>(kFxHeader + 2 * kFxBlock));
}

class TransferScreenTest : public ManagerTest {};

TEST_F(TransferScreenTest, ResultsInTheMenuBox) {
  WriteFile(root_ / "DOWNLOAD.TXT", DownloadLine('U', "SYSOP JANE", "12-24-93", "FILE.ZIP") +
                                        DownloadLine('D', "A", "01-05-94", "FILE.ZIP"));
  // The configured path is in lower case while the log on disk is in upper case, and the chosen
  // file.zip must match FILE.ZIP in the log. Both must work without regard to case.
  StandardConfig("", "N", (root_ / "download.txt").string());
  WriteFile(root_ / "file.zip", "x");
  Keys({'B'});
  AtIdle([this] {
    const MenuAttributes& a = m_->attr;
    EXPECT_EQ(TextAt(22, 6, 69), "    Press any key to abort the file transfer information search.     ");
    EXPECT_TRUE(AttrAt(22, 6, 69, a.helpLine));
    EXPECT_EQ(TextAt(10, 20, 42), std::string(42, ' '));
    EXPECT_EQ(TextAt(11, 14, 30), "Name of person who sent file :");
    EXPECT_EQ(TextAt(13, 14, 30), "Date the file was uploaded   :");
    EXPECT_EQ(TextAt(15, 14, 30), "Number of times downloaded   :");
    EXPECT_EQ(TextAt(17, 14, 30), "Date file was last downloaded:");
    EXPECT_TRUE(AttrAt(11, 14, 30, a.items));
    EXPECT_EQ(TextAt(20, 28, 25), "Press any key to continue");
    EXPECT_TRUE(AttrAt(20, 28, 25, 14));
    // The extra column behind each value checks that nothing is left over after it.
    EXPECT_EQ(TextAt(11, 46, 11), "SYSOP JANE ");
    EXPECT_EQ(TextAt(13, 46, 9), "12-24-93 ");
    EXPECT_EQ(TextAt(15, 46, 2), "1 ");
    EXPECT_EQ(TextAt(17, 46, 9), "01-05-94 ");
    EXPECT_TRUE(AttrAt(11, 46, 10, 11));
    EXPECT_TRUE(AttrAt(15, 46, 1, 11));
    Keys({'x'});
  });
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(root_.string() + "/file.zip"));
}

TEST_F(TransferScreenTest, AbortShowsNoResults) {
  std::string log;
  while (log.size() < 4 * kDownloadBlock) log += DownloadLine('D', "A", "01-05-94", "FILE.ZIP");
  WriteFile(root_ / "DOWNLOAD.TXT", log);
  StandardConfig("", "N", (root_ / "DOWNLOAD.TXT").string());
  WriteFile(root_ / "FILE.ZIP", "x");
  // The key is already waiting when the search starts.
  sp_->runner->action = nullptr;
  // B starts the search and q is what its first look at the keyboard finds. Every log line is a
  // hit, so blank result fields prove that an aborted search shows no partial count.
  Keys({'B', 'q'});
  AtIdle([this] {
    EXPECT_EQ(TextAt(20, 28, 25), "Press any key to continue");
    EXPECT_EQ(TextAt(11, 46, 11), std::string(11, ' '));
    EXPECT_EQ(TextAt(15, 46, 2), "  ");
    Keys({kKeyEsc});
  });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/FILE.ZIP"));
}

// A keyboard that notes the progress dots each time the search looks for a key.
class DotWatchingScreen : public ScriptedScreen {
 public:
  int ReadKey() override {
    // The check for "Searching" keeps key reads by the menu out of the list. The row is sampled
    // before the key is read, so each entry shows the dots as they stood before that block.
    if (RowText(20).substr(31, 9) == "Searching") dots.push_back(RowText(20).substr(40, 4));
    return ScriptedScreen::ReadKey();
  }
  std::vector<std::string> dots;
};

TEST_F(TransferScreenTest, ProgressDotsCycle) {
  std::string log;
  while (log.size() < 10 * kDownloadBlock - 100) log += DownloadLine('D', "A", "01-05-94", "OTHER.ZIP");
  WriteFile(root_ / "DOWNLOAD.TXT", log);
  StandardConfig("", "N", (root_ / "DOWNLOAD.TXT").string());
  WriteFile(root_ / "FILE.ZIP", "x");
  auto screen = std::make_unique<DotWatchingScreen>();
  DotWatchingScreen* watch = screen.get();
  // The platform owns the new screen and the move destroys the old one, so the plain pointer in
  // sp_ must be set to the new screen as well.
  sp_->platform.screen = std::move(screen);
  sp_->screen = watch;
  Keys({'B'});
  AtIdle([this] { Keys({'x'}); });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/FILE.ZIP"));
  // Before each block: none, then one more per block up to four, then one fewer per block.
  std::vector<std::string> want = {"    ", ".   ", "..  ", "... ", "....", "... ", "..  ", ".   ", "    ", ".   "};
  // The log gives more than ten blocks: 199 whole lines of 41 bytes fit in one, and 1996 lines are
  // written. The surplus samples are cut off before the comparison.
  ASSERT_GE(watch->dots.size(), want.size());
  watch->dots.resize(want.size());
  EXPECT_EQ(watch->dots, want);
}

TEST_F(TransferScreenTest, NoneAndMissingLog) {
  StandardConfig();  // line 4 NONE
  WriteFile(root_ / "FILE.ZIP", "x");
  Keys({'B'});
  AtIdle([this] {
    EXPECT_EQ(sp_->screen->beeps, 1);
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(root_.string() + "/FILE.ZIP"));

  // Starts afresh for the second half, so the beep count is expected to be 1 again and not 2.
  SetUp();
  StandardConfig("", "N", (root_ / "PCBFX.DAT").string());
  WriteFile(root_ / "FILE.ZIP", "x");
  Keys({'B'});
  std::string path = root_.string() + "/PCBFX.DAT";
  // The message shows the whole path in upper case, directories included.
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string want = "Error accessing " + path;
  AtWait([this, want] {
    EXPECT_EQ(TextAt(20, 20, want.size()), want);
    EXPECT_TRUE(AttrAt(20, 20, want.size(), 12));
    EXPECT_EQ(sp_->screen->beeps, 1);
  });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/FILE.ZIP"));
}

// A log that is there but may not be read is reported, not searched as if it named nothing.
TEST_F(TransferScreenTest, UnreadableLogIsReported) {
  for (const char* name : {"DOWNLOAD.TXT", "PCBFX.DAT"}) {
    SetUp();
    WriteFile(root_ / name, DownloadLine('D', "A", "01-05-94", "FILE.ZIP"));
    // Root may read a file whatever its permission bits say, so the manager has to run through
    // AsUnprivileged for the open to fail.
    std::filesystem::permissions(root_ / name, std::filesystem::perms::none);
    StandardConfig("", "N", (root_ / name).string());
    WriteFile(root_ / "FILE.ZIP", "x");
    std::string want = "Error accessing " + UpperAscii((root_ / name).string());
    // The keys are given in the child that runs the manager: its script is its own.
    EXPECT_TRUE(AsUnprivileged([&] {
      // A failed expectation in the child would not reach this process, so the checks are gathered
      // in a flag that goes back through the return value.
      bool shown = false;
      Keys({'B'});
      AtWait([&] {
        shown = TextAt(20, 20, want.size()) == want && sp_->screen->beeps == 1 &&
                Row(11).find("Unavailable") == std::string::npos;
        Keys({'x'});
      });
      AtIdle([this] { Keys({kKeyEsc}); });
      return Run(root_.string() + "/FILE.ZIP") && shown;
    })) << name;
  }
}

TEST_F(TransferScreenTest, PcbfxFromTheConfiguredPath) {
  // The log's file name selects the binary reader, again in lower case. The zero upload day must
  // come out as "Unavailable" on the screen, beside a real last date from day 5182.
  WriteFile(root_ / "pcbfx.dat", MakePcbfx({{"FILE.ZIP", "UPLOADER", 0, 12, 5182}}));
  StandardConfig("", "N", (root_ / "pcbfx.dat").string());
  WriteFile(root_ / "FILE.ZIP", "x");
  Keys({'B'});
  AtIdle([this] {
    EXPECT_EQ(TextAt(11, 46, 9), "UPLOADER ");
    EXPECT_EQ(TextAt(13, 46, 11), "Unavailable");
    EXPECT_EQ(TextAt(15, 46, 3), "12 ");
    EXPECT_EQ(TextAt(17, 46, 10), "03-09-1994");
    Keys({'x'});
  });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/FILE.ZIP"));
}

}  // namespace
}  // namespace kx::test
