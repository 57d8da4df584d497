// The catalogue pass in a session: what the caller sees of archives made by the real archivers
// and of hand-built ones, the member table it leaves, and where the view goes next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/support/archive_builder.h"
#include "tests/support/support.h"
#include "viewer/catalogue/gif.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/commands/flagarchive.h"
#include "viewer/view.h"

namespace kx {
namespace {

using test::ZipMember;

// Offsets the tests cut at: length 0 to 6, method 9 to 16, packed size 17 to 24, date 27 to 34,
// time 37 to 41, name 44 to 55, status or checksum from 58. The substr calls on normal and CRC
// listings depend on them, so a moved column means changing those calls as well as this text.
const std::string kHeader =
    " Length   Method    Size     Date    Time    File Name      Other Information";

// n must not be negative: the cast would turn -1 into the largest size_t and the string
// constructor would throw.
std::string Bars(int n) { return std::string(static_cast<size_t>(n), kBar); }
std::string Gap(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Runs one catalogue pass at a time against a session whose C: drive is the fixture's temporary
// directory. A test puts an archive there with Write or Tool, calls Pass, then checks two results:
// the text the caller was sent, through Lines and MemberLines, and the member table left in
// s->cat. The session outlives a pass, so a layout, filter or setting changed for one pass still
// holds in the next one unless the test puts it back.
class CatalogueView : public ::testing::Test {
 protected:
  void SetUp() override {
    s = &f.NewSession(true);
    s->caller.pageLength = 2000;  // no "More?" in these listings
    // With reading on, a file of no known kind goes on as a plain file. KindsThatAreNotListed sets
    // this to 0 and gets the refusal instead.
    s->cfg.readEnabled = 1;
    f.line().hangUpWhenDone = false;
  }

  // The name is relative to the directory the session sees as C:\, so Write("A.ZIP") is what
  // Pass("A.ZIP") opens. Names such as DOC/MANUAL.DOC rely on the directory being made along with
  // the file.
  void Write(const std::string& name, const std::string& bytes) {
    test::WriteFile(f.Path(name), bytes);
  }

  // A filling pass (or a listing pass) of C:\name.
  AfterPass Pass(const std::string& name, bool filling = true) {
    s->targetFile = "C:\\" + name;
    // Only a filling pass gets a new table. A listing pass works with the entries already there,
    // so it has to follow a filling pass of the same file.
    if (filling) AllocateMemberTable(*s);
    // Dropping the earlier output makes Lines() describe this pass alone; line counts and fixed
    // indexes in the tests rely on that.
    f.line().sent.clear();
    // The value stays kFinish when CataloguePass is left before it returns, so kFinish by itself
    // does not prove that the pass chose it. Several tests therefore also check the text sent or
    // the result file.
    AfterPass next = AfterPass::kFinish;
    ended = f.Catch([&] { next = CataloguePass(*s); });
    return next;
  }

  // What the caller saw, colour sequences removed, one entry per line.
  std::vector<std::string> Lines() const {
    // Matches escape sequences such as ESC[1;31;40m and nothing else. Other control bytes stay in
    // the text, which is why a line can still begin with the bell character.
    static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
    const std::string text = std::regex_replace(f.sent(), ansi, "");
    std::vector<std::string> lines;
    size_t at = 0;
    // Splits at CR LF and keeps empty lines: "a\r\n\r\nb" gives "a", "" and "b". Tests that count
    // blank lines around a message need those empty entries.
    for (size_t crlf; (crlf = text.find("\r\n", at)) != std::string::npos; at = crlf + 2) {
      lines.push_back(text.substr(at, crlf - at));
    }
    // Text after the last CR LF, such as a line still open, becomes the final entry. When the text
    // ends in CR LF there is no extra empty entry.
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
  }

  // The member lines (those after the two header rows, before the closing rule).
  std::vector<std::string> MemberLines() const {
    std::vector<std::string> lines = Lines();
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
      // A rule row is known by its leading space and a bar character: the first one opens the list
      // and the second closes it. The ZIP extra and brief layouts start their rules with a bar in
      // column 0, so their tests use Lines() instead. A listing that was stopped has no closing
      // rule, and then whatever follows the members is returned too.
      if (!l.empty() && l[0] == ' ' && l.find(kBar) != std::string::npos) {
        if (in) break;
        in = true;
        continue;
      }
      if (in) out.push_back(l);
    }
    return out;
  }

  // Runs a real archiver in the temp directory; false when it is not installed or failed.
  bool Tool(const std::string& command) {
    // The braces make the redirection cover the whole command list, while a redirection inside it,
    // as in "cat STUB INNER.ZIP > ZSFX.EXE", still goes to its own file. The && after cd keeps a
    // command from running in the wrong directory. Steps inside a command should be joined with
    // &&, since only the final exit status is returned.
    const std::string full = "cd '" + f.dir.path() + "' && { " + command + "; } > /dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }
  static bool Installed(const char* program) {
    return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
  }
  void MakeTextFiles() {
    // 15 bytes: 13 letters and spaces plus CR LF. The listings expect that figure, and the CRC
    // test repeats the same text to compute its checksum.
    Write("READ.ME", "read me first\r\n");
    Write("notes.txt", std::string(3000, 'n'));
    Write("EMPTY.DAT", "");
    // A failed ASSERT here leaves only this helper, not the test that called it. The stamp is set
    // in UTC, so a test that checks the time must also run its archiver with TZ=UTC; zip then
    // stores 13:45.
    ASSERT_TRUE(Tool("TZ=UTC touch -t 199307041345.10 READ.ME notes.txt EMPTY.DAT"));
  }

  test::SessionFixture f;
  Session* s = nullptr;
  bool ended = false;
};

TEST_F(CatalogueView, ZipMadeByZipListsColumnByColumn) {
  if (!Installed("zip")) GTEST_SKIP() << "zip not installed";
  MakeTextFiles();
  ASSERT_TRUE(Tool("TZ=UTC zip -q -X TEST.ZIP READ.ME notes.txt EMPTY.DAT"));
  ASSERT_EQ(Pass("TEST.ZIP"), AfterPass::kPrompt);
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[1], Gap(1) + Bars(6) + Gap(2) + Bars(8) + Gap(2) + Bars(6) + Gap(2) + Bars(8) +
                          Gap(2) + Bars(5) + Gap(2) + Bars(12) + Gap(2) + Bars(21));
  const std::string& readMe = lines[2];
  EXPECT_EQ(readMe.substr(0, 7), "     15");
  EXPECT_EQ(readMe.substr(9, 8), " Stored ");
  EXPECT_EQ(readMe.substr(17, 8), "      15");
  EXPECT_EQ(readMe.substr(27, 8), "07-04-93");
  EXPECT_EQ(readMe.substr(37, 5), "13:45");
  EXPECT_EQ(readMe.substr(44, 12), "     READ.ME");
  EXPECT_EQ(readMe.substr(58), "None");
  EXPECT_EQ(lines[3].substr(0, 7), "   3000");
  EXPECT_EQ(lines[3].substr(9, 8), " A-Norm ");
  EXPECT_EQ(lines[3].substr(44, 12), "   NOTES.TXT");
  EXPECT_EQ(lines[4].substr(44, 12), "   EMPTY.DAT");
  EXPECT_EQ(lines[4].substr(58), "Activity not allowed") << "a zero-length member";
  EXPECT_EQ(lines[5], Gap(1) + Bars(6) + Gap(12) + Bars(6) + Gap(2) + Bars(15) + Gap(2) +
                          Bars(12) + Gap(2) + Bars(21));
  const std::string& totals = lines[6];
  EXPECT_EQ(totals.substr(0, 7), "   3015");
  EXPECT_EQ(totals[41], ')');
  EXPECT_EQ(totals.substr(32, 10), "(TEST.ZIP)");
  EXPECT_EQ(totals.substr(44, 12), "     3 Files");
  EXPECT_EQ(s->level().cat.memberIndex, 3);
  EXPECT_EQ(s->level().cat.members[2].name, "NOTES.TXT");
  EXPECT_EQ(s->level().cat.members[2].uncompressedSize, 3000);
  EXPECT_TRUE(s->level().cat.isArchive);
  // The sysop sees the same lines on the local screen.
  bool onScreen = false;
  for (int row = 1; row <= 23; ++row) onScreen |= f.Row(row).find("(TEST.ZIP)") != std::string::npos;
  EXPECT_TRUE(onScreen);
}

// Sizes from 2 to 4 GB and beyond 4 GB (Zip64) as true numbers; the wide line pushes right for
// the caller but never wraps into the sysop's status rows.
TEST_F(CatalogueView, LargeSizesAndPasswordLockedMembers) {
  std::string zip64Extra("\x01\x00\x10\x00", 4);
  for (uint64_t v : {uint64_t{6000000000}, uint64_t{5000000000}}) {
    for (int i = 0; i < 8; ++i) zip64Extra.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::vector<ZipMember> members;
  for (int i = 0; i < 30; ++i) {
    members.push_back({.name = "M" + std::to_string(i) + ".GB", .data = "x",
                       .compressedSize = 3000000000, .uncompressedSize = 3100000000});
  }
  members.push_back({.name = "SIX.GB", .data = "y", .extra = zip64Extra,
                     .compressedSize = 0xFFFFFFFF, .uncompressedSize = 0xFFFFFFFF});
  members.push_back({.name = "LOCKED.TXT", .data = "secret", .flags = 1,
                     .compressedSize = 3000000000, .uncompressedSize = 3100000000});
  Write("BIG.ZIP", test::BuildZip(members));
  ASSERT_EQ(Pass("BIG.ZIP"), AfterPass::kPrompt);
  const std::vector<std::string> lines = MemberLines();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[0].substr(0, 30), "3100000000   Stored 3000000000");
  EXPECT_EQ(lines[30].substr(0, 10), "6000000000");
  EXPECT_EQ(s->level().cat.members[31].uncompressedSize, 6000000000);
  EXPECT_EQ(s->level().cat.members[31].compressedSize, 5000000000);
  // A member locked with a password is refused from the listing on.
  EXPECT_NE(lines[31].find("LOCKED.TXT  Activity not allowed"), std::string::npos) << lines[31];
  EXPECT_EQ(s->level().cat.members[32].status, kStatusNotAllowed);
  EXPECT_EQ(s->level().cat.totalUncompressed, 31 * int64_t{3100000000} + 6000000000);
  EXPECT_NE(Lines().back().find("102100000000"), std::string::npos) << Lines().back();
  // The sysop's rows 24 and 25 never get a piece of a listing line: the locked member's line
  // (83 wide) is cut at column 80 on the local screen.
  bool cut = false;
  for (int row = 1; row <= 23; ++row) cut |= f.Row(row).ends_with("LOCKED.TXT  Activity not allo");
  EXPECT_TRUE(cut);
  for (int row : {24, 25}) EXPECT_EQ(f.Row(row).find("wed"), std::string::npos) << f.Row(row);
}

TEST_F(CatalogueView, CrcAndZipExtraLayouts) {
  if (!Installed("zip")) GTEST_SKIP() << "zip not installed";
  MakeTextFiles();
  ASSERT_TRUE(Tool("TZ=UTC zip -q -X TEST.ZIP READ.ME notes.txt"));
  Pass("TEST.ZIP");
  s->level().cat.layout = ListingLayout::kCrc;
  ASSERT_EQ(Pass("TEST.ZIP", false), AfterPass::kPrompt);
  char crc[32];
  std::snprintf(crc, sizeof crc, "CRC-32 = %08x", test::Crc32("read me first\r\n"));
  ASSERT_FALSE(MemberLines().empty());
  EXPECT_EQ(MemberLines()[0].substr(58), crc);

  s->level().cat.layout = ListingLayout::kZipExtra;
  ASSERT_TRUE(ZipExtraAvailable(s->level().cat));
  ASSERT_EQ(Pass("TEST.ZIP", false), AfterPass::kPrompt);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "File Name       Type    Host OS   Made by     ZIP -AV      Other Information");
  const std::string rule = Bars(12) + Gap(3) + Bars(6) + Gap(3) + Bars(7) + Gap(2) + Bars(9) +
                           Gap(3) + Bars(9) + Gap(3) + Bars(21);
  EXPECT_EQ(lines[1], rule);
  EXPECT_EQ(lines[2].substr(0, 15), "READ.ME        ");
  EXPECT_EQ(lines[2].substr(15, 6), " Text ") << "zip marks a text member";
  EXPECT_EQ(lines[2].substr(24, 6), " Unix ");
  EXPECT_EQ(lines[2].substr(33, 12), "PKZip 3.0   ");
  EXPECT_EQ(lines[2].substr(45, 9), "         ");
  EXPECT_EQ(lines[2].substr(57), "None");
  EXPECT_EQ(lines[4], rule);
  EXPECT_EQ(s->level().cat.memberIndex, 2) << "a listing pass leaves the table alone";
}

TEST_F(CatalogueView, FilterShowsMatchesAndNoTotals) {
  Write("DOCS.ZIP", test::BuildZip({{.name = "A.DOC", .data = "a"},
                                    {.name = "B.TXT", .data = "b"},
                                    {.name = "C.DOC", .data = "c"}}));
  Pass("DOCS.ZIP");
  s->level().cat.filterActive = true;
  s->level().cat.wildcard = "*.DOC";
  Pass("DOCS.ZIP", false);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2].substr(44, 12), "       A.DOC");
  EXPECT_EQ(lines[3].substr(44, 12), "       C.DOC");
  EXPECT_EQ(lines[4].substr(0, 7), Gap(1) + Bars(6)) << "the closing rule, and no totals";

  s->level().cat.wildcard = "*.EXE";
  Pass("DOCS.ZIP", false);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "No files matched *.EXE in DOCS.ZIP");
}

