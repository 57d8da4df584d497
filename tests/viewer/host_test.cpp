// The host's door data: PCBOARD.SYS, the host configuration file, the users file, the conference
// index, the caller's line, and the two display-file helpers.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;
using namespace std::string_literals;

// Builds a small board on disk for each case, reads it the way a door start does, and checks what
// ends up in the session's caller, host and cfg data. A test first changes the fixture's records,
// then calls WriteBoard to put them on disk, and only then removes or overwrites single files,
// because WriteBoard would replace such damage. ReadBoard next runs the command tail, the
// configuration and the host data in that order. The fixture's Catch returns true when the code
// under test ended the session by unwinding, so ASSERT_FALSE around it means that start-up went
// on. The port and the conference index are separate later steps, called by the tests that need
// them.
const char kDoorTail[] = "C:\\TALIX.CNF C:\\NODE /DOOR";

// Start-up in door mode up to the end of the host data, without the views.
bool ReadBoard(SessionFixture& f, const std::string& tail = kDoorTail) {
  Session& s = f.NewSession(false);
  // Blank the caller first, so that nothing the fixture put there can pass for a value read from
  // the files.
  s.caller = CallerInfo{};
  return f.Catch([&] {
    ASSERT_TRUE(ParseCommandLine(s, tail));
    ReadConfiguration(s);
    ReadHostData(s);
  });
}

TEST(PcboardSys, FieldsOfARemoteCaller) {
  SessionFixture f;
  f.pcboard.printer = "-1";
  f.pcboard.alarm = "-1";
  f.pcboard.pageBell = "-1";
  // The s suffix makes a std::string of four characters, NUL included; a plain literal would be
  // cut at the NUL. The reader has to drop both the leading blank and the NUL to arrive at "SP".
  f.pcboard.langExt = " SP\0"s;
  f.pcboard.name = "MARY SMITH";
  f.pcboard.minutesLeft = 45;
  f.pcboard.node = 7;
  f.pcboard.conference = 3;
  f.pcboard.dlAllowanceK = -2;
  // As a signed 16-bit number this would be -1. Record 65535 also lies far beyond the users file,
  // which must not stop start-up.
  f.pcboard.userRecord = 0xFFFF;  // read as unsigned
  f.host.Set(74, "1");            // languages on
  f.WriteBoard();
  ASSERT_FALSE(ReadBoard(f));
  const CallerInfo& c = f.session().caller;
  EXPECT_EQ(c.displayOn, -1);
  EXPECT_EQ(c.printerOn, -1);
  EXPECT_EQ(c.alarmOn, -1);
  EXPECT_EQ(c.pageBellOn, -1);
  EXPECT_TRUE(c.ansiGraphics);
  EXPECT_EQ(c.graphicsLetter, "G");
  EXPECT_FALSE(c.localConsole);
  EXPECT_EQ(c.userRecNo, 65535);
  // The field counts in units of 1024 and keeps its sign: -2 * 1024 = -2048.
  EXPECT_EQ(c.dlAllowance, -2048);
  EXPECT_EQ(c.langExt, "SP");
  // The name is kept padded to 25 characters: 10 for MARY SMITH and 15 blanks.
  EXPECT_EQ(c.callerName, "MARY SMITH" + std::string(15, ' '));
  EXPECT_EQ(c.minutesLeft, 45);
  EXPECT_EQ(c.nodeNumber, 7);
  EXPECT_EQ(c.nodeText, "7");
  EXPECT_EQ(c.nodeFieldWidth, 2);
  EXPECT_EQ(c.portNumber, 1);
  EXPECT_EQ(c.ansiTerminal, 1);
  EXPECT_EQ(c.confNumber, 3);
  // The node number is appended to the log path from the host configuration, so node 7 gets
  // CALLER7 and nodes do not share a log.
  EXPECT_EQ(f.session().host.callerLogPath, "C:\\CALLER7");
  EXPECT_EQ(f.session().host.flowMode, 2);
}

