// The positional configuration file: numbers, lines, conversions, corrections, derived settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// The parser reads a leading number and gives 0 instead of an error. Spaces before the number are
// skipped, but a tab or a plus sign is not, so "+5" and "\t5" give 0. Reading stops at the first
// foreign character ("7x" is 7), and a value too large for 32 bits is held at INT32_MAX.
TEST(ConfigNumbers, SignHexAndJunk) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},        {"abc", 0},       {"  -12", -12},    {"7x", 7},
      {"&H1F", 31},   {"&hff", 255},    {"-&H10", -16},    {"&H", 0},
      {"  42  ", 42}, {"+5", 0},        {"\t5", 0},        {"99999999999", INT32_MAX},
      {"2147483647", INT32_MAX},        {"-2147483647", -INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConfigLines, CrLfCrAndLfEndALineAFinalPieceDoesNot) {
  EXPECT_EQ(SplitLines("a\r\nb\r\nc", 22), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("a\rb\r", 22), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("a\nb\n", 22), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(SplitLines("\r\n\r\nx\r\n", 22), (std::vector<std::string>{"", "", "x"}));
  // The second argument caps the number of lines: the third one, though properly ended, is
  // dropped.
  EXPECT_EQ(SplitLines("a\r\nb\r\nc\r\n", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitLines("no line end", 22).empty());
}

TEST(ConfigFile, ConversionsAndCorrections) {
  test::ConfigFile file;
  file.Set(3, "150000").Set(4, "c:\\work\\@node@\\").Set(5, "c:\\arc").Set(9, "FILE.TXT");
  file.Set(10, "").Set(12, "1").Set(14, "c:\\flags\\mine.zip").Set(15, "1");
  file.Set(17, std::string(70, 'P'));
  Config c = ParseConfiguration(file.Build());
  EXPECT_EQ(c.idleMinutes, 5);
  EXPECT_EQ(c.sizeLimit, 150000);
  EXPECT_EQ(c.workDirectory, "c:\\work\\@node@\\");  // made as written, so kept as written
  EXPECT_EQ(c.archiverDirectory, "C:\\ARC");
  EXPECT_EQ(c.readDefault, "");  // no wildcard: emptied
  EXPECT_EQ(c.readQuestion, "(H)elp, Read this file?");
  EXPECT_EQ(c.flagArchivePath, "C:\\FLAGS\\MINE.ZIP");
  EXPECT_EQ(c.keepFlagArchive, 0);  // line 12 below 2
  EXPECT_EQ(c.promptText, std::string(63, 'P'));

  file.Set(9, "*.TXT").Set(10, "Read it?").Set(12, "5").Set(17, std::string(63, 'Q'));
  c = ParseConfiguration(file.Build());
  EXPECT_EQ(c.readDefault, "*.TXT");
  EXPECT_EQ(c.readQuestion, "Read it?");
  EXPECT_EQ(c.keepFlagArchive, 1);
  EXPECT_EQ(c.promptText, std::string(63, 'Q'));
}

TEST(ConfigFile, ALastLineWithoutLineEndIsIgnored) {
  // Six complete lines: the first gives the idle minutes, the sixth switches reading on.
  std::string text = test::CrLfLines({"7", "", "", "", "", "1"});
  Config c = ParseConfiguration(text + "123");  // would be line 7
  EXPECT_EQ(c.idleMinutes, 7);
  EXPECT_EQ(c.readEnabled, 1);
  EXPECT_EQ(c.readMinSecurity, 0);
}

// A feature is switched off by zeroing its own setting, readEnabled or flagArchiveLimit. The
// minimum itself is enough: security 20 against 20 keeps both on, while 10 against 11 loses the
// flag archive.
TEST(ConfigFile, SecurityMinimumsSwitchFeaturesOff) {
  const struct {
    int security, line7, line13;
    bool readOn, flagArchiveOn;
  } cases[] = {
      {10, 20, 0, false, true},
      {20, 20, 20, true, true},
      {10, 5, 11, true, false},
      {0, 20, 20, true, true},  // security below 1: the minimums are taken as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.security);
    SessionFixture f;
    Session& s = f.NewSession();
    s.cfg.readEnabled = 1;
    s.cfg.flagArchiveLimit = 5;
    s.cfg.readMinSecurity = c.line7;
    s.cfg.flagArchiveMinSecurity = c.line13;
    s.caller.security = c.security;
    ApplyCallerCorrections(s);
    ApplySecurityMinimums(s);
    EXPECT_EQ(s.cfg.readEnabled != 0, c.readOn);
    EXPECT_EQ(s.cfg.flagArchiveLimit != 0, c.flagArchiveOn);
  }
}

TEST(ConfigFile, NodeMacroInTheFlagArchivePathAndTheMenuVariant) {
  SessionFixture f;
  // The menu variant carries the security level as its suffix, so this file matches the level 20
  // set below. It must exist before the corrections run, since they record whether the menu was
  // found.
  test::WriteFile(f.Path("KXMNU20"), "menu");
  Session& s = f.NewSession();
  s.caller.nodeText = "3";
  s.caller.security = 20;
  s.cfg.flagArchivePath = "C:\\FLAGS\\F@NODE@X@NODE@.ZIP";
  ApplyCallerCorrections(s);
  EXPECT_EQ(s.cfg.flagArchivePath, "C:\\FLAGS\\F3X3.ZIP");
  EXPECT_EQ(s.cfg.menuFile, s.programDirectory + "KXMNU20");
  EXPECT_TRUE(s.cfg.menuExists);
}

TEST(WorkDirectory, NodeMacroCreatedWhenMissing) {
  SessionFixture f;
  // Only the parent exists. The node's own directory is left for SetUpWorkDirectory to make, and
  // the resulting path ends in a slash so that file names can be appended to it.
  std::filesystem::create_directories(f.Path("WORK"));
  Session& s = f.NewSession();
  s.caller.nodeText = "3";
  s.cfg.readEnabled = 1;
  s.cfg.workDirectory = "C:\\WORK\\@NODE@\\";
  SetUpWorkDirectory(s);
  EXPECT_EQ(s.cfg.workDirectory, "C:\\WORK\\3/");
  EXPECT_TRUE(std::filesystem::is_directory(f.Path("WORK/3")));
  EXPECT_EQ(s.cfg.readEnabled, 1);
  EXPECT_EQ(f.sent(), "");
}

// The fixture leaves both features at 0. Nothing is created then, and the configured text keeps
// its trailing backslash.
TEST(WorkDirectory, NotCreatedWhenNeitherReadingNorTheFlagArchiveIsOn) {
  SessionFixture f;
  Session& s = f.NewSession();
  s.cfg.workDirectory = "C:\\WORK\\";
  SetUpWorkDirectory(s);
  EXPECT_FALSE(test::FileExists(f.Path("WORK")));
  EXPECT_EQ(s.cfg.workDirectory, "C:\\WORK\\");
}

// Every node makes its own, as the sysop spelt it, with the levels above it, private.
TEST(WorkDirectory, EachNodeMadeAsSpeltPrivateWithItsParents) {
  for (const char* node : {"1", "2", "3", "4"}) {
    SessionFixture f;
    Session& s = f.NewSession();
    s.caller.nodeText = node;
    s.cfg.readEnabled = 1;
    s.cfg.workDirectory = "C:\\Talix\\nodes\\work@node@\\";
    EXPECT_FALSE(f.Catch([&] { SetUpWorkDirectory(s); })) << node;
    const std::string made = f.Path(std::string("Talix/nodes/work") + node);
    EXPECT_EQ(s.cfg.workDirectory, std::string("C:\\Talix\\nodes\\work") + node + "/");
    for (const std::string& dir : {made, f.Path("Talix/nodes"), f.Path("Talix")}) {
      struct stat st {};
      ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    EXPECT_EQ(s.cfg.readEnabled, 1);
    EXPECT_EQ(f.sent(), "");
  }
}

// One that cannot be made ends the start: the sysop's line names the Linux path and the reason
// (standard error, the caller log); the caller's names no path, and he has time to read it.
TEST(WorkDirectory, OneThatCannotBeMadeEndsWithOneLineForTheSysop) {
  const struct {
    const char* line;
    const char* linuxPath;
    const char* fault;
  } cases[] = {
      {"C:\\FILE\\SUB\\", "FILE/SUB", "cannot be made (Not a directory)"},
      {"C:\\FILE\\", "FILE", "is not a directory"},
  };
  for (const auto& c : cases) {
    SessionFixture f;
    test::WriteFile(f.Path("FILE"), "a file, not a directory");
    Session& s = f.NewSession();
    s.host.callerLogPath = "C:\\CALLER";
    std::vector<std::string> errors;
    f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
    s.cfg.readEnabled = 1;
    s.cfg.flagArchiveLimit = 3;
    s.cfg.workDirectory = c.line;
    EXPECT_TRUE(f.Catch([&] { SetUpWorkDirectory(s); })) << c.line;
    const std::string line = std::string("Work directory ") + f.Path(c.linuxPath) + " " + c.fault;
    EXPECT_EQ(errors, std::vector<std::string>{"talix: " + line}) << c.line;
    // Whole, even past the log's column: the path and the reason are what the sysop needs.
    EXPECT_EQ(test::ReadFile(f.Path("CALLER")), "      " + line + "\r\n") << c.line;
    EXPECT_NE(f.sent().find(kCannotStart), std::string::npos) << c.line;
    EXPECT_EQ(f.sent().find("FILE"), std::string::npos) << c.line;
    EXPECT_NE(f.sent().find("(Press a key to go back to the board)"), std::string::npos);
  }
}

// One that another account could swap things in is not used: no reading, no flagging.
TEST(WorkDirectory, OneOthersMayWriteToIsNotUsed) {
  struct Case {
    const char* what;
    mode_t mode;
    bool foreign;
    const char* fault;  // nullptr: used
  } cases[] = {
      {"group-writable", 0770, false, "may be written by other accounts and is not sticky (chmod 700 or chmod +t)"},
      {"sticky and shared", 01777, false, nullptr},
      {"another account's", 0700, true, "belongs to another account (uid 65534)"},
  };
  for (const Case& c : cases) {
    if (c.foreign && geteuid() != 0) continue;  // only root can give a directory away
    SessionFixture f;
    const std::string dir = f.Path("WORK/1");
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), c.mode);
    if (c.foreign) ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    Session& s = f.NewSession();
    s.host.callerLogPath = "C:\\CALLER";
    std::vector<std::string> errors;
    f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
    s.cfg.readEnabled = 1;
    s.cfg.flagArchiveLimit = 3;
    s.cfg.workDirectory = "C:\\WORK\\1\\";
    EXPECT_FALSE(f.Catch([&] { SetUpWorkDirectory(s); })) << c.what;
    EXPECT_EQ(s.cfg.readEnabled, c.fault ? 0 : 1) << c.what;
    EXPECT_EQ(s.cfg.flagArchiveLimit, c.fault ? 0 : 3) << c.what;
    if (c.fault) {
      EXPECT_EQ(errors, std::vector<std::string>{"talix: Work directory " + dir + " " + c.fault}) << c.what;
    } else {
      EXPECT_TRUE(errors.empty()) << c.what;
    }
  }
}

TEST(WorkDirectory, AnEmptyLineMeansTheCurrentDirectoryNotTheRoot) {
  SessionFixture f;
  Session& s = f.NewSession();
  s.cfg.readEnabled = 1;
  // A lone backslash is treated like an empty line. Kept as it is, it would name the root of the
  // drive.
  for (const char* line : {"", "\\"}) {
    s.cfg.workDirectory = line;
    SetUpWorkDirectory(s);
    EXPECT_EQ(s.cfg.workDirectory, "");
    EXPECT_EQ(s.cfg.readEnabled, 1);
  }
}

}  // namespace
}  // namespace kx
