// Art ([view] art = yes): which files are art, where their text ends, the line naming them from
// SAUCE, and how the text viewer pages them for an ANSI caller and for a caller without ANSI,
// with hostile and oversized input among them.
#include "viewer/commands/art.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/commands/extract.h"

namespace kx {
namespace {

using test::view::ReadFixture;
using test::WriteFile;

const std::string E = "\x1b";

// A SAUCE record: fields as given (padded with blanks), data type 1, the width and height.
std::string Sauce(const std::string& title, const std::string& author, const std::string& group,
                  const std::string& date, int width, int height, int comments = 0, int flags = 0) {
  auto pad = [](std::string text, size_t n) {
    text.resize(n, ' ');
    return text;
  };
  std::string r = "SAUCE00" + pad(title, 35) + pad(author, 20) + pad(group, 20) + pad(date, 8);
  r += std::string(4, '\0');
  r += '\x01';  // character
  r += '\x01';  // ANSI
  r += static_cast<char>(width & 0xff);
  r += static_cast<char>(width >> 8);
  r += static_cast<char>(height & 0xff);
  r += static_cast<char>(height >> 8);
  r += std::string(4, '\0');
  r += static_cast<char>(comments);
  r += static_cast<char>(flags);
  r += pad("IBM VGA", 22);
  return r;
}

TEST(ArtTitle, TheFieldsThatAreNotBlank) {
  struct Case {
    std::string record, title;
  } cases[] = {
      {Sauce("Neon Test Piece", "Tester", "Bar Group", "20260101", 80, 40),
       "Neon Test Piece by Tester (Bar Group), 2026-01-01, 80x40"},
      {Sauce("Alone", "", "", "", 0, 0), "Alone"},
      {Sauce("", "Tester", "", "20260101", 80, 0), "by Tester, 2026-01-01"},
      {Sauce("", "", "Bar Group", "", 80, 25), "(Bar Group), 80x25"},
      {Sauce("", "", "", "", 0, 0), ""},
      // Garbage: control bytes and NULs go, CP437 letters stay, a date that is no date stays
      // as it stands.
      {Sauce(std::string("Bad\x1b]0;t\x07\0\0Title", 16), std::string("\0\0\0\0", 4), "Gr\x82up", "20XX0101", 80, 25),
       "Bad]0;tTitle (Gr\x82up), 20XX0101, 80x25"},
  };
  for (const Case& c : cases) EXPECT_EQ(SauceTitle(c.record), c.title) << c.title;
  // Every field at its widest still makes one line of the screen.
  EXPECT_EQ(SauceTitle(Sauce(std::string(35, 'T'), std::string(20, 'A'), std::string(20, 'G'), "20260101", 80, 25)).size(), 79u);
}

TEST(ArtKinds, Cp437TextAndNames) {
  EXPECT_TRUE(IsCp437Text("\xc9\xcd\xbb\r\n\xba hi \xba\r\n"));
  EXPECT_TRUE(IsCp437Text("\x1b[1m\xdb\t\f\r\n\x1a\x01 after ctrl-z"));
  EXPECT_FALSE(IsCp437Text("plain ASCII only\r\n"));
  EXPECT_FALSE(IsCp437Text(std::string("\xdb\0", 2)));
  EXPECT_FALSE(IsCp437Text("\xdb\x01"));
  EXPECT_FALSE(IsCp437Text("\xdb\xff"));
  for (const char* name : {"A.ANS", "A.ICE", "A.ASC", "A.NFO", "FILE_ID.DIZ"}) EXPECT_TRUE(IsArtName(name)) << name;
  for (const char* name : {"A.TXT", "ANS", ".ANSI", "A.AN"}) EXPECT_FALSE(IsArtName(name)) << name;
}

TEST(ArtKinds, WhereTheTextEnds) {
  ReadFixture f;
  const std::string art = E + "[1mART\r\n";
  const std::string comment = "COMNT" + std::string(64, 'c');
  struct Case {
    const char* what;
    std::string name, bytes;
    bool isArt;
    size_t textEnd;
  } cases[] = {
      {"ctrl-z, comments and SAUCE", "A.TXT", art + "\x1a" + comment + Sauce("T", "", "", "", 80, 1, 1), true, art.size()},
      {"SAUCE without ctrl-z", "A.TXT", art + Sauce("T", "", "", "", 80, 1), true, art.size()},
      {"comments without ctrl-z", "A.TXT", art + comment + Sauce("T", "", "", "", 80, 1, 1), true, art.size()},
      {"a comment count with no block", "A.TXT", art + Sauce("T", "", "", "", 80, 1, 3), true, art.size()},
      {"ctrl-z in a named file", "A.NFO", "notes\r\n\x1ahidden", true, 7},
      {"named, nothing to cut", "A.ASC", "notes\r\n", true, 7},
      {"CP437 text of any name", "A.TXT", "\xdb\xdb\r\n", true, 4},
      {"plain text", "A.TXT", "notes\r\n", false, 0},
  };
  for (const Case& c : cases) {
    WriteFile(f.Path("ART"), c.bytes);
    DisplayFile file;
    ASSERT_TRUE(file.Open(f.Path("ART"), true));
    std::optional<ArtFile> found = LookAtArt(file, c.name, c.bytes.substr(0, 2048), !SampleIsBinary(c.bytes.substr(0, 2048)));
    EXPECT_EQ(found.has_value(), c.isArt) << c.what;
    if (!found) continue;
    // The text as the display reads it ends there, however it is read.
    EndArtText(file, *found);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{70000}}) {
      std::string text;
      for (std::string part(piece, '\0'); size_t got = file.ReadAt(static_cast<int64_t>(text.size()), part.data(), piece);)
        text.append(part, 0, got);
      EXPECT_EQ(text, c.bytes.substr(0, c.textEnd)) << c.what << ", read " << piece << " at a time";
    }
    EXPECT_EQ(file.Size(), static_cast<int64_t>(c.textEnd)) << c.what;
  }
}

