// The sysop's display files: macros, "@X" colour codes, the 1024-byte blocks, the pager.
#include <gtest/gtest.h>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/display.h"

namespace kx {
namespace {

using test::view::ReadFixture;
using test::WriteFile;

struct DisplayFixture : ReadFixture {
  Session& s;
  explicit DisplayFixture(bool ansi = true) : s(NewSession(true)) {
    s.caller.ansiGraphics = ansi;
    s.targetFile = "C:\\FILES\\TEST.ZIP";
    s.cfg.flagArchivePath = "C:\\FLAGS\\MYFILES1.ZIP";
  }
  std::string Show(const std::string& bytes) {
    WriteFile(Path("KXMNU"), bytes);
    line().sent.clear();
    EXPECT_FALSE(Catch([&] { ShowDisplayFile(s, "C:\\KXMNU"); }));
    return sent();
  }
};

TEST(DisplayFile, MacrosAreFilledInTheirOrder) {
  DisplayFixture f(false);
  EXPECT_EQ(f.Show("@FILENAME@ @FILENAMEPD@|@FLAGFILE@ @FLAGFILEPD@|\r\n"),
            "TEST.ZIP TEST.ZIP    |MYFILES1.ZIP MYFILES1.ZIP|\r\n");
  // A name that is itself macro text is put in once, not again and again.
  f.s.targetFile = "C:\\@FILENAME@";
  EXPECT_EQ(f.Show("<@FILENAME@>\r\n"), "<@FILENAME@>\r\n");
  EXPECT_EQ(FillDisplayMacros(f.s, "@FILENAMEPD@@FILENAME@"), "@FILENAME@  @FILENAME@");
}

TEST(DisplayFile, ColourCodesWithAndWithoutAnsi) {
  DisplayFixture ansi(true);
  EXPECT_EQ(ansi.Show("a@X1Eb@XZZc\r\n"),
            "a\x1b[0m\x1b[1;33;44mb\x1b[0m\x1b[0;37;40mc\r\n");
  // A blinking colour at the end of the line is reset before the line end.
  EXPECT_EQ(ansi.Show("@X8Fblink\r\n"), "\x1b[0m\x1b[1;37;40;5mblink\x1b[0m\r\n");
  DisplayFixture plain(false);
  EXPECT_EQ(plain.Show("a@X1Eb@XZZc @X\r\n"), "ab" "c @X\r\n");
  EXPECT_EQ(plain.Show(std::string(90, 'x') + "\r\n"), std::string(79, 'x') + "\r\n");
}

TEST(DisplayFile, BlocksOfAThousandAndTwentyFourBytes) {
  DisplayFixture f(false);
  f.s.caller.pageLength = 1000;  // no "More?" in between
  // Exactly 1024 bytes ending in CR LF: every line, once.
  std::string exact;
  for (int i = 0; exact.size() < 1024 - 12; ++i) exact += "line " + std::to_string(i % 10) + "\r\n";
  exact += std::string(1024 - exact.size() - 2, 'z') + "\r\n";
  ASSERT_EQ(exact.size(), 1024u);
  std::string out = f.Show(exact);
  EXPECT_EQ(out, exact.substr(0, out.size()));
  EXPECT_EQ(out.size(), exact.size());
  // A line cut by the block end is shown once, from the next block; a last line without a line
  // end is shown too, also when it is the only line.
  std::string cut = std::string(1000, 'a') + "\r\n" + std::string(60, 'b') + "\r\nlast";
  out = f.Show(cut);
  EXPECT_EQ(out, std::string(79, 'a') + "\r\n" + std::string(60, 'b') + "\r\nlast\r\n");
  EXPECT_EQ(f.Show("only"), "only\r\n");
  // A DOS end-of-file mark behind the last line end is no line.
  EXPECT_EQ(f.Show("one\r\n\x1a"), "one\r\n");
  // A line longer than a block is shown as one line and the display goes on after it.
  out = f.Show(std::string(2000, 'c') + "\r\nend\r\n");
  EXPECT_NE(out.find("end\r\n"), std::string::npos);
  // Line feeds alone end lines too.
  EXPECT_EQ(f.Show("one\ntwo\n"), "one\r\ntwo\r\n");
}

TEST(DisplayFile, NoAtThePagerStopsTheScreen) {
  DisplayFixture f(false);
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "menu line " + std::to_string(i) + "\r\n";
  f.Answer("More? ", "N\r");
  std::string out = f.Show(text);
  EXPECT_NE(out.find("menu line 23\r\n"), std::string::npos);
  EXPECT_NE(out.find(" min. left), (H)elp, More? "), std::string::npos);
  EXPECT_EQ(out.find("menu line 24"), std::string::npos);
  EXPECT_TRUE(f.s.level().cat.listingStopped);
}

TEST(DisplayFile, MissingFileIsReported) {
  DisplayFixture f(false);
  EXPECT_FALSE(f.Catch([&] { ShowDisplayFile(f.s, "C:\\NOPE"); }));
  EXPECT_NE(f.sent().find("Error: C:\\NOPE"), std::string::npos) << f.sent();
}

// The bundled sample screens fit the rules: lines end in CR LF, colour codes are complete.
TEST(DisplayFile, BundledSamples) {
  for (const char* name : {"KXMNU", "KXHLP", "KXZRO"}) {
    SCOPED_TRACE(name);
    std::string bytes = test::ReadFile(std::string(KX_SOURCE_DIR) + "/demo/files/" + name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    DisplayFixture f(false);
    std::string out = f.Show(bytes);
    EXPECT_EQ(out.find("@X"), std::string::npos);
    EXPECT_EQ(out.find("@FILENAME"), std::string::npos);
    EXPECT_EQ(out.find("@FLAGFILE"), std::string::npos);
  }
}

}  // namespace
}  // namespace kx