// The shortest accepted file has 129 bytes; 128 is refused even with a good name. A name that
// starts with a blank is refused at any length tried here, as the 144-byte case shows, and an
// empty file is refused too.
TEST(PcboardSys, LengthAndNameRule) {
  const struct {
    size_t length;
    const char* name;
    bool refused;
  } cases[] = {{128, "JOHN DOE", true}, {129, "JOHN DOE", false}, {144, " JOHN", true}, {0, "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SessionFixture f;
    f.pcboard.length = c.length;
    f.pcboard.name = c.name;
    // Set to a value other than the default, so that the zero expected below can only come from
    // the field not being read.
    f.pcboard.conference = 9;
    f.WriteBoard();
    long start = f.clock().Ticks();
    EXPECT_EQ(ReadBoard(f), c.refused);
    if (c.refused) {
      EXPECT_EQ(f.Row(12), "C:\\NODE/PCBOARD.SYS is empty or is not a PCBoard 14.5+ file.");
      // The message stays up for about five seconds, 90 clock ticks, before the session ends.
      EXPECT_GE(f.clock().Ticks() - start, 90);
      EXPECT_TRUE(f.session().ended);
    } else {
      EXPECT_EQ(f.session().caller.confNumber, 0);  // the file ends before the field
    }
  }
}

// Without a drop file there is no session to show anything in, so the text goes to the platform's
// reportError hook. Comparing the whole vector also proves that it is reported once.
TEST(PcboardSys, MissingFileIsReportedWithTheOthersLookedFor) {
  SessionFixture f;
  f.WriteBoard();
  std::filesystem::remove(f.NodePath("PCBOARD.SYS"));
  std::vector<std::string> errors;
  f.sp.platform.reportError = [&](const std::string& e) { errors.push_back(e); };
  EXPECT_TRUE(ReadBoard(f));
  EXPECT_EQ(errors, std::vector<std::string>{"talix: no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS in " +
                                             f.NodePath("")});
}

// One byte cannot hold 300, so the value 255 in the node byte sends the reader to the last two
// bytes of the file. The text, the log path and a field width of 3 instead of 2 must all follow
// the wide number.
TEST(PcboardSys, NodeByte255TakesTheLastTwoBytes) {
  SessionFixture f;
  f.pcboard.node = 255;
  f.pcboard.wideNode = 300;
  f.pcboard.length = 200;
  f.WriteBoard();
  ASSERT_FALSE(ReadBoard(f));
  EXPECT_EQ(f.session().caller.nodeNumber, 300);
  EXPECT_EQ(f.session().caller.nodeText, "300");
  EXPECT_EQ(f.session().caller.nodeFieldWidth, 3);
  EXPECT_EQ(f.session().host.callerLogPath, "C:\\CALLER300");
}

TEST(PcboardSys, TerminalLettersAndSwitches) {
  SessionFixture f;
  f.pcboard.graphics = 'N';
  f.pcboard.ansiTerminal = 0;
  f.pcboard.printer = "-1";
  f.pcboard.alarm = "-1";
  f.WriteBoard();
  // Switches in the tail win over PCBOARD.SYS: printer and alarm are -1 in the file and end up 0.
  // The whole tail has 26 + 22 = 48 characters, below the default limit of 64, past which switches
  // would be cut off.
  ASSERT_FALSE(ReadBoard(f, std::string(kDoorTail) + " NOLPT NOBEEP NOCALLER"));
  const CallerInfo& c = f.session().caller;
  EXPECT_EQ(c.graphicsLetter, "N");
  EXPECT_FALSE(c.ansiGraphics);
  EXPECT_EQ(c.printerOn, 0);
  EXPECT_EQ(c.alarmOn, 0);
  EXPECT_TRUE(c.noBeep);
  EXPECT_TRUE(c.noCallerLog);
}

TEST(PcboardSys, DisplayFieldZeroClearsTheLocalScreen) {
  SessionFixture f;
  f.pcboard.display = " 0";
  f.WriteBoard();
  // Text put on the screen before the read shows that the screen is really cleared, not just left
  // unused.
  f.screen().Put(5, 1, "old", 7);
  ASSERT_FALSE(ReadBoard(f));
  EXPECT_EQ(f.session().caller.displayOn, 0);
  EXPECT_EQ(f.Row(5), "");
  EXPECT_EQ(f.screen().cursorRow(), 23);
  EXPECT_FALSE(f.screen().cursorVisible());
}

TEST(HostConfig, NodeCopyFirstThenPcbdat) {
  SessionFixture f;
  f.host.Set(30, "C:\\FROMPCBDAT");
  f.WriteBoard();
  // Moving the node's own copy away leaves the PCBDAT variable as the one way to find the file.
  std::filesystem::rename(f.NodePath("PCBOARD.DAT"), f.Path("MAIN.DAT"));
  f.sp.platform.env["PCBDAT"] = "C:\\MAIN.DAT";
  ASSERT_FALSE(ReadBoard(f));
  EXPECT_EQ(f.session().host.callerLogPath, "C:\\FROMPCBDAT1");
  EXPECT_EQ(f.session().host.hostConfigPath, "C:\\MAIN.DAT");

  // A variable that names no existing file ends the session, and the error shows the variable's
  // path. Once it is erased, the error names the copy in the node directory instead. Each
  // ReadBoard call starts a new session on the same fixture, so the three runs do not disturb one
  // another.
  f.sp.platform.env["PCBDAT"] = "C:\\NONE.DAT";
  EXPECT_TRUE(ReadBoard(f));
  EXPECT_EQ(f.Row(22), "Error: C:\\NONE.DAT (File not found)");

  f.sp.platform.env.erase("PCBDAT");
  EXPECT_TRUE(ReadBoard(f));
  EXPECT_EQ(f.Row(22), "Error: C:\\NODE/PCBOARD.DAT (File not found)");
}

TEST(HostConfig, CorrectionsFromTheHostLines) {
  SessionFixture f;
  f.pcboard.printer = "-1";
  f.pcboard.langExt = "SP";
  f.host.Set(52, "fossil port").Set(57, "1").Set(74, "0").Set(119, "0").Set(31, "C:\\CNAMES");
  f.WriteBoard();
  ASSERT_FALSE(ReadBoard(f));
  const Session& s = f.session();
  EXPECT_TRUE(s.host.useFossil);
  EXPECT_EQ(s.host.portKind, "FOSSIL PORT");
  EXPECT_EQ(s.host.flowMode, 0);
  EXPECT_EQ(s.caller.langExt, "");
  EXPECT_EQ(s.caller.printerOn, 0);
  EXPECT_EQ(s.host.confIndexBase, "C:\\CNAMES");
}

TEST(UsersFile, FieldsOfTheCallersRecord) {
  SessionFixture f;
  f.config.Set(21, "1");
  f.users[1].expert = 'Y';
  f.users[1].security = 30;
  f.users[1].timesOn = 41;
  // Zero means that no length was chosen, and the reader puts 23 in its place.
  f.users[1].pageLength = 0;
  // Stored as year, month, day; shown as month-day-year in brackets.
  f.users[1].lastOn = "261219";
  f.users[1].dlToday = 123456.75;
  f.WriteBoard();
  ASSERT_FALSE(ReadBoard(f));
  const CallerInfo& c = f.session().caller;
  EXPECT_TRUE(c.expertMode);
  EXPECT_EQ(c.security, 30);
  EXPECT_EQ(c.timesOn, 41);
  EXPECT_EQ(c.pageLength, 23);
  EXPECT_EQ(c.lastOnText, "(12-19-26)");
  EXPECT_EQ(c.dlToday, 123456);
  EXPECT_FALSE(c.usersFileError);
}

TEST(UsersFile, SubscriptionExpiryWithTwoDigitYears) {
  const struct {
    const char* expiry;
    const char* today;
    int subscriptions;
    // The level expected after the read: 20 is the record's own, 5 its level for an expired
    // subscription. Dates compare as six-digit numbers, so 931231 is below 940105 and expired,
    // while 991231 is above 000105 and stays valid across the century. 051231 is below 260105 as
    // well, but its year is under 90, so the level stays 20.
    int security;
  } cases[] = {
      {"991231", "000105", 1, 20},  // a later year in two digits is a smaller number
      {"931231", "940105", 1, 5},   // expired
      {"931231", "940105", 0, 20},  // subscriptions off
      {"000000", "940105", 1, 20},  // no expiry date
      {"051231", "260105", 1, 20},  // year below 90: never taken as expired
      {"941231", "941231", 1, 20},  // expires at the end of the day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expiry) + " " + c.today);
    SessionFixture f;
    f.host.Set(81, std::to_string(c.subscriptions));
    f.users[1].expiry = c.expiry;
    f.users[1].security = 20;
    f.users[1].expiredSecurity = 5;
    f.clock().date = c.today;
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    EXPECT_EQ(f.session().caller.security, c.security);
  }
}

// lastOnText tells the failures apart: ten blanks mean that no record was looked for in an open
// file (no file, or record 0), an empty text that the record could not be read whole. None of the
// four cases ends the session, and only an absent file sets usersFileError.
TEST(UsersFile, UnreadableOrShortFiles) {
  {
    SessionFixture f;  // no users file at all
    f.config.Set(7, "10").Set(11, "1").Set(13, "10");
    f.WriteBoard();
    std::filesystem::remove(f.Path("USERS"));
    ASSERT_FALSE(ReadBoard(f));
    const Session& s = f.session();
    EXPECT_TRUE(s.caller.usersFileError);
    EXPECT_EQ(s.caller.lastOnText, std::string(10, ' '));
    EXPECT_EQ(s.caller.security, 0);
    EXPECT_EQ(s.cfg.multiFile, 0);
    EXPECT_EQ(s.cfg.readMinSecurity, 0);
    EXPECT_EQ(s.cfg.flagArchiveMinSecurity, 0);
  }
  {
    SessionFixture f;  // the record lies beyond the end of the file
    f.pcboard.userRecord = 3;
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    EXPECT_FALSE(f.session().caller.usersFileError);
    EXPECT_EQ(f.session().caller.lastOnText, "");
    EXPECT_EQ(f.session().caller.security, 0);
  }
  {
    SessionFixture f;  // record number 0: nothing read
    f.pcboard.userRecord = 0;
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    EXPECT_FALSE(f.session().caller.usersFileError);
    EXPECT_EQ(f.session().caller.lastOnText, std::string(10, ' '));
  }
  {
    SessionFixture f;  // a file that ends inside the record
    f.WriteBoard();
    // A record is used whole or not at all: had the 500 bytes been accepted, lastOnText would be
    // made of x characters.
    test::WriteFile(f.Path("USERS"), std::string(500, 'x'));
    ASSERT_FALSE(ReadBoard(f));
    EXPECT_EQ(f.session().caller.lastOnText, "");
  }
}

// The fraction is cut towards zero, like the cast in the expected value: 123456.999 gives 123456
// and -5.5 gives -5, not -6. The listed values all fit 32 bits, since casting a larger double to
// int32_t is undefined; 1.0e12 is therefore compared with INT32_MAX instead.
TEST(MbfDouble, WholePartOfTheStoredNumber) {
  for (double v : {0.0, 0.5, 1.0, 2.0, 3.75, 1023.0, 65536.0, 123456.999, 16777216.0, 2.0e9,
                   -5.5}) {
    SCOPED_TRACE(v);
    std::string bytes = test::MbfDouble(v);
    EXPECT_EQ(MbfDoubleToLong(reinterpret_cast<const unsigned char*>(bytes.data())),
              static_cast<int32_t>(v));
  }
  // Beyond a 32-bit count the figure is held at its largest value instead of wrapping.
  std::string big = test::MbfDouble(1.0e12);
  EXPECT_EQ(MbfDoubleToLong(reinterpret_cast<const unsigned char*>(big.data())), INT32_MAX);
  // The bytes of 1.0 as the host writes them.
  const unsigned char one[8] = {0, 0, 0, 0, 0, 0, 0, 0x81};
  // The last byte is the exponent, biased by 0x80, over a mantissa that starts at one half: 0.5 *
  // 2^(0x81 - 0x80) = 1. The leading mantissa bit is implied, so the other seven bytes are zero.
  EXPECT_EQ(MbfDoubleToLong(one), 1);
}

// Two conditions together lift the size and line limits: a local session and user record 1. A
// local caller with record 2 keeps them, and so does record 1 over a line. The speed text decides
// what is local, in either letter case, and a local session does not open the line.
TEST(CallerPort, LocalSessionsAndTheSysop) {
  const struct {
    const char* speed;
    uint16_t record;
    bool limitsKept;
  } cases[] = {{"Local", 1, false}, {"LOCAL", 2, true}, {"38400", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    SessionFixture f;
    f.pcboard.speed = c.speed;
    f.pcboard.userRecord = c.record;
    f.config.Set(3, "5000").Set(8, "100");
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    Session& s = f.session();
    ASSERT_FALSE(f.Catch([&] { OpenCallerPort(s); }));
    bool local = std::string(c.speed) != "38400";
    EXPECT_EQ(s.caller.localConsole, local);
    EXPECT_EQ(f.line().open, !local);
    if (local) {
      EXPECT_EQ(s.caller.pageLength, 22);
      EXPECT_EQ(s.caller.displayOn, -1);
    }
    EXPECT_EQ(s.cfg.sizeLimit != 0 && s.cfg.lineLimit != 0, c.limitsKept);
  }
}

TEST(CallerPort, PortChoiceAndFossilAnswer) {
  {
    SessionFixture f;  // a port above 2 driven directly: by its base address and IRQ
    f.pcboard.port = '3';
    f.host.Set(158, "5").Set(159, "3e8");
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    ASSERT_FALSE(f.Catch([&] { OpenCallerPort(f.session()); }));
    // The configuration gives the address in hexadecimal, so "3e8" must arrive as 0x3E8 and not as
    // the port number 3. With a FOSSIL, in the next case, the port number itself is passed on.
    EXPECT_EQ(f.line().openedPort, 0x3E8);
    EXPECT_EQ(f.line().openedIrq, 5);
    EXPECT_FALSE(f.line().openedFossil);
  }
  {
    SessionFixture f;  // through a FOSSIL driver that does not answer
    f.pcboard.port = '3';
    f.host.Set(52, "FOSSILPORT");
    f.WriteBoard();
    f.line().openAnswer = 2;
    ASSERT_FALSE(ReadBoard(f));
    long start = f.clock().Ticks();
    EXPECT_TRUE(f.Catch([&] { OpenCallerPort(f.session()); }));
    EXPECT_EQ(f.line().openedPort, 3);
    EXPECT_TRUE(f.line().openedFossil);
    EXPECT_EQ(f.Row(1), "Error initializing FOSSIL (2)");
    EXPECT_GE(f.clock().Ticks() - start, 90);
  }
  {
    SessionFixture f;  // a line that does not open, without a FOSSIL: no caller, the session ends
    f.WriteBoard();
    f.line().openAnswer = 13;
    ASSERT_FALSE(ReadBoard(f));
    EXPECT_TRUE(f.Catch([&] { OpenCallerPort(f.session()); }));
    EXPECT_EQ(f.Row(1), "Error opening the caller's line (13)");
  }
  {
    SessionFixture f;  // no carrier once open
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    // Set after the host data is read, so that the line opens normally and the carrier check that
    // follows ends the session.
    f.line().carrierLost = true;
    EXPECT_TRUE(f.Catch([&] { OpenCallerPort(f.session()); }));
  }
}

TEST(ConferenceIndex, DownloadPathListOfTheConference) {
  {
    SessionFixture f;
    f.pcboard.conference = 2;
    f.confPaths[2] = "C:\\PCB\\DLPATH2.LST";
    f.WriteBoard();
    ASSERT_FALSE(ReadBoard(f));
    ASSERT_FALSE(f.Catch([&] { ReadConferenceIndex(f.session()); }));
    EXPECT_EQ(f.session().host.dlPathList, "C:\\PCB\\DLPATH2.LST");
  }
  {
    SessionFixture f;  // 32 bytes without a NUL, and a conference beyond the end
    f.WriteBoard();
    std::string index = test::ConferenceIndex({}, 1);
    // Filling the path's bytes leaves no NUL to end it. The reader must return an empty path
    // rather than a run of X characters that spills into the next bytes.
    for (size_t i = 517; i < 548; ++i) index[i] = 'X';
    index += std::string(60, 'X');
    test::WriteFile(f.Path("CONF.@@@"), index);
    ASSERT_FALSE(ReadBoard(f));
    ASSERT_FALSE(f.Catch([&] { ReadConferenceIndex(f.session()); }));
    EXPECT_EQ(f.session().host.dlPathList, "");
    f.session().caller.confNumber = 40;
    ASSERT_FALSE(f.Catch([&] { ReadConferenceIndex(f.session()); }));
    EXPECT_EQ(f.session().host.dlPathList, "");
  }
  {
    SessionFixture f;
    f.WriteBoard();
    std::filesystem::remove(f.Path("CONF.@@@"));
    ASSERT_FALSE(ReadBoard(f));
    // Unlike the users file, the index is required: without it the session ends. ReadBoard still
    // succeeds just before, because the index is read in its own step.
    EXPECT_TRUE(f.Catch([&] { ReadConferenceIndex(f.session()); }));
    EXPECT_EQ(f.Row(22), "Error: C:\\CONF.@@@ (File not found)");
  }
}

TEST(NodeMacro, EveryOccurrence) {
  SessionFixture f;
  Session& s = f.NewSession();
  s.caller.nodeText = "12";
  EXPECT_EQ(ExpandNodeMacro(s, "A@NODE@B@NODE@"), "A12B12");
  EXPECT_EQ(ExpandNodeMacro(s, "NONE"), "NONE");
  s.caller.nodeText = "";
  EXPECT_EQ(ExpandNodeMacro(s, "A@NODE@B@NODE@"), "AB");
  // Once the first @NODE@ is replaced, its closing @ is used up and cannot open a second macro, so
  // NODE@ is left over.
  EXPECT_EQ(ExpandNodeMacro(s, "@NODE@NODE@"), "NODE@");
}

// The order tried is level plus language, level, language, then the plain name. At level 20 with
// .FR there is no KXHLP20.FR, and KXHLP20 wins over the existing KXHLP.FR. Level 0 adds no number,
// so KXHLP0 is passed over. The plain name is returned as the last resort even though no such file
// was written here.
TEST(DisplayVariant, SecurityThenLanguage) {
  SessionFixture f;
  Session& s = f.NewSession();
  const std::string base = "C:\\KXHLP";
  test::WriteFile(f.Path("KXHLP20"), "");
  test::WriteFile(f.Path("KXHLP20.SP"), "");
  test::WriteFile(f.Path("KXHLP.FR"), "");
  test::WriteFile(f.Path("KXHLP0"), "");
  const struct {
    int security;
    const char* lang;
    const char* expected;
  } cases[] = {
      {20, "", "C:\\KXHLP20"},   {20, ".SP", "C:\\KXHLP20.SP"}, {20, ".FR", "C:\\KXHLP20"},
      {10, ".FR", "C:\\KXHLP.FR"}, {0, "", "C:\\KXHLP"},      {10, "", "C:\\KXHLP"},
  };
  for (const auto& c : cases) {
    s.caller.security = c.security;
    s.caller.langExt = c.lang;
    EXPECT_EQ(FindDisplayVariant(s, base), c.expected) << c.security << c.lang;
  }
}

TEST(UtilityMode, FixedDefaultsInsteadOfTheHostFiles) {
  SessionFixture f;
  // Both features are switched on in the file to show that utility mode forces them off.
  f.config.Set(11, "1").Set(18, "1");
  f.WriteBoard();
  std::filesystem::remove(f.NodePath("PCBOARD.SYS"));  // never read
  ASSERT_FALSE(ReadBoard(f, "C:\\TALIX.CNF /L C:\\X.ZIP"));
  const Session& s = f.session();
  EXPECT_TRUE(s.caller.localConsole);
  EXPECT_EQ(s.caller.minutesLeft, 90);
  EXPECT_EQ(s.caller.pageLength, 22);
  EXPECT_TRUE(s.caller.expertMode);
  EXPECT_EQ(s.cfg.multiFile, 0);
  EXPECT_EQ(s.cfg.flagArchiveOnFlagLine, 0);
  EXPECT_EQ(s.caller.security, 0);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Host files full of arbitrary bytes (any length, no line ends, NULs): start-up either goes on
// or ends through EndSession, never reads outside what it read (run under the sanitizers).
TEST(MalformedHostFiles, ArbitraryBytesNeverBreakStartUp) {
  // A fixed seed gives the same bytes in every run, so a failing round can be repeated from the
  // number in its trace. The unsigned arithmetic wraps on purpose, and the upper bits are taken
  // because the low bits of such a generator repeat quickly.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  auto bytes = [&](size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(next() & 0xFF);
    return out;
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    test::SessionFixture f;
    f.WriteBoard();
    // One file is damaged per round while the others stay well formed, 15 rounds for each. The
    // lengths start at 0, so empty files can occur as well.
    switch (round % 4) {
      case 0: test::WriteFile(f.NodePath("PCBOARD.SYS"), bytes(next() % 300)); break;
      case 1: test::WriteFile(f.NodePath("PCBOARD.DAT"), bytes(next() % 3000)); break;
      case 2: test::WriteFile(f.Path("USERS"), bytes(next() % 1200)); break;
      case 3: test::WriteFile(f.Path("TALIX.CNF"), bytes(next() % 600)); break;
    }
    // A round whose damage does no harm may go on to wait for the caller. The hang-up brings that
    // round to its end too, which is why ended must hold for every round.
    f.hangUpAfterScript = true;
    f.IdleWaits(5);
    f.maxWaits = 20000;
    f.Run("C:\\TALIX.CNF C:\\NODE /DOOR");
    EXPECT_TRUE(f.session().ended);
  }
}

}  // namespace
}  // namespace kx
