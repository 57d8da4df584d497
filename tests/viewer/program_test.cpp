// Command tail, usage screen, file-error report, memory checks and the one exit path.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// Follows a run from its command tail to its exit: how the tail is split and refused, what the
// usage and error screens show, and how start-up reaches the view or the first request. The narrow
// tests build a session with NewSession and call one function, with Catch taking up the unwinding
// where a session may end. The wider ones call the fixture's Run, which goes through the whole
// program, and then look at the screen, the bytes sent to the caller and the files left behind.
// EndSession is the exit shared by the error and normal paths; the usage screen alone ends without
// it.
struct TailCase {
  const char* tail;
  // True when the tail must be refused; the loop then stops before comparing the other fields, so
  // their values in such rows do not matter.
  bool usage;
  bool door, utility, noByte;
  const char* configPath;  // "@" stands for the program directory
  const char* target;
  const char* nodeDirectory;  // door mode only
};

// Tokens are split at blanks and tabs and turned to upper case. A bare configuration name is
// looked for in the program directory, while one with a drive or a directory, even C:TALIX.CNF, is
// kept as given. The node directory gets a closing "/" unless it already ends in a backslash. A
// door needs no file to view, but /L without one is refused.
TEST(CommandTail, TokensModesAndPaths) {
  const TailCase cases[] = {
      {"", true, false, false, false, "", "", ""},
      {"   \t ", true, false, false, false, "", "", ""},
      {"TALIX.CNF", true, false, false, false, "", "", ""},
      {"talix.cnf /l", true, false, false, false, "", "", ""},
      {"talix.cnf /l file.zip", false, false, true, false, "@TALIX.CNF", "FILE.ZIP", ""},
      {"talix.cnf c:\\pcb\\main\\some.zip", false, false, false, false, "@TALIX.CNF",
       "C:\\PCB\\MAIN\\SOME.ZIP", ""},
      {"c:\\cfg\\talix.cnf c:\\pcb /door", false, true, false, false, "C:\\CFG\\TALIX.CNF", "",
       "C:\\PCB/"},
      {"c:\\cfg\\talix.cnf c:\\pcb\\ /door", false, true, false, false, "C:\\CFG\\TALIX.CNF", "",
       "C:\\PCB\\"},
      {"C:TALIX.CNF X.ZIP", false, false, false, false, "C:TALIX.CNF", "X.ZIP", ""},
      {"cfg\\talix.cnf x.zip", false, false, false, false, "CFG\\TALIX.CNF", "X.ZIP", ""},
      {" \t talix.cnf   x.zip /nobyte", false, false, false, true, "@TALIX.CNF", "X.ZIP", ""},
      // Switches are substring tests anywhere in the tail, also inside another token.
      {"talix.cnf x.zip nocaller/NOBYTEX", false, false, false, true, "@TALIX.CNF", "X.ZIP", ""},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.tail);
    SessionFixture f;
    Session& s = f.NewSession();
    bool ok = ParseCommandLine(s, c.tail);
    EXPECT_EQ(!ok, c.usage);
    if (c.usage) continue;
    EXPECT_EQ(s.doorMode, c.door);
    EXPECT_EQ(s.utilityMode, c.utility);
    EXPECT_EQ(s.noByteLimit, c.noByte);
    std::string config = c.configPath;
    // The program directory is known only once the session exists, so the table marks it with "@".
    if (!config.empty() && config[0] == '@') config = s.programDirectory + config.substr(1);
    EXPECT_EQ(s.configPath, config);
    EXPECT_EQ(s.targetFile, c.target);
    if (c.door) {
      EXPECT_EQ(s.nodeDirectory, c.nodeDirectory);
    }
  }
}

TEST(CommandTail, OnlyTheFirst64CharactersCount) {
  SessionFixture f;
  Session& s = f.NewSession();
  // 40 + 1 + 2 + 1 = 44 characters before the file name; 20 of its 30 characters remain.
  std::string config = "C:\\" + std::string(37, 'C');
  std::string file = std::string(20, 'A') + std::string(10, 'B');
  ASSERT_TRUE(ParseCommandLine(s, config + " /L " + file + " /NOBYTE"));
  EXPECT_EQ(s.commandTail.size(), 64u);
  EXPECT_TRUE(s.utilityMode);
  EXPECT_EQ(s.targetFile, std::string(20, 'A'));
  EXPECT_FALSE(s.noByteLimit);  // cut off with the rest

  // A sysop who raised the limit keeps the whole tail.
  SessionFixture g;
  // The full tail has 40 + 4 + 30 + 8 = 82 characters, so a limit of 200 cuts nothing and both the
  // long name and the switch survive.
  g.sp.platform.settings.tailLimit = 200;
  Session& t = g.NewSession();
  ASSERT_TRUE(ParseCommandLine(t, config + " /L " + file + " /NOBYTE"));
  EXPECT_EQ(t.targetFile, file);
  EXPECT_TRUE(t.noByteLimit);
}