TEST_F(CatalogueView, MemberStatusRules) {
  s->cfg.sizeLimit = 100;
  struct Case {
    ZipMember member;
    const char* name;
    const char* status;
  } cases[] = {
      {{.name = "SRC\\UTIL\\MAIN.C", .data = "x"}, "MAIN.C", "Contains a path!"},
      {{.name = "src/main.c", .data = "x"}, "MAIN.C", "Contains a path!"},
      {{.name = "ABCDEFGHIJ.TXT", .data = "x"}, "CDEFGHIJ.TXT", "Activity not allowed"},
      {{.name = "  padded.txt  ", .data = "x"}, "PADDED.TXT", "None"},
      {{.name = "ZERO.TXT", .data = ""}, "ZERO.TXT", "Activity not allowed"},
      {{.name = "BIG.TXT", .data = std::string(101, 'b')}, "BIG.TXT", "Activity not allowed"},
      {{.name = "CON.TXT", .data = "x"}, "CON.TXT", "Activity not allowed"},
      {{.name = "CLOCK$", .data = "x"}, "CLOCK$", "Activity not allowed"},
      {{.name = "-RF", .data = "x"}, "-RF", "Activity not allowed"},
      {{.name = "KXSWP1.$$$", .data = "x"}, "KXSWP1.$$$", "Activity not allowed"},
      {{.name = "NOTE.TXT", .data = "x", .comment = "hi"}, "NOTE.TXT", "File comment found"},
      {{.name = "DIR/BIG.TXT", .data = std::string(101, 'b')}, "BIG.TXT", "Contains a path!"},
      {{.name = "\x1b[2JX.TXT", .data = "x"}, "?[2JX.TXT", "Activity not allowed"},
      {{.name = "DIR/\x1b" "C.TXT", .data = "x"}, "?C.TXT", "Activity not allowed"},
  };
  std::vector<ZipMember> members;
  for (const Case& c : cases) members.push_back(c.member);
  Write("RULES.ZIP", test::BuildZip(members));
  Pass("RULES.ZIP");
  const std::vector<std::string> lines = MemberLines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i].substr(44, 12), RightAlign(cases[i].name, 12)) << i;
    EXPECT_EQ(lines[i].substr(58), cases[i].status) << i;
    EXPECT_EQ(s->level().cat.members[i + 1].name, cases[i].name) << i;
  }
  EXPECT_EQ(f.sent().find("\x1b[2J"), std::string::npos) << "no control byte of a name is sent";
}