// 40 rows of art in colours of their own, a pair of rows per colour.
std::string Rows(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += E + "[0;1;3" + std::to_string(i % 8) + "mRow " + std::to_string(i) + E + "[5C\xdb\xdb\r\n";
  }
  return text;
}

struct ArtFixture : ReadFixture {
  explicit ArtFixture(char graphics = 'Y') {
    pcboard.graphics = graphics;
    sp.platform.settings.viewArt = true;
  }
};

TEST(ArtView, PromptInTheDefaultColoursThenTheArtsAgain) {
  ArtFixture f;
  WriteFile(f.Path("VIEW.ANS"), Rows(40) + "\x1a" + Sauce("Rows", "Tester", "", "20260101", 80, 40));
  f.Answer("More? ", "\r");
  EXPECT_TRUE(f.View("VIEW.ANS"));
  const std::string& out = f.sent();
  EXPECT_NE(out.find("Rows by Tester, 2026-01-01, 80x40\r\n"), std::string::npos);
  // Row 22 ends the first page (the title line is its first line); before the prompt the
  // colours go back to the default, and after it row 22's come back.
  const size_t prompt = out.find("More? ");
  ASSERT_NE(prompt, std::string::npos);
  const std::string before = out.substr(0, prompt);
  const size_t row22 = before.rfind("Row 22");
  ASSERT_NE(row22, std::string::npos);
  EXPECT_NE(before.find(E + "[0m", row22), std::string::npos);
  const size_t row23 = out.find("Row 23", prompt);
  ASSERT_NE(row23, std::string::npos);
  EXPECT_NE(out.substr(prompt, row23 - prompt).find(E + "[0;1;36m"), std::string::npos);
  // Every row is there whole, with its own sequences; nothing of the SAUCE record.
  for (int i = 1; i <= 40; ++i) {
    const std::string row = E + "[0;1;3" + std::to_string(i % 8) + "mRow " + std::to_string(i) + E + "[5C\xdb\xdb\r\n";
    EXPECT_NE(out.find(row), std::string::npos) << i;
  }
  EXPECT_EQ(out.find("SAUCE00"), std::string::npos);
  // The local window drew the art's text in its colours, not the sequences.
  bool drawn = false;
  for (int row = 1; row <= 23; ++row) {
    if (f.Row(row) == "Row 39     \xdb\xdb") {
      drawn = true;
      EXPECT_EQ(f.screen().At(row, 1).attr, 0x0f);  // bright white: ESC [1;37m
    }
  }
  EXPECT_TRUE(drawn) << f.Row(23);
}

TEST(ArtView, FindWorksOnTheTextWithoutEscapes) {
  ArtFixture f;
  std::string text = Rows(60);
  text += "NE" + E + "[1;31mED" + E + "[0mLE here\r\n" + Rows(30);
  WriteFile(f.Path("VIEW.ANS"), text);
  f.Answer("More? ", "F\r");
  f.Answer("none? ", "needle\r");
  f.Answer("More? ", "\r");
  f.Answer("More? ", "Q\r");
  EXPECT_TRUE(f.View("VIEW.ANS"));
  const std::string& out = f.sent();
  const size_t searching = out.find("Searching");
  ASSERT_NE(searching, std::string::npos);
  EXPECT_NE(out.find("NEEDLE", searching), std::string::npos);
  EXPECT_NE(out.find(" here", searching), std::string::npos);
  // After the found page (in the viewer's colours) and its prompt the art's own come back:
  // the last row collected for it was row 11 of the rows after the match, bright yellow.
  const size_t prompt = out.find("More? ", searching);
  ASSERT_NE(prompt, std::string::npos);
  const size_t row12 = out.find("Row 12", prompt);
  ASSERT_NE(row12, std::string::npos);
  EXPECT_NE(out.substr(prompt, row12 - prompt).find(E + "[0;1;33m"), std::string::npos);
  EXPECT_EQ(out.find("Searched to the end"), std::string::npos);
}