TEST(CommandTail, CallerOnStandardOutputOnlyForViewerAndDoorStarts) {
  EXPECT_FALSE(CallerOnStandardOutput(""));
  EXPECT_FALSE(CallerOnStandardOutput("talix.cnf"));
  EXPECT_FALSE(CallerOnStandardOutput("talix.cnf /l x.zip"));
  EXPECT_FALSE(CallerOnStandardOutput("talix.cnf /L"));
  EXPECT_TRUE(CallerOnStandardOutput("talix.cnf x.zip"));
  EXPECT_TRUE(CallerOnStandardOutput("talix.cnf c:\\pcb /door"));
  // The caller is on the connection the door makes.
  EXPECT_FALSE(CallerOnStandardOutput("talix.cnf c:\\pcb /door /connect=2000"));
  EXPECT_TRUE(CallerOnStandardOutput("talix.cnf /up/connect=2000"));
}

TEST(CommandTail, ConnectSwitchTakesPortOrHostAndPort) {
  struct Case {
    const char* tail;
    const char* host;  // nullptr: refused with `refusal`
    int port;
    const char* refusal;
  } cases[] = {
      {"C:\\TALIX.CNF C:\\NODE /DOOR /CONNECT=2000", "", 2000, nullptr},
      {"C:\\TALIX.CNF C:\\NODE /DOOR /connect=bbs.example:23", "BBS.EXAMPLE", 23, nullptr},
      {"C:\\TALIX.CNF C:\\NODE /CONNECT=[::1]:6000 /DOOR", "::1", 6000, nullptr},
      {"C:\\TALIX.CNF C:\\NODE /DOOR /CONNECT=", nullptr, 0, "Error: /CONNECT= is not PORT or HOST:PORT"},
      {"C:\\TALIX.CNF C:\\NODE /DOOR /CONNECT=70000", nullptr, 0,
       "Error: /CONNECT=70000 is not PORT or HOST:PORT"},
      {"C:\\TALIX.CNF C:\\NODE /DOOR /CONNECT=:23", nullptr, 0, "Error: /CONNECT=:23 is not PORT or HOST:PORT"},
      {"C:\\TALIX.CNF C:\\NODE /DOOR /CONNECT=HOST:", nullptr, 0,
       "Error: /CONNECT=HOST: is not PORT or HOST:PORT"},
      {"C:\\TALIX.CNF C:\\NODES\\A-RATHER-LONG-NODE-DIRECTORY-NAME\\ /DOOR /CONNECT=2000", nullptr, 0,
       "Error: /CONNECT lies beyond [host] tail_limit (64 characters)"},
      // Only an argument of its own: inside a viewed file's path it names no peer.
      {"C:\\TALIX.CNF /UP/CONNECT=2000", nullptr, 0, nullptr},
      {"C:\\TALIX.CNF C:\\UP\\X/CONNECT=2000 /DOOR", nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    SessionFixture f;
    Session& s = f.NewSession();
    std::vector<std::string> errors;
    f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
    f.Catch([&] { RunSession(s, c.tail); });
    const SysSettings& set = s.plat.settings;
    if (c.host) {
      EXPECT_EQ(set.transport, SysSettings::Transport::kConnect) << c.tail;
      EXPECT_TRUE(set.transportGiven) << c.tail;
      EXPECT_EQ(set.connectHost, c.host) << c.tail;
      EXPECT_EQ(set.connectPort, c.port) << c.tail;
    } else {
      EXPECT_EQ(set.transport, SysSettings::Transport::kStdio) << c.tail;
      EXPECT_FALSE(set.transportGiven) << c.tail;
      if (!c.refusal) continue;
      std::string shown;
      for (int row = 1; row <= 25; ++row) shown += f.sp.screen->RowText(row) + "\n";
      EXPECT_NE(shown.find(c.refusal), std::string::npos) << c.tail << "\n" << shown;
    }
  }
}

TEST(UsageScreen, RowsCursorAndFivesecondPause) {
  SessionFixture f;
  long start = f.clock().Ticks();
  EXPECT_TRUE(f.Run(""));
  // Indexed by screen row from 1, so entry 0 is unused; a null entry stands for a row that must be
  // blank.
  const char* rows[26] = {};
  rows[2] = "PCBVIEW.BAT configuration";
  rows[3] = "Usage:   TALIX  CONFIG-FILE  COMPRESSED-FILE";
  rows[4] = "Example: talix talix.cnf %1";
  rows[6] = "SHELVER configuration";
  rows[7] = "Usage:   TALIX  CONFIG-FILE  /L";
  rows[8] = "Example: talix shelver.cnf /L";
  rows[10] = "DOOR configuration";
  rows[11] = "Usage:   TALIX  CONFIG-FILE  NODE-ROOT  /DOOR";
  rows[12] = "Example: talix talix.cnf c:\\pcb /door";
  rows[14] = "Local-utility configuration";
  rows[15] = "Usage:   TALIX  CONFIG-FILE  /L  COMPRESSED-FILE";
  rows[16] = "Example: talix local.cnf /L FILENAME.ZIP";
  rows[18] = "Pausing for 5 seconds (press any key) ...";
  for (int r = 1; r <= 25; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(f.Row(r), rows[r] ? rows[r] : "");
    // Blank cells count too: the screen must be cleared with attribute 7, not just written over.
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(f.screen().At(r, c).attr, 7);
  }
  EXPECT_EQ(f.screen().cursorRow(), 18);
  // The pause line is 41 characters long and the cursor stays right behind it.
  EXPECT_EQ(f.screen().cursorCol(), 42);
  EXPECT_TRUE(f.screen().cursorVisible());
  long waited = f.clock().Ticks() - start;
  EXPECT_GE(waited, 90);
  // Five seconds are about 91 ticks of the 18.2 per second clock, so one tick either way is
  // allowed.
  EXPECT_LE(waited, 92);
  EXPECT_FALSE(f.line().open);  // the line is never opened
  EXPECT_FALSE(f.session().ended);  // usage ends on its own, not through EndSession
}

TEST(UsageScreen, AKeyEndsThePauseAndKeysTypedBeforeDoNot) {
  SessionFixture f;
  f.screen().keys = {'x'};  // typed before the screen: emptied, so it does not end the pause
  int waits = 0;
  f.clock().onWait = [&] {
    // The hook runs once per wait and a wait lasts one tick, so a key added in the tenth wait ends
    // the pause after 10 ticks.
    if (++waits == 10) f.screen().keys.push_back(' ');
  };
  long start = f.clock().Ticks();
  EXPECT_TRUE(f.Run("TALIX.CNF /L"));
  EXPECT_EQ(f.clock().Ticks() - start, 10);
}

TEST(FileErrorReport, MissingConfigurationFileOnTheLocalScreen) {
  SessionFixture f;
  long start = f.clock().Ticks();
  EXPECT_TRUE(f.Run("C:\\NOPE.CNF C:\\X.ZIP"));
  // Still a local console at this step: the caller gets nothing, the sysop sees the line in
  // attribute 7 (no graphics yet), after an empty row.
  EXPECT_EQ(f.sent(), "");
  // The window's last row scrolls after each full line: the error line now sits on row 22.
  EXPECT_EQ(f.Row(21), "");
  EXPECT_EQ(f.Row(22), "Error: C:\\NOPE.CNF (File not found)");
  EXPECT_EQ(f.Row(23), "");
  EXPECT_EQ(f.screen().At(22, 1).attr, 7);
  EXPECT_GE(f.clock().Ticks() - start, 36);  // the local two-second wait
  EXPECT_TRUE(f.session().ended);
}

TEST(FileErrorReport, ReasonsByCode) {
  const struct {
    int code;
    const char* reason;
  } cases[] = {
      {68, " (Device unavailable)"},     {76, " (Drive or Path not found)"},
      {86, " (Locked by another process)"}, {53, " (File not found)"},
      {75, " (Error reading file) (75)"},
  };
  for (const auto& c : cases) {
    SessionFixture f;
    Session& s = f.NewSession(true);
    // Without graphics no colour sequences are sent, so the output can be compared byte for byte,
    // line ends included.
    s.caller.ansiGraphics = false;
    // ReportFileError takes the reason from the last error of the file layer and the name from the
    // session, so both must be set before the call. Of the codes tried, 75 is the one whose number
    // is shown after the text.
    s.plat.files->lastError = c.code;
    s.errorFileName = "C:\\SOME.ZIP";
    ReportFileError(s);
    EXPECT_EQ(f.sent(), std::string("\r\nError: C:\\SOME.ZIP") + c.reason + "\r\n") << c.code;
  }
}

TEST(FileErrorReport, BrightRedForAGraphicsCaller) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.plat.files->lastError = 53;
  s.errorFileName = "C:\\A.ZIP";
  ReportFileError(s);
  // The sequence sets bold, red on black. It is searched for rather than compared, as other bytes
  // may surround it.
  EXPECT_NE(f.sent().find("\x1b[1;31;40mError: C:\\A.ZIP (File not found)\r\n"), std::string::npos);
}

