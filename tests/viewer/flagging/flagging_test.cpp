// Flagging whole files, the daily download allowance, FLAG.DAT, the end of a view and the flag
// line the host finds in PCBSTUFF.KBD.
#include "viewer/catalogue/level.h"
#include "viewer/commands/flagging.h"

#include <gtest/gtest.h>

#include "tests/viewer/request/session_fixture.h"

namespace kx {
namespace {

using testing::FlagSession;

// A name counts as flagged already when it occurs anywhere in the flag line: with "FLAG BA.ZIP "
// there, A.ZIP is found inside BA.ZIP, so it is turned down and the line stays as it was.
TEST(FlagWholeFile, SubstringTestOnTheFlagLine) {
  FlagSession t;
  t.s.targetFile = "C:\\FILES\\BA.ZIP";
  FlagWholeFile(t.s, "FLAG");
  // The blank after the name stays on the line, so the next name can be put straight behind it.
  EXPECT_EQ(t.s.flag.flagLine, "FLAG BA.ZIP ");
  EXPECT_NE(t.Sent().find("BA.ZIP will be flagged for download when file view is completed."),
            std::string::npos);
  t.s.targetFile = "C:\\FILES\\A.ZIP";
  FlagWholeFile(t.s, "FL");
  EXPECT_EQ(t.s.flag.flagLine, "FLAG BA.ZIP ");
  EXPECT_NE(t.Sent().find("A.ZIP has already been flagged!"), std::string::npos);
}

TEST(FlagWholeFile, SaysWhereTheFileIsWhenNothingWillSendIt) {
  const std::string sent = "BA.ZIP will be flagged for download when file view is completed.";
  const std::string kept = "BA.ZIP stays in the board's file area: this session sends no files.";
  // Zmodem delivery reaches a remote caller but not the local console, the keyboard file serves
  // both, and with kNone nothing is sent to anyone.
  struct Case {
    SysSettings::Deliver deliver;
    bool local;
    const std::string& told;
  } cases[] = {
      {SysSettings::Deliver::kKbd, false, sent},
      {SysSettings::Deliver::kKbd, true, sent},  // the host reads PCBSTUFF.KBD after a local session too
      {SysSettings::Deliver::kZmodem, false, sent},
      {SysSettings::Deliver::kZmodem, true, kept},
      {SysSettings::Deliver::kNone, false, kept},
  };
  for (const Case& c : cases) {
    FlagSession t;
    t.s.host.deliver = c.deliver;
    t.s.caller.localConsole = c.local;
    t.s.targetFile = "C:\\FILES\\BA.ZIP";
    FlagWholeFile(t.s, "FLAG");
    // A local session shows its message on the screen, a remote one on the line, so both are
    // searched as one string. The message fits in one row, so the order of the rows doesn't
    // matter.
    const std::string shown = t.Sent() + t.sp.screen->RowText(23) + t.sp.screen->RowText(22);
    EXPECT_NE(shown.find(c.told), std::string::npos) << static_cast<int>(c.deliver) << c.local;
  }
}

TEST(FlagWholeFile, NotInUtilityMode) {
  FlagSession t;
  t.s.utilityMode = true;
  t.s.targetFile = "C:\\FILES\\X.ZIP";
  t.s.caller.localConsole = true;
  FlagWholeFile(t.s, "FLA");
  EXPECT_EQ(t.s.flag.flagLine, "");
  bool shown = false;
  // The refusal may stand on any of these rows; one match is enough. It repeats the command as the
  // caller typed it, here FLA.
  for (int row = 1; row <= 23; ++row)
    shown |= t.sp.screen->RowText(row).find("(FLA) is not available at this time.") !=
             std::string::npos;
  EXPECT_TRUE(shown);
}

// A file fits only if at least one byte of the allowance is left after it. 1024000 - 1000000 -
// 24000 leaves 0 and is refused, while 23999 leaves 1 and is accepted. Bytes flagged earlier count
// too: 1024000 - 1000000 - 10000 - 14000 is 0 again.
TEST(DownloadAllowance, Cases) {
  struct Case {
    const char* what;
    int32_t allowance, today, flagged, size;
    bool noByte, utility, usersError, bothFree;
    bool fits;
    // Zero in an accepted row means that the count must not move: where no limit applies, the size
    // isn't added to the flagged bytes.
    int32_t flaggedAfter;
  } cases[] = {
      {"refused at remaining 0", 1024000, 1000000, 0, 24000, false, false, false, false, false, 0},
      {"accepted at remaining 1", 1024000, 1000000, 0, 23999, false, false, false, false, true, 23999},
      {"flagged bytes count", 1024000, 1000000, 10000, 14000, false, false, false, false, false, 10000},
      {"32767 K is no limit", 32767 * 1024, 0, 0, 2000000000, false, false, false, false, true, 0},
      {"/NOBYTE", 1024, 0, 0, 5000, true, false, false, false, true, 0},
      {"utility mode", 1024, 0, 0, 5000, false, true, false, false, true, 0},
      {"users file unreadable", 1024, 0, 0, 5000, false, false, true, false, true, 0},
      {"both free", 1024, 0, 0, 5000, false, false, false, true, true, 0},
  };
  for (const Case& c : cases) {
    FlagSession t;
    t.s.cfg.flagArchiveName = "NEWFILES.ZIP";
    t.s.caller.dlAllowance = c.allowance;
    t.s.caller.dlToday = c.today;
    t.s.flag.flaggedBytes = c.flagged;
    t.s.noByteLimit = c.noByte;
    t.s.utilityMode = c.utility;
    t.s.caller.usersFileError = c.usersError;
    t.s.flag.viewedFileFree = t.s.flag.flagArchiveFree = c.bothFree;
    EXPECT_EQ(CheckDownloadAllowance(t.s, "BIG.DAT", c.size), c.fits) << c.what;
    // A refusal must leave the count as it was before the call, so refused rows are compared with
    // their starting value.
    EXPECT_EQ(t.s.flag.flaggedBytes, c.fits && c.flaggedAfter ? c.flaggedAfter : c.flagged)
        << c.what;
  }
  FlagSession t;
  t.s.cfg.flagArchiveName = "NEWFILES.ZIP";
  t.s.caller.dlAllowance = 1024000;
  t.s.caller.dlToday = 1000000;
  // The 24000 in the message is what was left before this file, 1024000 - 1000000. The text is
  // matched in two pieces, which leaves open what separates them.
  EXPECT_FALSE(CheckDownloadAllowance(t.s, "BIG.DAT", 24000));
  EXPECT_NE(t.Sent().find("Flagging BIG.DAT would cause NEWFILES.ZIP to exceed your remaining daily"),
            std::string::npos);
  EXPECT_NE(t.Sent().find("download byte allowance of 24000 bytes. BIG.DAT was not flagged."),
            std::string::npos);
}

TEST(FlagDat, EmptyLineEndsTheListAndLongLinesEndItAfterUse) {
  // Specifications come back in upper case, and *.DOC behind the empty line is never taken.
  EXPECT_EQ(ParseFlagSpecifications("*.txt\r\n\r\n*.DOC\r\n"), std::vector<std::string>{"*.TXT"});
  // These 27 characters are cut to 20 and kept as the last specification, so B.* after them is
  // dropped.
  std::string longLine = "READ*.*" + std::string(20, 'X');
  std::vector<std::string> specs = ParseFlagSpecifications("A.*\r\n" + longLine + "\r\nB.*\r\n");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[1], longLine.substr(0, 20));
}

TEST(FlagDat, MayFlagMember) {
  FlagSession t;
  EXPECT_TRUE(MayFlagMember(t.s, "ANY.EXE"));  // no FLAG.DAT
  t.Write("PROG/FLAG.DAT", "*.TXT\r\nREAD*.*\r\n\r\n*.DOC\r\n");
  EXPECT_TRUE(MayFlagMember(t.s, "NOTES.TXT"));
  // A name without an extension still matches READ*.*.
  EXPECT_TRUE(MayFlagMember(t.s, "README"));
  // *.DOC stands behind the empty line, so it allows nothing. The refusal then lists the
  // specifications in force, each in a column of 13.
  EXPECT_FALSE(MayFlagMember(t.s, "X.DOC"));
  const std::string& sent = t.Sent();
  EXPECT_NE(sent.find("You may (F)lag files which meet these specifications:"), std::string::npos);
  EXPECT_NE(sent.find("*.TXT        READ*.*      \r\n"), std::string::npos);
}

TEST(FlagDat, ListThatCannotBeReadAllowsNothing) {
  FlagSession t;
  // A directory under this name is there but can't be read as a file. Unlike a missing FLAG.DAT,
  // which allows every member, this must refuse.
  std::filesystem::create_directories(t.Path("PROG/FLAG.DAT"));
  EXPECT_FALSE(MayFlagMember(t.s, "NOTES.TXT"));
  EXPECT_NE(t.Sent().find("You may (F)lag files which meet these specifications:"), std::string::npos);
}

TEST(FlagDat, SixSpecificationsALine) {
  FlagSession t;
  t.Write("PROG/FLAG.DAT", "A1.*\r\nA2.*\r\nA3.*\r\nA4.*\r\nA5.*\r\nA6.*\r\nA7LONGNAME.TXT\r\n");
  EXPECT_FALSE(MayFlagMember(t.s, "X.DOC"));
  // Six columns of 13 make a row of 78 characters. The seventh specification starts a new row, cut
  // to 12 characters and a blank.
  std::string row1 = "A1.*         A2.*         A3.*         A4.*         A5.*         A6.*         ";
  EXPECT_NE(t.Sent().find(row1 + "\r\n"), std::string::npos);
  EXPECT_NE(t.Sent().find("A7LONGNAME.T \r\n"), std::string::npos);
}

// PCBSTUFF.KBD as the host finds it after the session.
struct StuffCase {
  const char* what;
  std::vector<std::string> flagged;
  bool memberAdded;
  int onFlagLine;
  bool timeRanOut;
  const char* expected;  // nullptr: no file
};

TEST(FlagLineAtExit, PcbstuffByteForByte) {
  const StuffCase cases[] = {
      {"nothing flagged", {}, false, 1, false, nullptr},
      {"two files", {"TEST.ZIP", "OTHER.LZH"}, false, 1, false, "FLAG TEST.ZIP OTHER.LZH \r"},
      {"two files and the archive", {"TEST.ZIP", "OTHER.LZH"}, true, 1, false,
       "FLAG TEST.ZIP OTHER.LZH NEWFILES.ZIP\r"},
      {"only the archive", {}, true, 1, false, "FLAG NEWFILES.ZIP\r"},
      {"archive not on the line (18 = 0)", {"TEST.ZIP"}, true, 0, false, "FLAG TEST.ZIP \r"},
      {"archive, line 18 = 0, nothing else", {}, true, 0, false, nullptr},
      {"time ran out", {"TEST.ZIP", "OTHER.LZH"}, true, 1, true, "FLAG TEST.ZIP OTHER.LZH \r"},
  };
  for (const StuffCase& c : cases) {
    FlagSession t;
    t.s.cfg.flagArchiveName = "NEWFILES.ZIP";
    t.s.cfg.flagArchiveOnFlagLine = c.onFlagLine;
    for (const std::string& name : c.flagged) {
      t.s.targetFile = "C:\\FILES\\" + name;
      FlagWholeFile(t.s, "FLAG");
    }
    // Set by hand, so no archive has to be packed to test the line.
    t.s.flag.addedToFlagArchive = c.memberAdded;
    bool ended = t.Ends([&] {
      if (c.timeRanOut) {
        // With the end of the session already past, sending a blank line is enough to end it,
        // without a direct call of EndSession.
        t.s.clk.running = true;
        t.s.clk.sessionStart = 0;
        t.s.clk.sessionEnd = 1;  // long past
        SendBlankLine(t.s);
      } else {
        EndSession(t.s);
      }
    });
    EXPECT_TRUE(ended) << c.what;
    if (!c.expected) {
      EXPECT_FALSE(t.Exists("NODE/PCBSTUFF.KBD")) << c.what;
    } else {
      EXPECT_EQ(t.Read("NODE/PCBSTUFF.KBD"), c.expected) << c.what;
    }
  }
}

// The caller must download first when the archive isn't kept between views (keep 0) or is full (5
// members of 5). With 2 of 5 another view may add to it.
TEST(FinishView, TellsTheCallerAboutTheFlagArchive) {
  struct Case {
    int keep, limit, count;
    const char* text;
  } cases[] = {
      {0, 5, 1, "You must download (NEWFILES.ZIP) before viewing another file."},
      {1, 5, 5, "You must download (NEWFILES.ZIP) before viewing another file."},
      {1, 5, 2, "You may download (NEWFILES.ZIP) or add to it with another (V)iew"},
  };
  for (const Case& c : cases) {
    FlagSession t;
    t.s.cfg.flagArchiveName = "NEWFILES.ZIP";
    t.s.cfg.keepFlagArchive = c.keep;
    t.s.cfg.flagArchiveLimit = c.limit;
    t.s.flag.memberCount = c.count;
    t.s.flag.addedToFlagArchive = true;
    EXPECT_TRUE(t.Ends([&] { FinishView(t.s); }));
    EXPECT_NE(t.Sent().find(c.text), std::string::npos) << c.text;
  }
}

TEST(FinishView, LocalPlainFileWaitsForEnter) {
  FlagSession t;
  t.s.caller.localConsole = true;
  t.s.level().cat.isPlainFile = true;
  t.Type("");
  EXPECT_TRUE(t.Ends([&] { FinishView(t.s); }));
  EXPECT_TRUE(t.answers.empty());  // the Enter was asked for and taken
}

}  // namespace
}  // namespace kx
