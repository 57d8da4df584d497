// DOOR32.SYS and DOOR.SYS: the fields taken, the refusals, and start-up from them with KXSYS.INI
// [board] in place of the PCBoard host files.
#include "viewer/dropfile.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// Runs the two drop file parsers on texts built in memory, then whole start-ups on files written
// to the test's board directory. Door32 and DoorSys give a valid file as a list of lines, a test
// changes single entries, and Lines joins them with the chosen line end. A parser answers with an
// empty string when it accepts the text, otherwise with the complaint. The start-up tests must
// write files and settings before ReadBoard or ReadBoardWith, which run the start-up steps in
// order and return true when the session ended on the way.
std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

std::vector<std::string> Door32(const std::string& type = "2", const std::string& fd = "5") {
  return {type, fd, "38400", "Some BBS", "7", "Mary Smith", "msmith", "30", "42", "1", "3"};
}

std::vector<std::string> DoorSys() {
  std::vector<std::string> l(52);
  l[0] = "COM1:";
  l[1] = "38400";
  l[3] = "4";
  l[9] = "JOHN DOE";
  l[14] = "25";
  l[18] = "33";
  l[19] = "GR";
  l[29] = "100";
  l[30] = "2000";
  return l;
}

TEST(DropFileParse, Door32FieldsWithAnyLineEnd) {
  // A lone carriage return ends a line too, so the parser has to split on it without counting
  // "\r\n" as two lines; otherwise the extra blank lines would shift every later field.
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    DropFile d;
    ASSERT_EQ(ParseDoor32Sys(Lines(Door32(), end), d), "") << end.size();
    EXPECT_EQ(d.line, DropFile::Line::kTelnet);
    EXPECT_EQ(d.descriptor, 5);
    EXPECT_EQ(d.callerName, "Mary Smith");
    EXPECT_EQ(d.security, 30);
    EXPECT_EQ(d.minutesLeft, 42);
    EXPECT_TRUE(d.ansi);
    EXPECT_EQ(d.node, 3);
  }
  // The last line needs no line end; the alias stands in for an empty real name; type 0 needs no
  // descriptor; emulation 0 is plain ASCII.
  std::vector<std::string> l = Door32("0", "");
  l[5] = "";
  l[9] = "0";
  std::string text = Lines(l);
  text.pop_back();
  DropFile d;
  ASSERT_EQ(ParseDoor32Sys(text, d), "");
  EXPECT_EQ(d.line, DropFile::Line::kLocal);
  EXPECT_EQ(d.callerName, "msmith");
  EXPECT_FALSE(d.ansi);
  EXPECT_EQ(d.node, 3);
}

