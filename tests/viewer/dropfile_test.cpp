// DOOR32.SYS and DOOR.SYS: the fields taken, the refusals, and start-up from them with KXSYS.INI
// [board] in place of the PCBoard host files.
#include "viewer/dropfile.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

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
  l[0] = "com0";
  l[19] = "NG";
  ASSERT_EQ(ParseDoorSys(Lines(l), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kLocal);
  EXPECT_FALSE(d.ansi);
}

TEST(DropFileParse, RefusalsNameTheLine) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* problem;
  };
  auto with = [](std::vector<std::string> l, size_t n, const std::string& v) {
    l[n - 1] = v;
    return l;
  };
  std::vector<std::string> short32 = Door32();
  short32.resize(10);
  const Case door32[] = {
      {"missing lines", short32, "line 11: missing (the file has 10 lines, 11 are needed)"},
      {"empty file", {}, "line 1: missing (the file has 0 lines, 11 are needed)"},
      {"descriptor not a number", with(Door32(), 2, "abc"), "line 2: descriptor \"abc\" is not a number"},
      {"negative descriptor", with(Door32(), 2, "-1"), "line 2: descriptor \"-1\" is not a number"},
      {"descriptor too large", with(Door32(), 2, "99999999999"),
       "line 2: descriptor \"99999999999\" is not a number"},
      {"line type 3", with(Door32(), 1, "3"), "line 1: line type 3 is not 0 (local), 1 (serial) or 2 (telnet)"},
      {"no name", with(with(Door32(), 6, " "), 7, ""), "line 6: no caller name (nor an alias on line 7)"},
      {"security", with(Door32(), 8, "high"), "line 8: security level \"high\" is not a number"},
      {"minutes", with(Door32(), 9, ""), "line 9: minutes left \"\" is not a number"},
      {"node", with(Door32(), 11, "1x"), "line 11: node number \"1x\" is not a number"},
  };
  for (const Case& c : door32) {
    DropFile d;
    EXPECT_EQ(ParseDoor32Sys(Lines(c.lines), d), c.problem) << c.what;
  }
  std::vector<std::string> shortDoor = DoorSys();
  shortDoor.resize(20);
  const Case doorSys[] = {
      {"missing lines", shortDoor, "line 21: missing (the file has 20 lines, 31 are needed)"},
      {"port", with(DoorSys(), 1, "LPT1:"), "line 1: port \"LPT1:\" is not COM0: to COM9:"},
      {"name", with(DoorSys(), 10, ""), "line 10: no caller name"},
      {"security", with(DoorSys(), 15, "x"), "line 15: security level \"x\" is not a number"},
      {"limit", with(DoorSys(), 31, "lots"), "line 31: daily kilobyte limit \"lots\" is not a number"},
  };
  for (const Case& c : doorSys) {
    DropFile d;
    EXPECT_EQ(ParseDoorSys(Lines(c.lines), d), c.problem) << c.what;
  }
}

// Start-up in door mode up to the end of the host data.
bool ReadBoard(SessionFixture& f) {
  Session& s = f.NewSession(false);
  s.caller = CallerInfo{};
  return f.Catch([&] {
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
  EXPECT_EQ(s.caller.dlAllowance, INT32_MAX);
  EXPECT_FALSE(s.caller.usersFileError);
  EXPECT_EQ(s.host.callerLogPath, "C:\\LOG\\CALLER3");
  EXPECT_EQ(s.host.dlPathList, "C:\\DLPATH.LST");
  EXPECT_EQ(s.host.fileSecurityList, "/srv/fsec.lst");
  EXPECT_EQ(s.host.defaultExtension, ".LZH");
  EXPECT_EQ(s.host.deliver, SysSettings::Deliver::kZmodem);
  EXPECT_EQ(s.plat.settings.transport, SysSettings::Transport::kSocket);
  EXPECT_EQ(s.plat.settings.socketFd, 5);
}

TEST(DropFileStart, PcboardSysWinsAndTransportGivenWins) {
  SessionFixture f;
  f.WriteBoard();
  test::WriteFile(f.NodePath("DOOR32.SYS"), Lines(Door32()));
  ASSERT_FALSE(ReadBoard(f));
  EXPECT_EQ(f.session().caller.callerName, "JOHN DOE" + std::string(17, ' '));
  EXPECT_EQ(f.session().host.deliver, SysSettings::Deliver::kKbd);
  EXPECT_EQ(f.session().host.dropFilePath, "");

  SessionFixture g;
  test::WriteFile(g.Path("TALIX.CNF"), g.config.Build());
  test::WriteFile(g.NodePath("Door.Sys"), Lines(DoorSys()));
  test::WriteFile(g.NodePath("door32.sys"), Lines(Door32("1", "9")));
  g.sp.platform.settings.transportGiven = true;  // [port] transport = stdio in KXSYS.INI
  g.sp.platform.settings.deliver = SysSettings::Deliver::kNone;
  ASSERT_FALSE(ReadBoard(g));
  EXPECT_EQ(g.session().caller.callerName, "Mary Smith");  // DOOR32.SYS before DOOR.SYS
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
  EXPECT_EQ(errors[0], "talix: " + f.NodePath("door32.sys") + " line 2: descriptor \"x\" is not a number");
  // The node number was not read: the log is the one without it.
  EXPECT_EQ(test::ReadFile(f.Path("CALLER")),
            CallerLogLine("door32.sys line 2: descriptor \"x\" is not a number") + "\r\n");
  EXPECT_EQ(f.sent(), "");
}

TEST(DropFileStart, DemoFilesForALinuxBoard) {
  const std::string dir = std::string(KX_SOURCE_DIR) + "/demo/linux/";
  DropFile d;
  EXPECT_EQ(ParseDoor32Sys(test::ReadFile(dir + "DOOR32.SYS"), d), "");
  EXPECT_EQ(d.line, DropFile::Line::kTelnet);
  std::string error;
  std::optional<SysSettings> set = ParseSysSettings(test::ReadFile(dir + "KXSYS.INI"), "KXSYS.INI", error);
  ASSERT_TRUE(set.has_value()) << error;
  EXPECT_EQ(set->deliver, SysSettings::Deliver::kZmodem);
  EXPECT_FALSE(set->transportGiven);  // the drop file chooses the line
  EXPECT_EQ(set->downloadPaths, "C:\\PCB\\DLPATH.LST");
}

}  // namespace
}  // namespace kx