TEST_F(CatalogueView, FiveHundredOneMembers) {
  std::vector<ZipMember> members;
  for (int i = 1; i <= 501; ++i) {
    members.push_back({.name = "F" + std::to_string(i) + ".TXT", .data = "xy"});
  }
  Write("MANY.ZIP", test::BuildZip(members));
  Pass("MANY.ZIP");
  EXPECT_EQ(s->level().cat.memberIndex, 500);
  EXPECT_EQ(s->level().cat.memberCount, 500);
  EXPECT_EQ(s->level().cat.members[500].name, "F500.TXT");
  EXPECT_EQ(MemberLines().size(), 500u);
  EXPECT_EQ(s->level().cat.totalUncompressed, 1000);
  EXPECT_NE(f.sent().find("  500 Files"), std::string::npos);
}

TEST_F(CatalogueView, StoppedListingStillFillsTheTable) {
  std::vector<ZipMember> members;
  for (int i = 1; i <= 40; ++i) members.push_back({.name = "F" + std::to_string(i), .data = "x"});
  Write("STOP.ZIP", test::BuildZip(members));
  f.line().Type("\x0b", "F3  None");  // Ctrl-K once the third member is shown
  Pass("STOP.ZIP");
  EXPECT_LT(MemberLines().size(), 10u);
  EXPECT_EQ(f.sent().find("Files"), std::string::npos) << "no totals after a stop";
  EXPECT_EQ(s->level().cat.memberIndex, 40);
  EXPECT_EQ(s->level().cat.totalUncompressed, 40);
  EXPECT_TRUE(s->level().cat.listingStopped);
}