// One way for a session to end and the flag command it must leave for the host. The archive name
// is added only if line18 is 1, something was added to the archive and it was not left off. The
// name goes straight behind the existing line, which is why that line ends in a blank; an empty
// line first gets "FLAG ". If there is still nothing to flag, no file is written.
struct KbdCase {
  const char* flagLine;
  int line18;
  bool added, leftOff;
  const char* expected;  // nullptr: no file
};

TEST(EndSession, FlagLineWrittenToPcbstuffKbd) {
  const KbdCase cases[] = {
      {"FLAG A.ZIP B.ZIP ", 1, true, false, "FLAG A.ZIP B.ZIP MYFILES.ZIP\r"},
      {"", 1, true, false, "FLAG MYFILES.ZIP\r"},
      {"FLAG A.ZIP ", 1, true, true, "FLAG A.ZIP \r"},  // time ran out
      {"", 1, true, true, nullptr},
      {"FLAG A.ZIP ", 0, true, false, "FLAG A.ZIP \r"},
      {"FLAG A.ZIP ", 1, false, false, "FLAG A.ZIP \r"},
      {"", 0, false, false, nullptr},
      // Typed into the host: a CR or other control byte inside the line would end it early.
      {"FLAG A\r\nB\x1b.ZIP ", 0, false, false, "FLAG AB.ZIP \r"},
  };
  for (const KbdCase& c : cases) {
    SCOPED_TRACE(c.flagLine);
    SessionFixture f;
    // This file has no meaning of its own; it makes sure that the node directory exists before
    // EndSession writes there.
    test::WriteFile(f.NodePath("KEEP"), "");
    Session& s = f.NewSession(true);
    s.cfg.flagArchiveOnFlagLine = c.line18;
    s.cfg.flagArchiveName = "MYFILES.ZIP";
    s.flag.flagLine = c.flagLine;
    s.flag.addedToFlagArchive = c.added;
    s.flag.flagArchiveLeftOff = c.leftOff;
    // EndSession does not return to its caller but unwinds, so Catch is true even when there was
    // nothing to write.
    EXPECT_TRUE(f.Catch([&] { EndSession(s); }));
    if (c.expected) {
      EXPECT_EQ(test::ReadFile(f.NodePath("PCBSTUFF.KBD")), c.expected);
    } else {
      EXPECT_FALSE(test::FileExists(f.NodePath("PCBSTUFF.KBD")));
    }
  }
}