TEST(DropFileParse, DoorSysFields) {
  DropFile d;
  ASSERT_EQ(ParseDoorSys(Lines(DoorSys(), "\r\n"), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kComPort);
  EXPECT_EQ(d.comPort, 1);
  EXPECT_EQ(d.node, 4);
  EXPECT_EQ(d.callerName, "JOHN DOE");
  EXPECT_EQ(d.security, 25);
  EXPECT_EQ(d.minutesLeft, 33);
  EXPECT_TRUE(d.ansi);
  EXPECT_EQ(d.downloadedTodayK, 100);
  EXPECT_EQ(d.dailyLimitK, 2000);
  std::vector<std::string> l = DoorSys();
  // Lower case and no colon are accepted for the port, and port 0 means a local session. The same
  // DropFile is parsed into again, so the COM port and the ANSI flag left by the first text must
  // be overwritten.
  l[0] = "com0";
  l[19] = "NG";
  ASSERT_EQ(ParseDoorSys(Lines(l), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kLocal);
  EXPECT_FALSE(d.ansi);
}

TEST(DropFileParse, StandardInputAndBlankDownloadFigures) {
  DropFile d;
  ASSERT_EQ(ParseDoor32Sys(Lines(Door32("2", "-1")), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kTelnet);
  EXPECT_EQ(d.descriptor, -1);
  // KXSYS.INI chooses the line: line 2 is not read at all.
  ASSERT_EQ(ParseDoor32Sys(Lines(Door32("2", "whatever")), d, false), "");
  EXPECT_EQ(d.descriptor, -1);
  // DOOR.SYS download figures left blank are 0 (no limit); the fields the door needs are not.
  std::vector<std::string> l = DoorSys();
  l[29] = "";
  l[30] = "  ";
  ASSERT_EQ(ParseDoorSys(Lines(l, "\r\n"), d), "");
  EXPECT_EQ(d.downloadedTodayK, 0);
  EXPECT_EQ(d.dailyLimitK, 0);
}

TEST(DropFileParse, RefusalsNameTheLine) {
  // problem is the full text the parser must return; an empty one means the file is accepted.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* problem;
  };
  // Counts lines from 1, as the complaints do, and changes its own copy of the list. The result
  // can go straight into another call, which is how the name and the alias are replaced together.
  auto with = [](std::vector<std::string> l, size_t n, const std::string& v) {
    l[n - 1] = v;
    return l;
  };
  std::vector<std::string> short32 = Door32();
  short32.resize(10);
  std::vector<std::string> brokenName = Door32();
  brokenName[5] = "Mary";
  brokenName.insert(brokenName.begin() + 6, "255");  // "Mary\n255" as the board wrote it
  std::vector<std::string> blankTail = Door32();
  // Blank lines after the last field, even with a space in them, do not count as surplus lines.
  blankTail.insert(blankTail.end(), {"", " ", ""});
  // The complaints quote nothing of the file: it may be a link to a file the caller must not see.
  const Case door32[] = {
      {"missing lines", short32, "line 11: missing (the file has 10 lines, 11 are needed)"},
      {"empty file", {}, "line 1: missing (the file has 0 lines, 11 are needed)"},
      {"descriptor not a number", with(Door32(), 2, "abc"), "line 2: the descriptor is not a number"},
      {"descriptor below -1", with(Door32(), 2, "-2"), "line 2: the descriptor is below -1"},
      {"descriptor too large", with(Door32(), 2, "99999999999"), "line 2: the descriptor is not a number"},
      {"descriptor with a NUL", with(Door32(), 2, std::string("5\0secret", 8)),
       "line 2: the descriptor is not a number"},
      {"line type 3", with(Door32(), 1, "3"), "line 1: the line type is not 0 (local), 1 (serial) or 2 (telnet)"},
      {"no name", with(with(Door32(), 6, " "), 7, ""), "line 6: no caller name (nor an alias on line 7)"},
      {"a NUL in the name", with(Door32(), 6, std::string("Mary\0Smith", 10)),
       "line 6: the caller name holds a control byte"},
      {"an escape in the alias", with(with(Door32(), 6, ""), 7, "ms\x1b[2J"),
       "line 7: the caller name holds a control byte"},
      {"security", with(Door32(), 8, "high"), "line 8: the security level is not a number"},
      {"minutes", with(Door32(), 9, ""), "line 9: the minutes left is not a number"},
      {"node", with(Door32(), 11, "1x"), "line 11: the node number is not a number"},
      {"a line break in the name", brokenName, "line 12: more lines than the format has (a damaged file)"},
      {"blank lines at the end", blankTail, ""},
  };
  for (const Case& c : door32) {
    DropFile d;
    EXPECT_EQ(ParseDoor32Sys(Lines(c.lines), d), c.problem) << c.what;
  }
  std::vector<std::string> shortDoor = DoorSys();
  shortDoor.resize(20);
  std::vector<std::string> longDoor = DoorSys();
  longDoor.push_back("extra");
  std::vector<std::string> blankTailDoor = DoorSys();
  blankTailDoor.insert(blankTailDoor.end(), {"", ""});
  const Case doorSys[] = {
      {"missing lines", shortDoor, "line 21: missing (the file has 20 lines, 31 are needed)"},
      {"port", with(DoorSys(), 1, "LPT1:"), "line 1: the port is not COM0: to COM9:"},
      {"name", with(DoorSys(), 10, ""), "line 10: no caller name"},
      // The blank lines at the end take up the extra line: the fields after the name shift.
      {"a line break in the name", with(DoorSys(), 10, "JOHN\rDOE"),
       "line 15: the security level is not a number"},
      {"security", with(DoorSys(), 15, "x"), "line 15: the security level is not a number"},
      {"blank security", with(DoorSys(), 15, ""), "line 15: the security level is not a number"},
      {"limit", with(DoorSys(), 31, "lots"), "line 31: the daily kilobyte limit is not a number"},
      {"53 lines", longDoor, "line 53: more lines than the format has (a damaged file)"},
      {"blank lines at the end", blankTailDoor, ""},
  };
  for (const Case& c : doorSys) {
    DropFile d;
    EXPECT_EQ(ParseDoorSys(Lines(c.lines), d), c.problem) << c.what;
  }
}

// Start-up in door mode up to the end of the host data.
bool ReadBoard(SessionFixture& f) {
  Session& s = f.NewSession(false);
  // Empties what the fixture put into the caller's record, so the values found afterwards can only
  // come from the start-up itself.
  s.caller = CallerInfo{};
  return f.Catch([&] {
    // The order is fixed: the command line names the configuration file and the node directory
    // that the later steps read. A failed ASSERT leaves only the lambda, not the test that called
    // ReadBoard.
    ASSERT_TRUE(ParseCommandLine(s, "C:\\TALIX.CNF C:\\NODE /DOOR"));
    ReadConfiguration(s);
    ReadHostData(s);
    ReadConferenceIndex(s);
  });
}

TEST(DropFileStart, Door32WithBoardSettingsAndNoHostFiles) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  test::WriteFile(f.NodePath("door32.sys"), Lines(Door32()));
  SysSettings& set = f.sp.platform.settings;
  set.downloadPaths = "C:\\DLPATH.LST";
  set.fileSecurity = "/srv/fsec.lst";
  // @NODE@ is replaced by the node from the drop file, 3 here, so the path can only be settled
  // after that file has been read.
  set.callerLog = "C:\\LOG\\CALLER@NODE@";
  set.defaultExtension = ".LZH";
  ASSERT_FALSE(ReadBoard(f));
  const Session& s = f.session();
  EXPECT_EQ(s.caller.callerName, "Mary Smith");
  EXPECT_EQ(s.caller.security, 30);
  EXPECT_EQ(s.caller.minutesLeft, 42);
  EXPECT_EQ(s.caller.nodeText, "3");
  EXPECT_FALSE(s.caller.localConsole);
  EXPECT_TRUE(s.caller.ansiGraphics);
  // DOOR32.SYS carries no download limit, and the largest 32-bit value stands for an unlimited
  // allowance.
  EXPECT_EQ(s.caller.dlAllowance, INT32_MAX);
  EXPECT_FALSE(s.caller.usersFileError);
  EXPECT_EQ(s.host.callerLogPath, "C:\\LOG\\CALLER3");
  EXPECT_EQ(s.host.dlPathList, "C:\\DLPATH.LST");
  EXPECT_EQ(s.host.fileSecurityList, "/srv/fsec.lst");
  EXPECT_EQ(s.host.defaultExtension, ".LZH");
  EXPECT_EQ(s.host.deliver, SysSettings::Deliver::kZmodem);
  EXPECT_EQ(s.plat.settings.transport, SysSettings::Transport::kSocket);
  // Line type 2 with descriptor 5 turns into the socket transport on that descriptor, since the
  // settings did not name a transport themselves.
  EXPECT_EQ(s.plat.settings.socketFd, 5);
}

TEST(DropFileStart, PcboardSysWinsAndTransportGivenWins) {
  SessionFixture f;
  f.WriteBoard();
  test::WriteFile(f.NodePath("DOOR32.SYS"), Lines(Door32()));
  ASSERT_FALSE(ReadBoard(f));
  EXPECT_EQ(f.session().caller.callerName, "JOHN DOE" + std::string(17, ' '));
  EXPECT_EQ(f.session().host.deliver, SysSettings::Deliver::kKbd);
  // An empty dropFilePath tells that the board's own files were used although a valid DOOR32.SYS
  // lies beside them.
  EXPECT_EQ(f.session().host.dropFilePath, "");

  SessionFixture g;
  test::WriteFile(g.Path("TALIX.CNF"), g.config.Build());
  // Both names are in mixed or lower case, so the directory search must ignore case even on a file
  // system that does not.
  test::WriteFile(g.NodePath("Door.Sys"), Lines(DoorSys()));
  test::WriteFile(g.NodePath("door32.sys"), Lines(Door32("1", "9")));
  g.sp.platform.settings.transportGiven = true;  // [port] transport = stdio in KXSYS.INI
  g.sp.platform.settings.deliver = SysSettings::Deliver::kNone;
  ASSERT_FALSE(ReadBoard(g));
  EXPECT_EQ(g.session().caller.callerName, "Mary Smith");  // DOOR32.SYS before DOOR.SYS
  // The file asks for a serial line on descriptor 9, but a transport given in the settings is left
  // alone, here the default kStdio. The chosen delivery, kNone, is not replaced by the drop file's
  // Zmodem either.
  EXPECT_EQ(g.session().plat.settings.transport, SysSettings::Transport::kStdio);
  EXPECT_EQ(g.session().host.deliver, SysSettings::Deliver::kNone);
}

TEST(DropFileStart, DoorSysAllowanceAndLocalSession) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  std::vector<std::string> l = DoorSys();
  l[0] = "COM0:";
  test::WriteFile(f.NodePath("DOOR.SYS"), Lines(l, "\r\n"));
  ASSERT_FALSE(ReadBoard(f));
  const CallerInfo& c = f.session().caller;
  EXPECT_TRUE(c.localConsole);
  // The file counts in kilobytes and the session in bytes: 2000 becomes 2048000 and 100 becomes
  // 102400.
  EXPECT_EQ(c.dlAllowance, 2000 * 1024);
  EXPECT_EQ(c.dlToday, 100 * 1024);
  EXPECT_EQ(c.nodeText, "4");
  EXPECT_EQ(f.session().host.dlPathList, "");  // no [board] download_paths: nothing is searched
}