TEST_F(CatalogueView, PagerStopsTheListing) {
  std::vector<ZipMember> members;
  for (int i = 1; i <= 40; ++i) members.push_back({.name = "F" + std::to_string(i), .data = "x"});
  Write("PAGED.ZIP", test::BuildZip(members));
  s->caller.pageLength = 10;
  std::vector<std::string> answers = {"Y", "N"};  // one more page, then stop
  f.clock().onWait = [&] {
    if (!f.screen().keys.empty()) return;
    if (answers.empty()) throw std::runtime_error("asked once more than expected");
    for (char c : answers.front()) f.screen().keys.push_back(static_cast<unsigned char>(c));
    f.screen().keys.push_back(kKeyEnter);
    answers.erase(answers.begin());
  };
  Pass("PAGED.ZIP");
  EXPECT_TRUE(answers.empty());
  EXPECT_NE(f.sent().find("min. left), (H)elp, More? "), std::string::npos);
  EXPECT_EQ(f.sent().find(" Files"), std::string::npos);
  EXPECT_EQ(s->level().cat.memberIndex, 40);
  EXPECT_EQ(s->level().cat.totalUncompressed, 40);
  EXPECT_TRUE(s->level().cat.listingStopped);
}

TEST_F(CatalogueView, ZipCommentWindows) {
  const std::string bulk(20000, 'x');
  Write("C5000.ZIP", test::BuildZip({{.name = "BIG", .data = bulk}}, std::string(5000, 'c')));
  EXPECT_EQ(Pass("C5000.ZIP"), AfterPass::kPrompt);
  EXPECT_EQ(s->level().cat.memberIndex, 1);

  s->doorMode = true;
  Write("C10000.ZIP", test::BuildZip({{.name = "BIG", .data = bulk}}, std::string(10000, 'c')));
  EXPECT_EQ(Pass("C10000.ZIP"), AfterPass::kFinish);
  EXPECT_NE(f.sent().find("Error executing View of file (C10000.ZIP)"), std::string::npos);
}

TEST_F(CatalogueView, ExecutingViewErrorOnFirstViewRemovesTheResultFile) {
  // The empty result file is there before the pass. An empty one tells the host that the view
  // worked, so a failed first view must remove it rather than leave it behind.
  test::WriteFile(f.NodePath("PCBVIEW.RES"), "");
  Write("BAD.ZIP", "this is no zip file at all");
  EXPECT_EQ(Pass("BAD.ZIP"), AfterPass::kFinish);
  EXPECT_FALSE(test::FileExists(f.NodePath("PCBVIEW.RES")));
}

TEST_F(CatalogueView, RealArjArcAndLzh) {
  if (!Installed("arj") || !Installed("arc") || !Installed("jlha")) GTEST_SKIP();
  MakeTextFiles();
  Write("DOC/MANUAL.DOC", std::string(5000, 'm'));
  ASSERT_TRUE(Tool("arj a TEST.ARJ READ.ME notes.txt"));
  ASSERT_TRUE(Tool("arc a TEST.ARC READ.ME notes.txt"));
  ASSERT_TRUE(Tool("jlha a0 TEST.LZH READ.ME notes.txt"));
  struct Case {
    const char* file;
    const char* crcPrefix;
  } cases[] = {{"TEST.ARJ", "CRC-32 = "}, {"TEST.ARC", "CRC-16 = "}, {"TEST.LZH", "CRC-16 = "}};
  for (const Case& c : cases) {
    ASSERT_EQ(Pass(c.file), AfterPass::kPrompt) << c.file;
    std::vector<std::string> lines = MemberLines();
    ASSERT_EQ(lines.size(), 2u) << c.file;
    EXPECT_EQ(lines[0].substr(0, 7), "     15") << c.file;
    EXPECT_EQ(lines[0].substr(44, 12), "     READ.ME") << c.file;
    EXPECT_EQ(lines[1].substr(44, 12), "   NOTES.TXT") << c.file;
    EXPECT_EQ(lines[1].substr(0, 7), "   3000") << c.file;
    EXPECT_EQ(Lines().back()[41], ')') << c.file;
    s->level().cat.layout = ListingLayout::kCrc;
    Pass(c.file, false);
    EXPECT_EQ(MemberLines()[0].substr(58, 9), c.crcPrefix) << c.file;
    s->level().cat.layout = ListingLayout::kNormal;
  }
  ASSERT_TRUE(Tool("arj a PATHS.ARJ DOC/MANUAL.DOC READ.ME"));
  Pass("PATHS.ARJ");
  ASSERT_EQ(MemberLines().size(), 2u);
  EXPECT_EQ(MemberLines()[0].substr(44), "  MANUAL.DOC  Contains a path!");
}

TEST_F(CatalogueView, LzhMethodBytesAreShownSafely) {
  // The method id is five bytes taken straight from the file. The last two are an escape and a
  // bell here, so the listing must show them as question marks instead of sending them to the
  // caller's terminal.
  Write("ODD.LZH", test::BuildLzh({{.name = "A.TXT", .data = "a", .method = "-lh\x1b\x07"}}));
  Pass("ODD.LZH");
  ASSERT_EQ(MemberLines().size(), 1u);
  EXPECT_EQ(MemberLines()[0].substr(9, 8), " -lh??  ");
  EXPECT_EQ(f.sent().find('\x07'), std::string::npos);
}