TEST(EndSession, RunsOnceDeletesTheExtractedCopyClosesTheLineAndClearsTheStatusRows) {
  SessionFixture f;
  test::WriteFile(f.Path("WORK/README.TXT"), "text");
  Session& s = f.NewSession(true);
  s.req.extractedCopy = "C:\\WORK\\README.TXT";
  s.flag.flagLine = "FLAG X.ZIP ";
  // Both rows get attribute 112, so the later check for 7 proves that the colours were reset along
  // with the text.
  f.screen().Put(24, 1, "status", 112);
  f.screen().Put(25, 1, "status", 112);
  EXPECT_TRUE(f.Catch([&] { EndSession(s); }));
  EXPECT_FALSE(test::FileExists(f.Path("WORK/README.TXT")));
  EXPECT_FALSE(f.line().open);
  EXPECT_EQ(f.Row(24), "");
  EXPECT_EQ(f.screen().At(25, 1).attr, 7);
  EXPECT_EQ(f.screen().cursorCol(), 1);

  // A second call (from a check inside a later step) only unwinds: the file is not rewritten.
  test::WriteFile(f.NodePath("PCBSTUFF.KBD"), "host changed it");
  // A different flag line makes a second write visible: the file would then hold Y.ZIP instead of
  // the host's text.
  s.flag.flagLine = "FLAG Y.ZIP ";
  EXPECT_TRUE(f.Catch([&] { EndSession(s); }));
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBSTUFF.KBD")), "host changed it");
}