TEST(DropFileStart, ABadDropFileEndsWithOneLineForTheSysop) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  test::WriteFile(f.NodePath("door32.sys"), Lines(Door32("2", "x")));
  f.sp.platform.settings.callerLog = "C:\\CALLER@NODE@";
  std::vector<std::string> errors;
  f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
  EXPECT_TRUE(ReadBoard(f));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "talix: " + f.NodePath("door32.sys") + " line 2: the descriptor is not a number");
  // The node number was not read: the log is the one without it.
  EXPECT_EQ(test::ReadFile(f.Path("CALLER")),
            CallerLogLine("door32.sys line 2: the descriptor is not a number") + "\r\n");
  EXPECT_EQ(f.sent(), "");
}

// Start-up with this tail up to the end of the host data; the lines for the sysop in `errors`.
bool ReadBoardWith(SessionFixture& f, const std::string& tail, std::vector<std::string>& errors) {
  Session& s = f.NewSession(false);
  s.caller = CallerInfo{};
  // The callback keeps a reference to the caller's vector, which therefore has to live as long as
  // anything in this fixture may report an error.
  f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
  return f.Catch([&] {
    ASSERT_TRUE(ParseCommandLine(s, tail));
    ReadConfiguration(s);
    ReadHostData(s);
  });
}