TEST_F(CatalogueView, EmptyArjListsTheNoMatchLine) {
  Write("EMPTY.ARJ", test::BuildArj({}));
  EXPECT_EQ(Pass("EMPTY.ARJ"), AfterPass::kPrompt);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // An archive with a main header and no members is valid, so the view goes on to the prompt. No
  // filter is set, which leaves the pattern's place blank and gives two spaces.
  EXPECT_EQ(lines[0], "No files matched  in EMPTY.ARJ");
}

TEST_F(CatalogueView, PakSdnAndArcMethods) {
  Write("DATA.SDN", test::BuildArc({{.name = "A.TXT", .data = "aa", .method = 1},
                                     {.name = "B.TXT", .data = "bb", .method = 11}}));
  Pass("DATA.SDN");
  std::vector<std::string> lines = MemberLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(9, 8), "--------");
  EXPECT_EQ(lines[1].substr(9, 8), "Distill ");
  EXPECT_EQ(s->level().cat.readerKind, kKindPak);

  Write("MIXED.ARC", test::BuildArc({{.name = "A.TXT", .data = "aa", .method = 9},
                                      {.name = "", .data = "info", .method = 30},
                                      {.name = "B.TXT", .data = "bb", .method = 10}}));
  Pass("MIXED.ARC");
  lines = MemberLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(9, 8), "Squashed");
  EXPECT_EQ(lines[1].substr(9, 8), "Trimmed ");
  EXPECT_EQ(lines[1].substr(58), "Activity not allowed");
  EXPECT_NE(f.sent().find("2 Files"), std::string::npos);
}

TEST_F(CatalogueView, SelfExtractingFiles) {
  // The DOS LHA self-extractors of the samples.
  for (const char* sample : {"lha213/sfx.exe", "lha255e/sfx.exe", "lharc113/sfx.com"}) {
    const std::string bytes =
        test::ReadFile(std::string(KX_SOURCE_DIR) + "/tests/data/samples/lzh/" + sample);
    ASSERT_FALSE(bytes.empty()) << sample;
    const std::string name = std::string("SFX.") + (std::string(sample).ends_with("com") ? "COM" : "EXE");
    Write(name, bytes);
    ASSERT_EQ(Pass(name), AfterPass::kPrompt) << sample;
    EXPECT_EQ(s->level().cat.kind, kKindLzh) << sample;
    EXPECT_TRUE(s->level().cat.embeddedLzh) << sample;
    EXPECT_GE(s->level().cat.memberIndex, 1) << sample;
  }
  // A ZIP behind a small stub, its offsets set right by zip -A.
  if (Installed("zip")) {
    MakeTextFiles();
    ASSERT_TRUE(Tool("zip -q -X INNER.ZIP READ.ME notes.txt"));
    Write("STUB", "MZ" + std::string(15998, '\x90'));
    ASSERT_TRUE(Tool("cat STUB INNER.ZIP > ZSFX.EXE && zip -q -A ZSFX.EXE"));
    ASSERT_EQ(Pass("ZSFX.EXE"), AfterPass::kPrompt);
    EXPECT_EQ(s->level().cat.kind, kKindZip);
    EXPECT_EQ(s->level().cat.archiveStart, 16000);
    ASSERT_EQ(MemberLines().size(), 2u);
    EXPECT_EQ(MemberLines()[1].substr(44, 12), "   NOTES.TXT");
  }
  // An archive made by arj behind a stub that carries the ARJ self-extractor's mark.
  if (Installed("arj")) {
    MakeTextFiles();
    ASSERT_TRUE(Tool("arj a INNER.ARJ READ.ME notes.txt"));
    Write("STUB", "MZ" + std::string(100, '\x90') + "aRJsfX" + std::string(4892, '\x90'));
    ASSERT_TRUE(Tool("cat STUB INNER.ARJ > ASFX.EXE"));
    ASSERT_EQ(Pass("ASFX.EXE"), AfterPass::kPrompt);
    EXPECT_EQ(s->level().cat.kind, kKindArj);
    EXPECT_TRUE(s->level().cat.arjStubSeen);
    EXPECT_EQ(s->level().cat.archiveStart, 5000);
    EXPECT_EQ(MemberLines().size(), 2u);
    // The Linux arj's own self-extractor has no such mark and a long stub: its archive is found
    // by the main header's CRC-32.
    ASSERT_TRUE(Tool("arj a -je LINUXSFX READ.ME && mv LINUXSFX LINUXSFX.EXE"));
    EXPECT_EQ(Pass("LINUXSFX.EXE"), AfterPass::kPrompt);
    EXPECT_EQ(s->level().cat.kind, kKindArj);
    EXPECT_EQ(MemberLines().size(), 1u);
  }
  // Nothing found: a plain file while reading is on.
  Write("PROG.EXE", "MZ" + std::string(30000, '\x90'));
  EXPECT_EQ(Pass("PROG.EXE"), AfterPass::kPlainFile);
  EXPECT_TRUE(s->level().cat.isPlainFile);
}

TEST_F(CatalogueView, KindsThatAreNotListed) {
  Write("REPORT.IP", "text");
  EXPECT_EQ(Pass("REPORT.IP"), AfterPass::kPlainFile);
  Write("PIC.GIF", test::BuildGif(640, 480, 0xF7));
  EXPECT_EQ(Pass("PIC.GIF"), AfterPass::kGif);
  s->cfg.readEnabled = 0;
  // The same file that went on as plain text above is now refused, because reading is off.
  EXPECT_EQ(Pass("REPORT.IP"), AfterPass::kFinish);
  EXPECT_NE(f.sent().find("Only compressed files may be viewed."), std::string::npos);
}

