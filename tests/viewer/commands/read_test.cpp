// Reading members of real archives: the view prompt, the read request, extraction by the real
// archivers, the pager and the text viewer, as a caller sees them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/read.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/session.h"

namespace kx {
namespace {

using test::view::NumberedLines;
using test::view::ReadFixture;
using test::WriteFile;

TEST(ReadMember, FirstPageOfAHundredLineFileShowsTheTextPrompt) {
  ReadFixture f;
  f.Pack({{"README.TXT", NumberedLines(100)}}, "zip -q TEST.ZIP README.TXT", "TEST.ZIP");
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "R README.TXT\r");
  f.Answer("More? ", "Q\r");
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  EXPECT_NE(out.find("Checking Read request.  Please wait ..."), std::string::npos);
  EXPECT_NE(out.find("Line 23 of the file\r\n"), std::string::npos);
  EXPECT_EQ(out.find("Line 24 of the file"), std::string::npos);
  EXPECT_NE(out.find("(README.TXT 24%), (H)elp, (F)ind, (P)gUp, (T)op, (>), More? "),
            std::string::npos);
  EXPECT_FALSE(test::FileExists(f.Path("WORK/README.TXT")));
}


// Find, page up and top on a caller with ANSI colour.
TEST(ReadMember, FindHighlightsThenPageUpAndTop) {
  ReadFixture f;
  f.pcboard.graphics = 'Y';
  std::string text;
  for (int i = 1; i <= 100; ++i)
    text += "Line " + std::to_string(i) + (i == 60 ? " holds the Needle here" : "") + "\r\n";
  f.Pack({{"README.TXT", text}}, "zip -q TEST.ZIP README.TXT", "TEST.ZIP");
  f.Answer("View command", "R README.TXT\r");
  f.Answer("(T)op, (>), More? ", "f\r");
  f.Answer("Text to search for (12 characters max) (Enter)=none? ", "needle\r");
  f.Answer("(R)epeat, (P)gUp, (T)op, (>), More? ", "P\r");
  f.Answer("More? ", "T\r");
  f.Answer("More? ", "Q\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  size_t search = out.find("Searching");
  ASSERT_NE(search, std::string::npos);
  // The found page: the match in its middle, 11 lines before it, highlighted yellow on red.
  size_t found = out.find("Line 49\r\n", search);
  ASSERT_NE(found, std::string::npos) << out.substr(search, 400);
  size_t prompt = out.find("(R)epeat, (P)gUp", found);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_GT(out.find("Line 48\r\n", search), prompt);
  size_t match = out.find("Line 60 holds the \x1b[1;33;41mNeedle\x1b[0m", found);
  EXPECT_LT(match, prompt);
  EXPECT_LT(out.find("Line 71\r\n", found), prompt);
  EXPECT_EQ(out.find("Line 72\r\n", found), std::string::npos);
  // P after a found page: the page before it.
  size_t up = out.find("Line 26\r\n", prompt);
  ASSERT_NE(up, std::string::npos);
  EXPECT_NE(out.find("Line 48\r\n", up), std::string::npos);
  EXPECT_EQ(out.find("Line 25\r\n", prompt), std::string::npos);
  // T: the screen cleared and the first page again.
  size_t top = out.find("\x1b[2J", up);
  ASSERT_NE(top, std::string::npos);
  EXPECT_NE(out.find("Line 1\r\n", top), std::string::npos);
  EXPECT_EQ(f.session().level().cat.members[1].status, kStatusRead);
}

// Without ANSI colour the match is shown as the search text, with the marker at the edge.
TEST(ReadMember, FindWithoutColourMarksTheLine) {
  ReadFixture f;
  std::string text;
  for (int i = 1; i <= 40; ++i) text += (i == 30 ? "x" + std::string(68, '-') + "needle" : "plain " + std::to_string(i)) + "\n";
  f.Pack({{"LOG.TXT", text}}, "zip -q TEST.ZIP LOG.TXT", "TEST.ZIP");
  f.Answer("View command", "R LOG.TXT\r");
  f.Answer("More? ", "F\r");
  f.Answer("none? ", "NEEDLE\r");
  f.Answer("More? ", "Q\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  // A 75-character line: one blank and the marker, ending in column 79.
  EXPECT_NE(f.sent().find("x" + std::string(68, '-') + "NEEDLE" + " <==\r\n"), std::string::npos)
      << f.sent();
}

// A find that meets the end asks whether to show the file again.
TEST(ReadMember, UnsuccessfulFindOffersTheRedisplay) {
  ReadFixture f;
  f.Pack({{"README.DOC", NumberedLines(50)}}, "zip -q TEST.ZIP README.DOC", "TEST.ZIP");
  f.Answer("View command", "R README.DOC\r");
  f.Answer("More? ", "F\r");
  f.Answer("none? ", "nothere\r");
  f.Answer("Searched to the end of README.DOC... Redisplay this file? ", "\r");
  f.Answer("More? ", "N\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  size_t q = f.sent().find("Redisplay this file? ");
  ASSERT_NE(q, std::string::npos);
  EXPECT_NE(f.sent().find("Line 1 of the file", q), std::string::npos);
}

// A wildcard walk asks before each member; A ends it.
TEST(ReadMember, WildcardWalkConfirmsEachMember) {
  ReadFixture f;
  f.Pack({{"ONE.TXT", "first\r\n"}, {"TWO.TXT", "second\r\n"}, {"PIC.BIN", "x\r\n"}},
         "zip -q TEST.ZIP ONE.TXT TWO.TXT PIC.BIN", "TEST.ZIP");
  f.Answer("View command", "R\r");
  f.Answer("to read, (L)ist, (wildcards are OK)? ", "*.TXT\r");
  f.Answer("(Next: ONE.TXT Size: 7) (H)elp, Read this file? ", "H\r");
  f.Answer("(Next: ONE.TXT Size: 7) (H)elp, Read this file? ", "\r");
  f.Answer("(Next: TWO.TXT Size: 8) (H)elp, Read this file? ", "A\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  EXPECT_NE(out.find("    (A) abort, stop asking, return to file view prompt"), std::string::npos);
  EXPECT_NE(out.find("first\r\n"), std::string::npos);
  EXPECT_EQ(out.find("second\r\n"), std::string::npos);
  EXPECT_EQ(out.find("PIC.BIN Size"), std::string::npos);
  EXPECT_EQ(f.session().level().cat.members[1].status, kStatusRead);
  EXPECT_EQ(f.session().level().cat.members[2].status, kStatusNone);
}

// Which answers walk the table: those that hold "*" or "?" ("*" is then put in front of a
// leading dot and behind a trailing one). Every other answer is one exact name, also one that
// starts or ends with "." (a member may be called GPL-2.); one that is not there is not found,
// and the member question comes again.
TEST(ReadMember, AnswersThatWalkAndAnswersThatNameOneMember) {
  struct Case {
    const char* command;   // typed at the view prompt
    const char* question;  // typed at the member question, nullptr when none is asked
    const char* readMode;
    std::vector<std::pair<const char*, const char*>> confirmations;
    std::vector<const char*> shown, notShown;
  };
  const Case cases[] = {
      {"R GPL-2.", nullptr, "1", {}, {"licence\r\n"}, {"(Next: ", "No files", "not found"}},
      {"R", "GPL-2.", "1", {}, {"licence\r\n"}, {"(Next: ", "No files", "not found"}},
      {"R .TXT", nullptr, "1", {}, {".TXT not found in TEST.ZIP"}, {"(Next: ", "No files"}},
      {"R", ".TXT", "1", {}, {".TXT not found in TEST.ZIP"}, {"(Next: ", "first\r\n"}},
      {"R ONE.", nullptr, "1", {}, {"ONE. not found in TEST.ZIP"}, {"(Next: ", "No files"}},
      {"R .EXE", nullptr, "0", {}, {".EXE not found in TEST.ZIP"}, {"(Next: ", "Invalid file"}},
      {"R *.TXT", nullptr, "1",
       {{"(Next: ONE.TXT Size: 7) ", "\r"}, {"(Next: TWO.TXT Size: 8) ", "N\r"}},
       {"first\r\n"}, {"second\r\n", "(Next: PIC.BIN", "(Next: GPL-2.", "not found"}},
      {"R .T?T", nullptr, "1", {{"(Next: ONE.TXT Size: 7) ", "A\r"}}, {}, {"first\r\n", "TWO.TXT Size"}},
      {"R ONE.*", nullptr, "1", {{"(Next: ONE.TXT Size: 7) ", "N\r"}}, {}, {"(Next: TWO.TXT", "No files"}},
      {"R GPL?2.", nullptr, "1", {{"(Next: GPL-2. Size: 9) ", "\r"}}, {"licence\r\n"}, {"No files"}},
      {"R ?.Q", nullptr, "1", {}, {"No files matched ?.Q in TEST.ZIP"}, {"(Next: ", "not found"}},
      {"R *.EXE", nullptr, "0", {},
       {"Invalid file type. Only ASCII text files may be read..."}, {"(Next: ", "No files"}},
      {"R ONE.TXT", nullptr, "1", {}, {"first\r\n"}, {"(Next: ", "No files"}},
      {"R", "ONE.TXT", "1", {}, {"first\r\n"}, {"(Next: ", "No files"}},
  };
  for (const Case& c : cases) {
    ReadFixture f;
    f.config.Set(19, c.readMode);
    f.Pack({{"ONE.TXT", "first\r\n"}, {"TWO.TXT", "second\r\n"}, {"PIC.BIN", "x\r\n"},
            {"GPL-2.", "licence\r\n"}},
           "zip -q TEST.ZIP ONE.TXT TWO.TXT PIC.BIN GPL-2.", "TEST.ZIP");
    f.Answer("View command", std::string(c.command) + "\r");
    if (c.question) f.Answer("(wildcards are OK)? ", std::string(c.question) + "\r");
    for (const auto& [prompt, key] : c.confirmations) f.Answer(prompt, key);
    // After a name that is not there the question comes again; an empty answer leaves it.
    if (std::string(c.shown.empty() ? "" : c.shown[0]).find("not found") != std::string::npos)
      f.Answer("(wildcards are OK)? ", "\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("TEST.ZIP")) << c.command;
    const std::string& out = f.sent();
    for (const char* text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << c.command << ": " << text;
    for (const char* text : c.notShown) EXPECT_EQ(out.find(text), std::string::npos) << c.command << ": " << text;
  }
}

// Refusals of the member question and where each goes back to.
TEST(ReadMember, RefusalsAndTheirWayBack) {
  ReadFixture f;
  f.config.Set(3, "100");
  f.config.Set(19, "0");
  std::string big(200, 'b');
  f.Pack({{"SMALL.TXT", "small\r\n"}, {"BIG.TXT", big + "\r\n"}, {"BIN.DAT", std::string("\x01\x02zz", 4)}},
         "zip -q TEST.ZIP SMALL.TXT BIG.TXT BIN.DAT", "TEST.ZIP");
  f.Answer("View command", "R NONE.TXT\r");
  f.Answer("NONE.TXT not found in TEST.ZIP", "\r");
  f.Answer("View command", "R *.EXE\r");
  f.Answer("View command", "R BIG.TXT\r");
  f.Answer("View command", "R BIN.DAT\r");
  f.Answer("View command", "R *.Q\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  EXPECT_NE(out.find("File within TEST.ZIP to read, (L)ist, (wildcards are OK)? "), std::string::npos);
  EXPECT_NE(out.find("Invalid file type. Only ASCII text files may be read..."), std::string::npos);
  EXPECT_NE(out.find("BIG.TXT is larger than the 100 byte limit allowed."), std::string::npos) << out;
  EXPECT_NE(out.find("BIN.DAT is not an ASCII text file."), std::string::npos);
  EXPECT_NE(out.find("No files matched *.Q in TEST.ZIP"), std::string::npos);
  EXPECT_EQ(f.session().level().cat.members[3].status, kStatusCannotRead);
  EXPECT_FALSE(test::FileExists(f.Path("WORK/BIN.DAT")));
}

// The refusals of the command and of a walk that the table above does not meet: memory, the
// 21st member above the byte limit, a member that had a path.
TEST(ReadMember, MemoryOversizeAndPathRefusals) {
  struct Case {
    const char* what;
    long memoryFree;
    const char* swapMode;
    std::vector<std::pair<const char*, const char*>> script;
    std::vector<const char*> shown;
    std::vector<std::pair<const char*, size_t>> counted;
  };
  const Case cases[] = {
      {"extractor does not fit", 110000, "0", {{"View command", "R *.*\r"}, {"View command", "Q\r"}},
       {"\r\n\aInsufficient memory for (R)ead\r\n"}, {{"(Next: ", 0}}},
      {"fits with the swap allowance", 110000, "1",
       {{"View command", "R OK.TXT\r"}, {"View command", "Q\r"}}, {"ok text\r\n"}, {}},
      {"21st oversize member", 600000, "0",
       {{"View command", "R B*.TXT\r"}, {"Aborting this (R)ead request!\r\n", "\r"},
        {"View command", "Q\r"}},
       {"B01.TXT is larger than the 100 byte limit.\r\n",
        "B20.TXT is larger than the 100 byte limit.\r\n\aAborting this (R)ead request!\r\n"
        "File within TEST.ZIP to read, (L)ist, (wildcards are OK)? "},
       {{" is larger than the 100 byte limit.", 20}, {"B21.TXT", 1}, {"(Next: ", 0}}},
      {"member with a path, exact", 600000, "0",
       {{"View command", "R INNER.TXT\r"}, {"View command", "R *.*\r"}, {"View command", "Q\r"}},
       {"Activity not allowed, INNER.TXT contains a path in TEST.ZIP\r\n"},
       {{"(Next: INNER.TXT", 0}, {"contains a path", 1}}},
  };
  for (const Case& c : cases) {
    ReadFixture f;
    f.config.Set(3, "100");
    f.config.Set(20, c.swapMode);
    f.sp.platform.settings.memoryFree = c.memoryFree;
    std::map<std::string, std::string> files = {{"OK.TXT", "ok text\r\n"}, {"SUB/INNER.TXT", "in\r\n"}};
    for (int i = 1; i <= 25; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "B%02d.TXT", i);
      files[name] = std::string(200, 'b') + "\r\n";
    }
    f.Pack(files, "zip -q TEST.ZIP OK.TXT SUB/INNER.TXT B*.TXT", "TEST.ZIP");
    f.Answer("More? ", "NS\r");
    for (const auto& [prompt, keys] : c.script) f.Answer(prompt, keys);
    f.Answer("(Next: ", "A\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("TEST.ZIP")) << c.what;
    const std::string& out = f.sent();
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    for (const char* text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << c.what << ": " << text;
    for (const auto& [text, n] : c.counted) EXPECT_EQ(f.Count(text), n) << c.what << ": " << text;
  }
}

// Configuration line 4 left empty: members are extracted into the current directory, shown, and
// the copy is deleted again.
TEST(ReadMember, EmptyWorkDirectoryIsTheCurrentDirectory) {
  ReadFixture f;
  f.config.Set(4, "");
  f.Pack({{"README.TXT", "read me\r\n"}}, "zip -q TEST.ZIP README.TXT", "TEST.ZIP");
  f.Answer("View command", "R README.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_NE(f.sent().find("read me\r\n"), std::string::npos) << f.sent();
  EXPECT_EQ(f.sent().find("Error extracting file!"), std::string::npos);
  EXPECT_FALSE(test::FileExists(f.Path("README.TXT")));
  EXPECT_FALSE(test::FileExists(f.Path("NODE/README.TXT")));
  EXPECT_EQ(f.session().level().cat.members[1].status, kStatusRead);
}

// A copy left in the work directory by someone else is waited for, then refused, never deleted.
TEST(ReadMember, LeftoverCopyIsNotTouched) {
  ReadFixture f;
  f.Pack({{"README.TXT", "new text\r\n"}}, "zip -q TEST.ZIP README.TXT", "TEST.ZIP");
  WriteFile(f.Path("WORK/README.TXT"), "old text\r\n");
  f.Answer("View command", "R README.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_NE(f.sent().find("Error extracting file! (1)"), std::string::npos);
  EXPECT_EQ(test::ReadFile(f.Path("WORK/README.TXT")), "old text\r\n");
  EXPECT_TRUE(f.sp.runner->requests.empty());
}

// The extractor may not write more than the disk-space check granted, and is ended when the
// caller hangs up.
TEST(ReadMember, ExtractorIsLimitedAndEndedWithTheCaller) {
  ReadFixture f;
  f.Pack({{"README.TXT", NumberedLines(10)}}, "zip -q TEST.ZIP README.TXT", "TEST.ZIP");
  bool wantedWhileRunning = true;
  f.sp.runner->action = [&](const ChildRequest& r) {
    EXPECT_EQ(r.fileSizeLimit, 2 * static_cast<int64_t>(NumberedLines(10).size()));
    f.line().carrierLost = true;
    ChildResult res;
    res.started = true;
    return res;
  };
  f.Answer("View command", "R README.TXT\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  (void)wantedWhileRunning;
  EXPECT_EQ(f.sent().find("Line 1 of the file"), std::string::npos);
}

// Control bytes of a member never reach the caller: they become blanks.
TEST(ReadMember, ControlBytesOfTheTextBecomeBlanks) {
  ReadFixture f;
  f.Pack({{"EVIL.TXT", "ok \x1b[2J\x1b]0;title\x07 end\r\nnext\r\n"}}, "zip -q TEST.ZIP EVIL.TXT",
         "TEST.ZIP");
  f.Answer("View command", "R EVIL.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_NE(f.sent().find("ok  [2J ]0;title  end\r\nnext\r\n"), std::string::npos) << f.sent();
  EXPECT_EQ(f.sent().find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(f.sent().find("\x07"), std::string::npos);
}

// The line limit: the lines before it, then the message; scrolling shows columns 54 on.
TEST(ReadMember, LineLimitAndScrolling) {
  ReadFixture f;
  f.config.Set(8, "30");
  std::string text;
  for (int i = 1; i <= 40; ++i) text += std::string(53, '.') + "col54 line " + std::to_string(i) + "\r\n";
  f.Pack({{"WIDE.TXT", text}}, "zip -q TEST.ZIP WIDE.TXT", "TEST.ZIP");
  f.Answer("View command", "R WIDE.TXT\r");
  f.Answer("More? ", ">\r");
  f.Answer("(<), More? ", "\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  size_t right = out.find("\x0c");  // the screen cleared for the scroll (no ANSI terminal codes)
  size_t scrolled = out.find("\r\ncol54 line 1\r\n");
  ASSERT_NE(scrolled, std::string::npos) << out;
  EXPECT_NE(out.find("col54 line 29\r\n", scrolled), std::string::npos);
  EXPECT_EQ(out.find("col54 line 30\r\n"), std::string::npos);
  EXPECT_NE(out.find("Maximum of 30 lines per individual file reached."), std::string::npos);
  (void)right;
}

// A plain file (no archive) is shown as it is, and the view ends after it.
TEST(ReadMember, PlainFileIsShownDirectly) {
  ReadFixture f;
  WriteFile(f.Path("NOTES.TXT"), NumberedLines(5));
  EXPECT_TRUE(f.View("NOTES.TXT"));
  EXPECT_NE(f.sent().find("Line 5 of the file\r\n"), std::string::npos) << f.sent();
  EXPECT_TRUE(f.sp.runner->requests.empty());
  EXPECT_TRUE(test::FileExists(f.Path("NOTES.TXT")));
}

// A 2048-byte block that ends with the CR of a CR LF line end, or with an LF: the next block
// goes on after the line end, and every line is shown once.
TEST(ReadMember, BlockEndsOnALineEnd) {
  for (const std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol.size());
    ReadFixture f;
    std::string text;
    size_t width = eol.size() == 2 ? 100 : 101;
    for (int i = 1; i <= 20; ++i) text += std::string(width - 3, 'a') + (i < 10 ? "0" : "") + std::to_string(i) + "." + eol;
    text += "LINE-21" + eol + "LINE-22" + eol;
    ASSERT_EQ(text.find("LINE-21") + 7 + eol.size() - 1, eol.size() == 2 ? 2048u : 2047u);
    f.Pack({{"EDGE.TXT", text}}, "zip -q TEST.ZIP EDGE.TXT", "TEST.ZIP");
    f.Answer("View command", "R EDGE.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("TEST.ZIP"));
    const std::string& out = f.sent();
    for (const char* line : {"\r\nLINE-21\r\n", "\r\nLINE-22\r\n"}) {
      size_t at = out.find(line);
      EXPECT_NE(at, std::string::npos) << out;
      EXPECT_EQ(out.find(line, at + 1), std::string::npos);
    }
    EXPECT_EQ(out.find("\r\n\r\nLINE-22"), std::string::npos);
  }
}

// Every reader kind, with the archive made by the real packer and the member extracted by the
// default extractor of that kind.
TEST(ReadMember, EveryKindIsExtractedByItsTool) {
  struct Case {
    const char* archive;
    const char* command;
  };
  const Case cases[] = {
      {"TEST.ZIP", "zip -q TEST.ZIP README.TXT"},
      {"TEST.LZH", "jlha a0 TEST.LZH README.TXT"},
      {"TEST.ARC", "arc a TEST.ARC README.TXT"},
      {"TEST.PAK", "arc a TEST.ARC README.TXT && mv TEST.ARC TEST.PAK"},
      {"TEST.ARJ", "arj a TEST.ARJ README.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ReadFixture f;
    f.Pack({{"README.TXT", NumberedLines(12)}}, c.command, c.archive);
    f.Answer("? ", "R README.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    const std::string& out = f.sent();
    size_t first = out.find("Line 1 of the file\r\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("Line 12 of the file\r\n", first), std::string::npos);
    EXPECT_EQ(out.find("Error extracting"), std::string::npos);
    EXPECT_FALSE(test::FileExists(f.Path("WORK/README.TXT")));
    EXPECT_EQ(f.session().level().cat.members[1].status, kStatusRead);
  }
}

// Names that a shell or an archiver's pattern matching would take for something else: each one
// brings out exactly the member named, and nothing runs but the extractor.
TEST(ReadMember, NamesAreNeverPatternsOrShellText) {
  const char* names[] = {"A;B.TXT", "$(X).TXT", "[A].TXT"};
  struct Kind {
    const char* archive;
    const char* command;
  };
  const Kind kinds[] = {
      {"TEST.ZIP", "zip -q TEST.ZIP *"},
      {"TEST.LZH", "jlha a0 TEST.LZH *"},
      {"TEST.ARC", "arc a TEST.ARC *"},
  };
  for (const Kind& k : kinds) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(k.archive) + " " + name);
      ReadFixture f;
      f.config.Set(19, "1");
      // A.TXT would come out of an unescaped [A].TXT; X.TXT names what $(X) would run.
      f.Pack({{"A.TXT", "the wrong member\r\n"},
              {"A;B.TXT", "member A;B\r\n"},
              {"$(X).TXT", "member $(X)\r\n"},
              {"[A].TXT", "member [A]\r\n"}},
             k.command, k.archive);
      f.Answer("? ", std::string("R ") + name + "\r");
      f.Answer("View command", "Q\r");
      EXPECT_TRUE(f.View(k.archive));
      const std::string& out = f.sent();
      std::string want = std::string("member ") +
                         std::string(name).substr(0, std::string(name).size() - 4) + "\r\n";
      if (std::string(name) == "A;B.TXT") want = "member A;B\r\n";
      EXPECT_NE(out.find(want), std::string::npos) << out;
      EXPECT_EQ(out.find("the wrong member"), std::string::npos);
      // Only the extractor ran, with the name as one argument.
      ASSERT_EQ(f.sp.runner->requests.size(), 1u);
      const auto& argv = f.sp.runner->requests[0].argv;
      std::string given = argv[0] == "unzip" && name[0] == '[' ? "\\[A\\].TXT" : name;
      // lhasa knows the names of a level-0 archive in capitals only in lower case.
      if (argv[0] == "lhasa") {
        for (char& c : given) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      EXPECT_EQ(std::count(argv.begin(), argv.end(), given), 1) << given;
      for (const auto& entry : std::filesystem::directory_iterator(f.Path("WORK")))
        ADD_FAILURE() << "left in the work directory: " << entry.path();
    }
  }
}

// Each format's extractor is given the member as that tool knows it: the stored case for arc and
// nomarch, the lower case lhasa shows for an all-capitals name of a DOS-style header, and every
// LZH method (LHarc's -lh1-, LArc's -lz5-) comes out.
// Level-2 LZH members with the system mark given (headers 2 bytes short for OS-9/68k, as its
// packer writes them), holding "the licence" and "read me".
std::string HandBuiltLzh(char system, const std::vector<std::string>& names) {
  std::vector<test::LzhMember> members;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string data = i == 0 ? "the licence\r\n" : "read me\r\n";
    members.push_back({.data = data, .crc16 = test::LzhCrc16(data), .level = 2, .system = system,
                       .extended = {"\x01" + names[i]}, .headerCrc = true,
                       .sizeShortBy = system == 'K' ? 2 : 0});
  }
  return test::BuildLzh(members);
}

TEST(ReadMember, EachExtractorNamesTheMemberItShows) {
  const std::string samples = std::string(KX_SOURCE_DIR) + "/tests/data/samples/lzh/";
  struct Case {
    const char* archive;
    const char* command;  // packs SRC into the archive; empty: `sample` is copied
    const char* sample;
    const char* typed;
    const char* program;
    const char* given;
    const char* shown;
    std::string built = {};  // the archive's bytes, when hand-built
  } cases[] = {
      {"LOW.ARC", "arc a LOW.ARC low.txt READ.ME", "", "R LOW.TXT", "arc", "low.txt", "lower case"},
      {"LOW.PAK", "arc a LOW.ARC low.txt READ.ME && mv LOW.ARC LOW.PAK", "", "R LOW.TXT", "nomarch",
       "low.txt", "lower case"},
      {"L0.LZH", "jlha a0q L0.LZH low.txt READ.ME", "", "R READ.ME", "lhasa", "read.me", "read me"},
      {"L2.LZH", "jlha a2q L2.LZH low.txt READ.ME", "", "R LOW.TXT", "lhasa", "low.txt", "lower case"},
      {"L6.LZH", "jlha a1o6q L6.LZH LONG.TXT", "", "R LONG.TXT", "lhasa", "long.txt", "line 1 of a"},
      {"L7.LZH", "jlha a2o7q L7.LZH LONG.TXT", "", "R LONG.TXT", "lhasa", "long.txt", "line 1 of a"},
      {"LH1.LZH", "", "lharc113/lh1.lzh", "R GPL-2", "lhasa", "gpl-2", "GNU GENERAL PUBLIC LICENSE"},
      {"LZ5.LZH", "", "larc333/lz5.lzs", "R GPL-2", "lhasa", "gpl-2", "GNU GENERAL PUBLIC LICENSE"},
      {"L1.LZH", "", "lha255e/lh5.lzh", "R GPL-2", "lhasa", "gpl-2", "GNU GENERAL PUBLIC LICENSE"},
      // Headers the Debian packers do not write: an Atari packer's names in capitals, and the
      // OS-9/68k packer's level-2 headers 2 bytes short (the second member is found behind the
      // first one's data).
      {"ATARI.LZH", "", "", "R GPL2", "lhasa", "gpl2", "the licence", HandBuiltLzh('a', {"GPL2", "README"})},
      {"OS9.LZH", "", "", "R README", "lhasa", "readme", "read me", HandBuiltLzh('K', {"gpl2", "readme"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ReadFixture f;
    f.config.Set(19, "1");
    if (!c.built.empty()) {
      WriteFile(f.Path(c.archive), c.built);
    } else if (*c.command) {
      std::string lines;
      for (int i = 0; i < 100; ++i) lines += "line " + std::to_string(i) + " of a long text\r\n";
      f.Pack({{"low.txt", "lower case\r\n"}, {"READ.ME", "read me\r\n"}, {"LONG.TXT", lines}},
             c.command, c.archive);
    } else {
      std::filesystem::copy_file(samples + c.sample, f.Path(c.archive));
    }
    f.Answer("View command", std::string(c.typed) + "\r");
    f.Answer("More? ", "Q\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    EXPECT_NE(f.sent().find(c.shown), std::string::npos) << f.sent();
    ASSERT_EQ(f.sp.runner->requests.size(), 1u);
    const auto& argv = f.sp.runner->requests[0].argv;
    EXPECT_EQ(argv[0], c.program);
    EXPECT_EQ(argv.back(), c.given);
    for (const auto& entry : std::filesystem::directory_iterator(f.Path("WORK")))
      ADD_FAILURE() << "left in the work directory: " << entry.path();
  }
}

// A member whose data fails its CRC is a failed extraction for arc, nomarch and lhasa, which
// exit with 1 for it; nothing of it is shown or left behind.
TEST(ReadMember, DamagedMemberIsAnErrorForEveryTool) {
  struct Case {
    const char* archive;
    const char* command;
  } cases[] = {
      {"BAD.ARC", "arc a BAD.ARC DATA.TXT"},
      {"BAD.PAK", "arc a BAD.ARC DATA.TXT && mv BAD.ARC BAD.PAK"},
      {"BAD.LZH", "jlha a0q BAD.LZH DATA.TXT"},
      {"BAD.ZIP", "zip -q -0 BAD.ZIP DATA.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    ReadFixture f;
    f.config.Set(19, "1");
    f.Pack({{"DATA.TXT", "the data that gets damaged\r\n"}}, c.command, c.archive);
    std::string bytes = test::ReadFile(f.Path(c.archive));
    const size_t at = bytes.find("damaged");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'D';
    WriteFile(f.Path(c.archive), bytes);
    f.Answer("View command", "R DATA.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    EXPECT_NE(f.sent().find("Error extracting file! (2)"), std::string::npos) << f.sent();
    EXPECT_EQ(f.sent().find("the data that gets"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(f.Path("WORK")))
      ADD_FAILURE() << "left in the work directory: " << entry.path();
  }
}

// A member locked with a password is refused at once: no tool runs, the session goes on.
TEST(ReadMember, PasswordLockedMemberIsRefusedAtOnce) {
  ReadFixture f;
  f.config.Set(19, "1");
  f.Pack({{"LOCKED.TXT", "secret\r\n"}}, "zip -q -P pass TEST.ZIP LOCKED.TXT", "TEST.ZIP");
  f.Answer("View command", "R LOCKED.TXT\r");
  f.Answer("View command", "B\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_NE(f.sent().find("Activity not allowed on LOCKED.TXT"), std::string::npos) << f.sent();
  EXPECT_TRUE(f.sp.runner->requests.empty());
  EXPECT_NE(f.sent().find("File Name      Length"), std::string::npos);
}

// A member stored as a symbolic link would show its target, any file on the host.
TEST(ReadMember, AnExtractedLinkIsRefused) {
  ReadFixture f;
  WriteFile(f.Path("SECRET.TXT"), "secret text\r\n");
  std::filesystem::create_symlink(f.Path("SECRET.TXT"), f.Path("SRC/LINK.TXT"));
  f.Pack({}, "zip -q -y TEST.ZIP LINK.TXT", "TEST.ZIP");
  f.Answer("? ", "R LINK.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_NE(f.sent().find("Error extracting file! (2)"), std::string::npos) << f.sent();
  EXPECT_EQ(f.sent().find("secret text"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f.Path("WORK/LINK.TXT"))));
}

// LZH directories are listed as ZIP directory entries are (an empty name, "Contains a path!"),
// also in an archive of directories only; a symbolic link is listed and never extracted.
TEST(ReadMember, LzhDirectoriesAndLinksAreListed) {
  auto member = [](const std::string& method, const std::vector<std::string>& extended,
                   const std::string& data = {}) {
    return test::LzhMember{.data = data, .method = method, .crc16 = test::LzhCrc16(data),
                           .level = 2, .system = 'U', .extended = extended, .headerCrc = true};
  };
  const std::string linkMode = std::string("\x50") + "\xFF\xA1";  // Unix mode 0120777
  {
    ReadFixture f;
    WriteFile(f.Path("UNIX.LZH"),
              test::BuildLzh({member("-lhd-", {"\x02" "docs\xFF"}),
                              member("-lhd-", {"\x01" "notes|NOTES.TXT", linkMode}),
                              member("-lh0-", {"\x01" "NOTES.TXT"}, "the notes\r\n")}));
    f.Answer("View command", "R NOTES\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("UNIX.LZH"));
    const std::string& out = f.sent();
    // The name column is empty (12 blanks between its 2-blank gaps).
    EXPECT_NE(out.find(std::string(16, ' ') + "Contains a path!\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("         NOTES  Activity not allowed\r\n"), std::string::npos);
    EXPECT_NE(out.find("     NOTES.TXT  None\r\n"), std::string::npos);
    EXPECT_NE(out.find("     3 Files"), std::string::npos);
    EXPECT_NE(out.find("Activity not allowed on NOTES"), std::string::npos);
    EXPECT_TRUE(f.sp.runner->requests.empty());
  }
  {
    ReadFixture f;
    f.Pack({{"EMPTY/INNER/.keep", ""}}, "rm EMPTY/INNER/.keep && jlha a2q DIRS.LZH EMPTY",
           "DIRS.LZH");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("DIRS.LZH"));
    EXPECT_EQ(f.Count("Contains a path!"), 2u) << f.sent();
    EXPECT_EQ(f.sent().find("No files matched"), std::string::npos);
  }
}

// An LZH archive inside a self-extractor where lhasa does not look for it (further than its
// search goes, behind a method text in the stub that is no header) is read from a copy of the
// archive part; nothing of the copy is left.
TEST(ReadMember, LzhInASelfExtractorIsReadFromACopyOfTheArchivePart) {
  std::string stray = test::BuildLzh({{.name = "JUNK", .data = "j", .method = "-lh5-"}});
  stray[1] ^= 0x55;  // its checksum
  struct Case {
    const char* what;
    const char* level;
    std::string stub;
  } cases[] = {
      {"level 0 at 70000", "0", "MZ" + std::string(70000 - 2, '\x90')},
      {"level 2 at 31744, a stray method text in the classic window",
       "2", "MZ..LHa's SFX.." + std::string(1100 - 15, '\x90') + stray},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadFixture f;
    f.Pack({{"README.TXT", NumberedLines(12)}},
           std::string("jlha a") + c.level + "q IN.LZH README.TXT", "IN.LZH");
    if (c.stub.size() < 31744) c.stub.resize(31744, '\x90');
    WriteFile(f.Path("SFX.EXE"), c.stub + test::ReadFile(f.Path("IN.LZH")));
    f.Answer("View command", "R README.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("SFX.EXE"));
    EXPECT_NE(f.sent().find("Line 12 of the file\r\n"), std::string::npos) << f.sent();
    EXPECT_EQ(f.sent().find("Error extracting"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(f.Path("WORK")))
      ADD_FAILURE() << "left in the work directory: " << entry.path();
  }
}

// As root lhasa gives an extracted file the owner the archive stores: in the run's private
// directory it is still ours, and is read.
TEST(ReadMember, MemberWithAStoredOwnerIsReadAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's extractor restores another owner";
  const std::string data = "owned text\r\n";
  const std::string mode = std::string("\x50") + "\xA4\x81";             // 0100644
  const std::string owner = std::string("\x51") + "\xE8\x03\xE8\x03";  // gid, uid 1000
  ReadFixture f;
  WriteFile(f.Path("OWNED.LZH"),
            test::BuildLzh({{.data = data, .crc16 = test::LzhCrc16(data), .level = 2,
                             .system = 'U', .extended = {"\x01" "NOTES.TXT", mode, owner},
                             .headerCrc = true}}));
  f.Answer("View command", "R NOTES.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("OWNED.LZH"));
  EXPECT_NE(f.sent().find("owned text\r\n"), std::string::npos) << f.sent();
  EXPECT_EQ(f.sent().find("Error extracting"), std::string::npos);
}

// The dump of a binary member: 24 bytes a line, hex in bright cyan, characters in yellow.
TEST(ReadMember, BinaryMemberIsShownInHex) {
  ReadFixture f;
  std::string bytes;
  for (int i = 0; i < 25; ++i) bytes += static_cast<char>(i * 7 + 1);
  bytes[3] = 'A';
  f.Pack({{"LOGO.BIN", bytes}}, "zip -q TEST.ZIP LOGO.BIN", "TEST.ZIP");
  f.Answer("? ", "R LOGO.BIN\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  EXPECT_NE(out.find("\r\n\r\n              Non-ASCII file detected - File displayed in HEX mode\r\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find(" 01080F41 1D242B32 3940474E 555C636A 71787F86 8D949BA2 "), std::string::npos);
  // The second line holds one byte, its hex part padded to 55 characters.
  std::string second = " " + std::string("A9") + std::string(52, ' ') + "\xA9" + std::string(23, ' ') + "\r\n";
  EXPECT_NE(out.find(second), std::string::npos);
  EXPECT_EQ(f.session().level().cat.members[1].status, kStatusRead);
}

TEST(HexDump, LineParts) {
  unsigned char full[24];
  for (int i = 0; i < 24; ++i) full[i] = static_cast<unsigned char>(i == 5 ? 'x' : i * 11);
  EXPECT_EQ(HexPart(full, 24), " 000B1621 2C78424D 58636E79 848F9AA5 B0BBC6D1 DCE7F2FD ");
  EXPECT_EQ(HexPart(full, 24).size(), 55u);
  EXPECT_EQ(CharPart(full, 24).substr(0, 6), "...!,x");
  unsigned char one[24];
  std::memset(one, ' ', sizeof one);
  one[0] = 0x41;
  EXPECT_EQ(HexPart(one, 1), " 41" + std::string(52, ' '));
}

// The character part of a dump carries the bytes as they are: a 0xFF in any of its 24 places
// goes out once more (IAC IAC) on a telnet socket, exactly once, and as it is on a raw socket.
TEST(HexDump, IacInEveryPlaceOfALineOnTelnetAndRawSockets) {
  std::string bytes;
  for (int line = 0; line < 24; ++line)
    for (int at = 0; at < 24; ++at) bytes += at == line ? '\xff' : static_cast<char>('a' + at);
  for (bool telnet : {true, false}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    test::SessionFixture f;
    WriteFile(f.Path("DUMP.BIN"), bytes);
    Session& s = f.NewSession(true);
    s.caller.pageLength = 0;  // no pager
    int sv[2];
    ASSERT_TRUE(test::SessionFixture::PutCallerOnSocket(s, telnet, sv));
    DisplayFile file;
    ASSERT_TRUE(file.Open(f.Path("DUMP.BIN"), false));
    ShowHexDump(s, file);
    s.plat.line->Close();
    close(sv[0]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(sv[1]);

    const std::string iac = telnet ? "\xff\xff" : "\xff";
    size_t from = 0;
    for (int line = 0; line < 24; ++line) {
      std::string chars = bytes.substr(static_cast<size_t>(line) * 24, 24);
      chars.replace(static_cast<size_t>(line), 1, iac);
      const std::string shown = "\x1b[1;33;40m" + chars + "\x1b[0;37;40m\r\n";
      size_t at = got.find(shown, from);
      ASSERT_NE(at, std::string::npos) << "line " << line;
      from = at + shown.size();
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), '\xff'), telnet ? 48 : 24);  // nothing else has one
  }
}

// Text goes to the caller from the file itself only from the run's own copy in its private
// directory: the bytes the kernel sends are what the file holds then, so any file that someone
// else may rewrite after the display read it, a board's above all, goes from memory.
TEST(DisplayFileTest, SentFromTheFileOnlyWhenItIsTheRunsOwnCopy) {
  const std::filesystem::path top = std::filesystem::temp_directory_path() / ("kxsendable" + std::to_string(getpid()));
  struct Case {
    const char* what;
    std::filesystem::perms directory, file;
    bool ownCopy, sendable;
  } cases[] = {
      {"the run's copy in its private directory", std::filesystem::perms::owner_all,
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, true, true},
      {"a board's file of our own", std::filesystem::perms::owner_all, std::filesystem::perms::owner_read, false, false},
      {"a copy in a directory others may enter", std::filesystem::perms::owner_all | std::filesystem::perms::others_exec,
       std::filesystem::perms::owner_read, true, false},
      {"a copy its group may write", std::filesystem::perms::owner_all,
       std::filesystem::perms::owner_read | std::filesystem::perms::group_write, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(top);
    std::filesystem::create_directory(top);
    const std::string path = (top / "README.TXT").string();
    WriteFile(path, "text\r\n");
    std::filesystem::permissions(path, c.file);
    std::filesystem::permissions(top, c.directory);
    DisplayFile file;
    ASSERT_TRUE(file.Open(path, c.ownCopy));
    EXPECT_EQ(file.SendableFd() >= 0, c.sendable);
  }
  std::filesystem::remove_all(top);
}

TEST(TextOrBinary, FirstBlockDecides) {
  struct Case {
    std::string sample;
    LineEndKind ends;
    bool binary;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", LineEndKind::kCrLf, false},
      {"a\nb\n", LineEndKind::kLf, false},
      {"one long line", LineEndKind::kNone, true},
      {"cr only\rline\r", LineEndKind::kNone, true},
      {std::string("text\x01\r\n", 7), LineEndKind::kCrLf, true},
      {std::string("nul \0 and \x7f\xe9\r\n", 15), LineEndKind::kCrLf, false},
      {"", LineEndKind::kNone, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleLineEnds(c.sample), c.ends) << c.sample;
    EXPECT_EQ(SampleIsBinary(c.sample), c.binary) << c.sample;
  }
}

TEST(MemberType, NamesRefusedByReadMode) {
  struct Case {
    const char* name;
    bool mode0, mode1, mode2;
  };
  const Case cases[] = {
      {"README.TXT", true, true, true},   {"SETUP.EXE", false, true, false},
      {"PIC.GIF", false, true, false},    {"A;B.TXT", false, true, false},
      {"LONGNAMEX", false, true, false},  {"LONGNAME", true, true, true},
      {"ABCDEFGHI.TX", false, true, false}, {"ABCDEFGH.TXT", true, true, true},
      {"DATA.ZIPX", false, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MemberTypeAllowed(0, c.name), c.mode0) << c.name;
    EXPECT_EQ(MemberTypeAllowed(1, c.name), c.mode1) << c.name;
    EXPECT_EQ(MemberTypeAllowed(2, c.name), c.mode2) << c.name;
  }
}

}  // namespace
}  // namespace kx