TEST(DropFileStart, MinusOneIsStandardInputAndOutputWithoutTelnet) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  test::WriteFile(f.NodePath("door32.sys"), Lines(Door32("2", "-1")));
  std::vector<std::string> made;  // the transports the caller's line was made for
  // Notes which transport a line was asked for and returns an empty pointer, so no real input or
  // output is opened. The single "stdio" entry expected below also proves that a line was made
  // exactly once.
  f.sp.platform.lineMaker = [&](const SysSettings& set) {
    made.push_back(set.transport == SysSettings::Transport::kStdio ? "stdio" : "other");
    return std::unique_ptr<CallerLine>();
  };
  std::vector<std::string> errors;
  ASSERT_FALSE(ReadBoardWith(f, "C:\\TALIX.CNF C:\\NODE /DOOR", errors));
  EXPECT_EQ(made, std::vector<std::string>{"stdio"});
  EXPECT_FALSE(f.session().caller.localConsole);
  EXPECT_EQ(f.session().host.dropDescriptor, -1);
  EXPECT_TRUE(errors.empty());
}

TEST(DropFileStart, TransportInTheSettingsSkipsLineTwo) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  test::WriteFile(f.NodePath("door32.sys"), Lines(Door32("2", "COM1")));
  f.sp.platform.settings.transportGiven = true;
  std::vector<std::string> errors;
  ASSERT_FALSE(ReadBoardWith(f, "C:\\TALIX.CNF C:\\NODE /DOOR", errors));
  EXPECT_EQ(f.session().caller.callerName, "Mary Smith");
  EXPECT_EQ(f.session().plat.settings.transport, SysSettings::Transport::kStdio);
  EXPECT_TRUE(errors.empty());
}