TEST_F(CatalogueView, NameWithoutDotTriesZip) {
  Write("NEWS.ZIP", test::BuildZip({{.name = "A", .data = "a"}}));
  EXPECT_EQ(Pass("NEWS"), AfterPass::kPrompt);
  // The pass writes the name it found back into the session, so whatever runs later opens NEWS.ZIP
  // and not the name as typed.
  EXPECT_EQ(s->targetFile, "C:\\NEWS.ZIP");
  EXPECT_EQ(Pass("NOPE"), AfterPass::kFinish);
  EXPECT_NE(f.sent().find("Unable to locate C:\\NOPE"), std::string::npos);
}

TEST_F(CatalogueView, MissingExtractorBetweenBlankLinesThenTheListing) {
  Write("A.ZIP", test::BuildZip({{.name = "README", .data = "a"}}));
  // Makes the directory exist without the extractor in it, so that the missing program and not a
  // missing directory is what gets reported.
  Write("TOOLS/placeholder", "");
  s->cfg.archiverDirectory = "C:\\TOOLS\\";
  EXPECT_EQ(Pass("A.ZIP"), AfterPass::kPrompt);
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "\aUnable to locate C:\\TOOLS\\unzip. Check configuration.");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], kHeader);
  // A missing extractor turns reading off for the session but does not stop the listing.
  EXPECT_EQ(s->cfg.readEnabled, 0);
  EXPECT_NE(f.sent().find("\a\x1b[1;31;40mUnable"), std::string::npos) << "bright red, beep";

  // With the extractor in place nothing is said.
  Write("TOOLS/unzip", "");
  s->cfg.readEnabled = 1;
  EXPECT_EQ(Pass("A.ZIP"), AfterPass::kPrompt);
  EXPECT_EQ(Lines()[0], kHeader);
  EXPECT_EQ(s->cfg.readEnabled, 1);
}

TEST_F(CatalogueView, FlaggedNamesFromTheListFile) {
  s->cfg.flagArchiveLimit = 10;
  s->cfg.flagArchiveName = "MYFILES1.ZIP";
  s->cfg.workDirectory = "C:\\";
  // The list file starts with the caller's name, then has one line per flagged member with the
  // archive it came from. A.TXT is flagged from OTHER.ZIP, so the A.TXT of SOURCE.ZIP must stay
  // unflagged: a match needs both names.
  Write("MYFILES1.INF", test::CrLfLines({"JOHN DOE", FlagListLine("B.TXT", "SOURCE.ZIP"),
                                         FlagListLine("A.TXT", "OTHER.ZIP")}));
  Write("SOURCE.ZIP", test::BuildZip({{.name = "A.TXT", .data = "a"},
                                      {.name = "B.TXT", .data = "b"}}));
  Pass("SOURCE.ZIP");
  const std::vector<std::string> lines = MemberLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(58), "None");
  EXPECT_EQ(lines[1].substr(58), "Flagged for download");
  // The 1 counts flagged members of the archive being viewed, while flag.memberCount below counts
  // both entries of the list file.
  EXPECT_NE(f.sent().find("2 Files  1 in MYFILES1.ZIP"), std::string::npos);
  EXPECT_EQ(s->flag.memberCount, 2);
}

TEST_F(CatalogueView, BriefListing) {
  std::vector<ZipMember> members;
  for (const char* n : {"A.TXT", "B.DOC", "C.TXT", "D.TXT", "E.DOC"}) {
    members.push_back({.name = n, .data = "data"});
  }
  members[4].data.clear();
  Write("BRIEF.ZIP", test::BuildZip(members));
  Pass("BRIEF.ZIP");
  s->level().cat.filterActive = true;
  s->level().cat.wildcard = "*.DOC";
  f.line().sent.clear();
  ASSERT_FALSE(f.Catch([&] { ShowBriefListing(*s); }));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "File Name      Length     Other Information");
  EXPECT_EQ(lines[2], Bars(12) + Gap(3) + Bars(6) + Gap(3) + Bars(21));
  EXPECT_EQ(lines[3], "B.DOC               4   None");
  EXPECT_EQ(lines[4], "E.DOC               0   Activity not allowed");
  EXPECT_EQ(lines[5], lines[2]);

  s->level().cat.wildcard = "*.EXE";
  f.line().sent.clear();
  f.Catch([&] { ShowBriefListing(*s); });
  EXPECT_EQ(Lines().back(), "No files matched *.EXE in BRIEF.ZIP");
}

TEST_F(CatalogueView, FlagArchiveList) {
  s->cfg.flagArchiveLimit = 10;
  s->cfg.flagArchiveName = "MYFILES1.ZIP";
  s->cfg.flagArchivePath = "C:\\MYFILES1.ZIP";
  s->cfg.workDirectory = "C:\\";
  // The flag archive does not exist yet, and that is reported as empty.
  f.Catch([&] { ShowFlagArchiveList(*s); });
  EXPECT_EQ(Lines().back(), "MYFILES1.ZIP is empty.");
  // The content is no archive at all: the size comes from the file and the names from the .INF
  // list. The blank line in that list ends it, so the text after it must not appear.
  Write("MYFILES1.ZIP", std::string(1234, 'z'));
  Write("MYFILES1.INF", test::CrLfLines({"JOHN DOE", FlagListLine("B.TXT", "SOURCE.ZIP"),
                                         FlagListLine("A.TXT", "OTHER.ZIP"), "",
                                         "NOT SHOWN"}));
  f.line().sent.clear();
  f.Catch([&] { ShowFlagArchiveList(*s); });
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "MYFILES1.ZIP (1234 bytes) contains:");
  EXPECT_EQ(lines[3], "B.TXT          Extracted from SOURCE.ZIP");
  EXPECT_EQ(lines[4], "A.TXT          Extracted from OTHER.ZIP");
}