TEST(Memory, TooLittleAtStartOrForTheMemberTable) {
  // Two amounts, one for each of the two memory checks; both must end in the same message and a
  // bell.
  for (long memory : {9999L, 15000L}) {
    SCOPED_TRACE(memory);
    SessionFixture f;
    f.sp.platform.settings.memoryFree = memory;
    f.WriteBoard();
    EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\X.ZIP"));
    // The message reaches the caller in colour, so the host data has been read and the line opened
    // by then.
    EXPECT_NE(f.sent().find("\x1b[1;31;40mInsufficient memory for Karu-Xeta operations!\r\n"),
              std::string::npos);
    EXPECT_NE(f.sent().find("\a"), std::string::npos);
  }
}

TEST(StartUp, ViewerModeReachesTheViewWithTheCallerOnTheLine) {
  SessionFixture f;
  f.config.Set(11, "1");  // multi-file viewing: the result file is created empty
  f.WriteBoard();
  // Old contents show that the result file is emptied at start, so results of an earlier session
  // cannot be taken for new ones.
  test::WriteFile(f.NodePath("PCBVIEW.RES"), "old results");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\X.ZIP"));
  Session& s = f.session();
  // This tail names no node directory, so the path comes from the surroundings and has forward
  // slashes throughout, unlike the C:\NODE/ of a door tail.
  EXPECT_EQ(s.nodeDirectory, "C:/NODE/");
  EXPECT_FALSE(s.caller.localConsole);
  EXPECT_EQ(f.line().openedPort, 1);
  EXPECT_EQ(f.line().openedFlow, 2);
  EXPECT_EQ(s.requestName, "X.ZIP");
  EXPECT_EQ(s.requestDirectory, "C:\\");
  // The node number is part of the name, so callers on different nodes do not share one archive.
  EXPECT_EQ(s.cfg.flagArchiveName, "MYFILES1.ZIP");
  EXPECT_EQ(s.cfg.flagArchiveDirectory, "C:\\FLAGS\\");
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBVIEW.RES")), "");
  EXPECT_TRUE(s.ended);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

TEST(StartUp, DoorModeUpToTheFirstRequest) {
  test::SessionFixture f;
  f.config.Set(6, "1").Set(7, "30").Set(12, "3").Set(4, "C:\\WORK\\@NODE@");
  f.pcboard.node = 4;
  f.WriteBoard();
  // The parent directory is made here; start-up has to add the node's own level, WORK/4, itself.
  std::filesystem::create_directories(f.Path("WORK"));
  f.CallerTypes("\r");  // no file wanted: the session ends
  std::string row24, row25;
  // The status rows are cleared at the end of the session, so they are copied during a wait. The
  // capture takes the previous handler before the assignment replaces it, and the new one must
  // still call it, since the fixture's own work during waits hangs on it.
  f.sp.clock->onWait = [&, inner = f.sp.clock->onWait] {
    // Waits that come before the status rows are drawn find row 24 blank, and the next wait tries
    // again.
    if (row24.empty()) {
      row24 = f.Row(24);
      row25 = f.Row(25);
    }
    inner();
  };
  EXPECT_TRUE(f.Run("c:\\talix.cnf c:\\node /door"));
  Session& s = f.session();
  EXPECT_TRUE(s.doorMode);
  EXPECT_EQ(s.nodeDirectory, "C:\\NODE/");
  EXPECT_TRUE(f.line().openedPort == 1 && !f.line().open);  // opened, and closed at the end
  EXPECT_EQ(s.host.dlPathList, "C:\\DLPATH.LST");
  EXPECT_EQ(s.caller.security, 20);
  EXPECT_EQ(s.cfg.readEnabled, 0);           // line 7 = 30 is above the caller's 20
  EXPECT_EQ(s.cfg.flagArchiveLimit, 3);
  EXPECT_EQ(s.cfg.workDirectory, "C:\\WORK\\4/");
  EXPECT_TRUE(std::filesystem::is_directory(f.Path("WORK/4")));
  EXPECT_EQ(s.cfg.flagArchiveName, "MYFILES4.ZIP");
  EXPECT_EQ(row24.substr(0, 10), "4 JOHN DOE");
  // The 35 characters compared end with the first digit of the times-on figure, so further digits
  // are not checked.
  EXPECT_EQ(row25.substr(0, 35), "G (12-19-26)  Sec(0)=20  Times On=4");
  EXPECT_EQ(f.Row(24), "");  // cleared by the end
  EXPECT_EQ(s.clk.sessionEnd - s.clk.sessionStart, 3600);
}

}  // namespace
}  // namespace kx