// Envy writes line 1 "0" for a caller it runs on a pseudo-terminal: only the sysop's transport
// tells that session from one at the board's own console.
TEST(DropFileStart, LocalLineTypeWithATransportSetIsACaller) {
  for (const bool given : {false, true}) {
    SessionFixture f;
    test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
    test::WriteFile(f.NodePath("door32.sys"), Lines(Door32("0", "7")));
    f.sp.platform.settings.transportGiven = given;
    std::vector<std::string> errors;
    ASSERT_FALSE(ReadBoardWith(f, "C:\\TALIX.CNF C:\\NODE /DOOR", errors)) << given;
    EXPECT_EQ(f.session().caller.localConsole, !given) << given;
    EXPECT_EQ(f.session().plat.settings.transport, SysSettings::Transport::kStdio) << given;
    EXPECT_TRUE(errors.empty()) << given;
  }
}

TEST(DropFileStart, TheSecondArgumentMayNameTheDropFile) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  test::WriteFile(f.NodePath("door32.sys"), Lines(Door32()));
  std::vector<std::string> l = DoorSys();
  l[0] = "COM0:";
  test::WriteFile(f.NodePath("door.sys"), Lines(l));
  std::vector<std::string> errors;
  // DOOR.SYS named, though DOOR32.SYS would come first in the directory.
  ASSERT_FALSE(ReadBoardWith(f, "C:\\TALIX.CNF C:\\NODE\\door.sys /DOOR", errors));
  EXPECT_EQ(f.session().caller.callerName, "JOHN DOE");
  // The file name is cut off the second argument and the backslash stays, so later paths can be
  // built by appending a name.
  EXPECT_EQ(f.session().nodeDirectory, "C:\\NODE\\");
  EXPECT_TRUE(errors.empty());

  // Named but not there: said of that file, nothing else is read.
  SessionFixture g;
  test::WriteFile(g.Path("TALIX.CNF"), g.config.Build());
  test::WriteFile(g.NodePath("DOOR.SYS"), Lines(l));
  errors.clear();
  // The separator before the file name may also be a forward slash. The valid DOOR.SYS in the same
  // directory must not be used in its place: a file named outright is the only candidate.
  EXPECT_TRUE(ReadBoardWith(g, "C:\\TALIX.CNF C:\\NODE/DOOR32.SYS /DOOR", errors));
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix. The reason in the brackets comes from the system and
  // is not compared.
  EXPECT_EQ(errors[0].rfind("talix: " + g.NodePath("DOOR32.SYS") + " cannot be read (", 0), 0u) << errors[0];
}

TEST(DropFileStart, NoDropFileNamesTheThreeLookedFor) {
  SessionFixture f;
  test::WriteFile(f.Path("TALIX.CNF"), f.config.Build());
  f.sp.platform.settings.callerLog = "C:\\CALLER@NODE@";
  std::vector<std::string> errors;
  EXPECT_TRUE(ReadBoardWith(f, "C:\\TALIX.CNF C:\\NODE /DOOR", errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "talix: no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS in " + f.NodePath(""));
  EXPECT_EQ(test::ReadFile(f.Path("CALLER")),
            CallerLogLine("Found no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS") + "\r\n");
  EXPECT_EQ(f.sent(), "");
}

TEST(DropFileStart, DemoFilesForALinuxBoard) {
  const std::string dir = std::string(KX_SOURCE_DIR) + "/demo/linux/";
  DropFile d;
  EXPECT_EQ(ParseDoor32Sys(test::ReadFile(dir + "DOOR32.SYS"), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kTelnet);
  std::string error;
  std::optional<SysSettings> set = ParseSysSettings(test::ReadFile(dir + "KXSYS.INI"), "KXSYS.INI", error);
  // The optional is dereferenced below, so a parse failure has to stop the test here; its error
  // text is printed with the failure.
  ASSERT_TRUE(set.has_value()) << error;
  EXPECT_EQ(set->deliver, SysSettings::Deliver::kZmodem);
  EXPECT_FALSE(set->transportGiven);  // the drop file chooses the line
  EXPECT_EQ(set->downloadPaths, "C:\\PCB\\DLPATH.LST");
}

}  // namespace
}  // namespace kx