TEST_F(CatalogueView, ViewingTheFlagArchive) {
  s->cfg.flagArchiveName = "MYFILES1.ZIP";
  Write("MYFILES1.ZIP", test::BuildZip({{.name = "A.TXT", .data = "a"},
                                        {.name = "B.TXT", .data = "b", .comment = "c"}}));
  EXPECT_EQ(Pass("MYFILES1.ZIP"), AfterPass::kFinish);
  // The file is on disk, but its name equals flagArchiveName and archiveExists is still false, so
  // the view is refused. Once the flag is set, members show as flagged, and for B.TXT this
  // replaces the comment status.
  EXPECT_NE(f.sent().find("You cannot view MYFILES1.ZIP yet."), std::string::npos);
  s->flag.archiveExists = true;
  EXPECT_EQ(Pass("MYFILES1.ZIP"), AfterPass::kPrompt);
  for (const std::string& l : MemberLines()) EXPECT_EQ(l.substr(58), "Flagged for download");
}

TEST_F(CatalogueView, GifLine) {
  // The last argument is the number of bytes after the 13-byte GIF header, which makes the file
  // exactly 153600 bytes long. The low three bits of 0xF7 are 7, and 2 to the power 7 + 1 gives
  // the 256 colours.
  Write("LOGO.GIF", test::BuildGif(640, 480, 0xF7, 153600 - 13));
  s->targetFile = "C:\\LOGO.GIF";
  f.line().sent.clear();
  // Starts as true so that the false checked below can only come from ShowGifView having returned
  // it.
  bool again = true;
  f.Catch([&] { again = ShowGifView(*s); });
  EXPECT_FALSE(again);
  std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], " Width   Height  Colors   Size    File Name");
  EXPECT_EQ(lines[1], Gap(1) + Bars(6) + Gap(2) + Bars(6) + Gap(2) + Bars(6) + Gap(2) + Bars(6) +
                          Gap(2) + Bars(12));
  EXPECT_EQ(lines[2], "    640     480     256  153600      LOGO.GIF");

  // JPEG bytes under a .GIF name: the signature decides, not the extension.
  Write("PIC.GIF", "\xFF\xD8\xFF\xE0 JFIF data");
  s->targetFile = "C:\\PIC.GIF";
  f.line().sent.clear();
  f.Catch([&] { again = ShowGifView(*s); });
  EXPECT_NE(f.sent().find("PIC.GIF is not in .GIF format."), std::string::npos);
}

TEST_F(CatalogueView, HostResultFileAndCallerLog) {
  s->host.callerLogPath = "C:\\CALLER.LOG";
  Write("A.ZIP", test::BuildZip({{.name = "A.TXT", .data = "a"}}));
  // Viewer mode, one file: an empty result file tells the host the view worked.
  EXPECT_EQ(Pass("A.ZIP"), AfterPass::kPrompt);
  EXPECT_TRUE(test::FileExists(f.NodePath("PCBVIEW.RES")));
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBVIEW.RES")), "");
  EXPECT_FALSE(test::FileExists(f.Path("CALLER.LOG"))) << "the first view is not logged";

  // Multi-file viewing, a later view: the line goes to the log and, green, to the result file.
  s->cfg.multiFile = 1;
  s->level().cat.firstView = false;
  test::WriteFile(f.NodePath("PCBVIEW.RES"), "");
  EXPECT_EQ(Pass("A.ZIP"), AfterPass::kPrompt);
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBVIEW.RES")), "\r\n@X0AView executed on file (A.ZIP)");
  EXPECT_NE(test::ReadFile(f.Path("CALLER.LOG")).find("      View executed on file (A.ZIP)"),
            std::string::npos);

  // A later view that fails: red in the result file, and the caller is told.
  Write("B.ZIP", "no archive here");
  EXPECT_EQ(Pass("B.ZIP"), AfterPass::kAnotherFile);
  EXPECT_NE(f.sent().find("Error executing View of file (B.ZIP)"), std::string::npos);
  EXPECT_NE(test::ReadFile(f.NodePath("PCBVIEW.RES")).find("\r\n@X0CError executing View of file (B.ZIP)"),
            std::string::npos);

  // A listing pass (not filling) logs nothing.
  const std::string logBefore = test::ReadFile(f.Path("CALLER.LOG"));
  Pass("A.ZIP");
  Pass("A.ZIP", false);
  EXPECT_EQ(test::ReadFile(f.Path("CALLER.LOG")).size(), logBefore.size() + 64);
}

TEST_F(CatalogueView, EmptyFile) {
  Write("EMPTY.ZIP", "");
  EXPECT_EQ(Pass("EMPTY.ZIP"), AfterPass::kFinish) << "no KXZRO screen: the view fails";
  Write("KXZRO", "This file is empty.\r\n");
  s->level().cat.emptyFileScreenFound = false;
  EXPECT_EQ(Pass("EMPTY.ZIP"), AfterPass::kFinish);
  EXPECT_NE(f.sent().find("This file is empty."), std::string::npos);
}

TEST_F(CatalogueView, ViewFileRunsThePromptAndListsAgain) {
  s->cfg.promptText = "View command?";
  Write("TWO.ZIP", test::BuildZip({{.name = "A.TXT", .data = "a"}, {.name = "B.DOC", .data = "b"}}));
  s->targetFile = "C:\\TWO.ZIP";
  // One answer per input wait, typed on the local keyboard.
  std::vector<std::string> answers = {"L;*.DOC", "Q"};
  f.clock().onWait = [&] {
    if (!f.screen().keys.empty()) return;
    if (answers.empty()) throw std::runtime_error("the view asked once more than expected");
    for (char c : answers.front()) f.screen().keys.push_back(static_cast<unsigned char>(c));
    f.screen().keys.push_back(kKeyEnter);
    answers.erase(answers.begin());
  };
  EXPECT_TRUE(f.Catch([&] { ViewFile(*s); }));
  EXPECT_TRUE(answers.empty());
  const std::vector<std::string> lines = Lines();
  int listings = 0;
  for (const std::string& l : lines) listings += l == kHeader;
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(s->level().cat.memberIndex, 2);
  EXPECT_FALSE(s->level().cat.firstView);
}