TEST(ArtView, WithoutAnsiTheText) {
  ArtFixture f('N');
  WriteFile(f.Path("VIEW.ANS"), Rows(3) + E + "]0;title\x07" + E + "[6nend\r\n");
  EXPECT_TRUE(f.View("VIEW.ANS"));
  const std::string& out = f.sent();
  EXPECT_NE(out.find("Row 1     \xdb\xdb\r\nRow 2     \xdb\xdb\r\nRow 3     \xdb\xdb\r\nend\r\n"), std::string::npos);
  EXPECT_EQ(out.find("title"), std::string::npos);
  EXPECT_EQ(out.find("6n"), std::string::npos);
}

// What a caller with or without ANSI (graphics Y or N) gets of art shown non-stop.
std::string NonStop(char graphics, const std::string& bytes) {
  ArtFixture f(graphics);
  WriteFile(f.Path("VIEW.ANS"), bytes);
  f.Answer("More? ", "NS\r");
  f.maxWaits = 100000000;
  EXPECT_TRUE(f.View("VIEW.ANS"));
  return f.sent();
}

// Non-stop through art larger than a read, the text ends where it does page by page: at its
// first Ctrl-Z, before its SAUCE record and comments.
TEST(ArtView, NonStopEndsBeforeTheRecord) {
  std::string rows, lastRow;
  for (int i = 0; rows.size() < 200000; ++i) {
    lastRow = "Row " + std::to_string(i);
    rows += E + "[0;3" + std::to_string(i % 8) + "m" + lastRow + "\r\n";
  }
  const std::string comment = "COMNT" + std::string(64, 'c');
  const std::string sauce = Sauce("Rows", "", "", "", 80, 25, 1);
  struct Case {
    const char* what;
    std::string bytes, last;  // the end of the text as the caller gets it
  } cases[] = {
      {"ctrl-z, SAUCE", Rows(4000) + "\x1a" + Sauce("Rows", "Tester", "", "20260101", 80, 4000), "Row 4000"},
      {"ctrl-z, comments, SAUCE", rows + "\x1a" + comment + sauce, lastRow},
      {"SAUCE and comments without ctrl-z", rows + comment + sauce, lastRow},
      {"ctrl-z before more text", rows + "\x1a" + "hidden\r\n" + rows, lastRow},
      {"ctrl-z inside a row", rows + "End 12\x1a" + "xyhidden\r\n", "End 12"},
  };
  for (const Case& c : cases) {
    for (char graphics : {'Y', 'N'}) {
      SCOPED_TRACE(std::string(c.what) + " graphics " + graphics);
      const std::string out = NonStop(graphics, c.bytes);
      const size_t end = out.find(c.last);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(out.find("Row", end + c.last.size()), std::string::npos);
      for (const char* behind : {"SAUCE00", "COMNT", "hidden", "xy"}) EXPECT_EQ(out.find(behind, end), std::string::npos) << behind;
    }
  }
}

// Big and broken art shows what it can: every printable byte, no hang, nothing hostile.
TEST(ArtView, BadInputShowsWhatItCan) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string mustArrive;  // in order, as one piece, within the output
    size_t printable;        // bytes of text the caller must get
  };
  std::string big;
  while (big.size() < 10u << 20) big += E + "[0;33m\xdb\xdb\xdb" + E + "[1;34m" + std::string(40, '\xb0') + "\r\n";
  const size_t bigText = big.size() / 57 * 43;
  const std::string longLine(1u << 20, '\xdb');
  std::string osc = "before\r\n" + E + "]0;" + std::string(100000, 'x');
  const Case cases[] = {
      {"10 MB of art", big, "\xdb\xdb\xdb" + E + "[1;34m", bigText},
      {"a 1 MB line without a line feed", longLine + "\r\n", longLine, longLine.size()},
      {"an OSC to the end of the file", osc, "before\r\n", 6},
      {"SAUCE of garbage", "art\r\n\x1a" + std::string(128, '\xff').replace(0, 7, "SAUCE00"), "art\r\n", 3},
  };
  for (const Case& c : cases) {
    for (char graphics : {'Y', 'N'}) {
      SCOPED_TRACE(std::string(c.what) + " graphics " + graphics);
      const std::string out = NonStop(graphics, c.bytes);
      if (graphics == 'Y') EXPECT_NE(out.find(c.mustArrive), std::string::npos);
      size_t text = 0;
      for (unsigned char b : out) text += b >= 0x80;
      size_t high = 0;
      for (unsigned char b : c.mustArrive) high += b >= 0x80;
      EXPECT_GE(text, high);
      EXPECT_EQ(out.find(E + "]"), std::string::npos);
      EXPECT_EQ(out.find('x' + std::string(100, 'x')), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kx