// ---------------------------------------------------------------------------------------------
// Pieces without a session

TEST(MatchWildcard, EightDotThreeRules) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"README.TXT", "*.TXT", true},  {"README.TXT", ".TXT", true},  {"README.TXT", "README.", true},
      {"README.TXT", "*.*", true},    {"README", "*", true},         {"README.TXT", "*", false},
      {"ABC", "A??", true},           {"AB", "A??", false},          {"readme.txt", "README.TXT", true},
      {"README.TXT", "r*.t?t", true}, {"MAIN.C", "*.C", true},       {"MAIN.CPP", "*.C", false},
      {"", "*.*", false},             {"LONGNAME12.TXT", "LONGNAME.TXT", true},
      {"A.TXT", "B*.*", false},       {"ABCDEFGH.TXT", "ABCD*.TXT", true},
      {"A.TXTX", "A.TXT", true},      {"X.DOC", "*X.DOC", true},     {"X", "X.", true},
      {"README.DOC", "README", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

TEST(NormaliseMemberName, TrimPathTruncate) {
  // The steps are trim, keep what follows the last slash or backslash, upper-case, replace control
  // bytes by question marks and keep the last 12 characters. The 14 letters A to N lose their
  // first two and count as truncated; 12 letters fit exactly and do not. A directory entry such as
  // a/b/ leaves an empty name with hasPath set.
  struct Case {
    const char* stored;
    const char* name;
    bool path, truncated, unsafe;
  } cases[] = {
      {"readme.txt", "README.TXT", false, false, false},
      {"  A.B  ", "A.B", false, false, false},
      {"SRC\\UTIL\\MAIN.C", "MAIN.C", true, false, false},
      {"a/b/", "", true, false, false},
      {"ABCDEFGHIJKLMN", "CDEFGHIJKLMN", false, true, false},
      {"ABCDEFGHIJKL", "ABCDEFGHIJKL", false, false, false},
      {"\x1b[31mRED", "?[31MRED", false, false, true},
      {"A\x7f" "B", "A?B", false, false, true},
  };
  for (const Case& c : cases) {
    const NormalisedName n = NormaliseMemberName(c.stored);
    EXPECT_EQ(n.name, c.name) << c.stored;
    EXPECT_EQ(n.hasPath, c.path) << c.stored;
    EXPECT_EQ(n.truncated, c.truncated) << c.stored;
    EXPECT_EQ(n.unsafe, c.unsafe) << c.stored;
  }
}

TEST(ListingLines, TotalsParenthesisInColumn42) {
  for (const char* name : {"A.ZIP", "ABCDEFGH.ZIP", "X"}) {
    const std::string line = TotalsLine(123, 45, name, 7, "");
    EXPECT_EQ(line[41], ')') << name;
    EXPECT_EQ(line.substr(44, 12), "     7 Files") << name;
  }
  // The padding before the name shrinks as the name grows. "(ABCDEFGH.ZIP)" takes 14 columns and
  // opens at index 28, "(A.ZIP)" takes 7 and opens at 35; both close at 41.
  EXPECT_EQ(TotalsLine(1, 1, "ABCDEFGH.ZIP", 1, "").substr(25, 4), "   (");
  EXPECT_EQ(TotalsLine(1, 1, "A.ZIP", 1, "").substr(25, 11), Gap(10) + "(");
  EXPECT_EQ(TotalsLine(-5, 0, "A.ZIP", 1, "").substr(0, 7), "     -5");
}

TEST(ListingLines, DateAndTime) {
  EXPECT_EQ(DosDateText(test::DosDate(1993, 7, 4)), "07-04-93");
  EXPECT_EQ(DosDateText(test::DosDate(2001, 12, 31)), "12-31-01");
  // Fields are shown as stored, with no range check: all bits set give day 31, month 15 and year
  // 1980 + 127 = 2107, shown as 07. In the same way the time becomes 31:63.
  EXPECT_EQ(DosDateText(0xFFFF), "15-31-07");
  EXPECT_EQ(DosTimeText(test::DosTime(9, 5, 59)), "09:05");
  EXPECT_EQ(DosTimeText(0xFFFF), "31:63");
}

TEST(ListingLines, ReadmeAlignedByLayout) {
  CatalogueRecord rec;
  rec.methodText = " Stored ";
  rec.typeText = "Binary";
  rec.hostText = "MS-DOS";
  rec.madeByText = "PKZip 2.0";
  rec.avText = std::string(9, ' ');
  // One record through two layouts: the name is padded on the left in the normal layout and on the
  // right in the ZIP extra one.
  const ListedMember m{"README", "None"};
  EXPECT_EQ(MemberLine(ListingLayout::kNormal, rec, m).substr(44, 12), "      README");
  EXPECT_EQ(MemberLine(ListingLayout::kZipExtra, rec, m).substr(0, 12), "README      ");
}

TEST(GifHeader, Colours) {
  // The colour count is 2 to the power of the low three bits plus one: bits 0 give 2, bits 7 give
  // 256.
  EXPECT_EQ(ParseGifHeader(test::BuildGif(1, 1, 0x00)).colours, 2);
  EXPECT_EQ(ParseGifHeader(test::BuildGif(1, 1, 0x07)).colours, 256);
  // The width is read as a signed 16-bit number, so 0xFFFF comes out as -1.
  EXPECT_EQ(ParseGifHeader(test::BuildGif(0xFFFF, 2, 0x03)).width, -1);
  // Four bytes are enough to be taken for a GIF; the missing size fields then stay 0. The
  // signature is case-sensitive, as the last check shows.
  const GifHeader shortFile = ParseGifHeader("GIF8");
  EXPECT_TRUE(shortFile.isGif);
  EXPECT_EQ(shortFile.width, 0);
  EXPECT_FALSE(ParseGifHeader("gif89a").isGif);
}

}  // namespace
}  // namespace kx
