// Whole door sessions in process: the caller names files, flags one whole file and members of
// another, and the host finds the flag line; and the refusals a caller meets on the way in.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "tests/support/support.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/request.h"

namespace kx {
namespace {

using test::SessionFixture;

// Runs the viewer from its command line to its end on a board laid out on disk, then judges it by
// what it leaves: the text sent, the caller log, the host's key file, the flag archive and its
// INF. A test starts from DoorBoard, changes settings before WriteBoard, queues the typed answers
// and then calls Run. Answers are used up in the order queued, so a line has to fit the prompt
// reached next. Shell makes and lists the archives with zip and unzip, so both tools must be
// installed.
std::string Shell(const std::string& command) { return test::CommandOutput(command); }

// A fast index naming SAMPLE.ZIP in C:\IDXDIR\.
std::string SampleIndex() {
  // The header is 128 bytes: a 16-bit record count, then 26 16-bit start records, one for each
  // letter. Filling it with zeros leaves the high bytes right, since the numbers here stay below
  // 256.
  std::string index(128, '\0');
  index[0] = 2;
  // A starts at record 0, B to S at record 1 (SAMPLE), and T to Z at 2, which equals the count and
  // so lies past the last record.
  for (int k = 0; k < 26; ++k) index[2 + 2 * k] = static_cast<char>(k == 0 ? 0 : 'A' + k <= 'S' ? 1 : 2);
  // A record is 13 bytes: the 11-character key and a 16-bit directory number, here 0. The zeros
  // are appended as characters because a string built from a literal would end at the first of
  // them.
  index += std::string("ALPHA   ZIP") + '\0' + '\0';
  index += std::string("SAMPLE  ZIP") + '\0' + '\0';
  std::string dir = "C:\\IDXDIR\\";
  // Directory records have a fixed width of 64, so the short path is filled up with blanks.
  dir.resize(64, ' ');
  return index + dir;
}

// A door installation: two download directories with a fast index between them, a security
// list with a level line, a FREE line and a password line, and archives made by the real zip.
struct DoorBoard : SessionFixture {
  DoorBoard() {
    config.Set(4, "C:\\WORK\\")
        .Set(6, "1")
        .Set(11, "1")
        .Set(12, "5")
        .Set(14, "C:\\FLAGS\\FLAG@NODE@.ZIP")
        .Set(15, "0")
        .Set(18, "1")
        .Set(19, "1")
        .Set(17, "View command?");
    host.Set(96, ".ZIP");
    confPaths[0] = "C:\\PCB\\DLPATH.LST";
    // IDXDIR is not listed itself: SAMPLE.ZIP can be reached through the index line alone.
    test::WriteFile(Path("PCB/DLPATH.LST"),
                    "C:\\FILES1\\\r\n%C:\\PCB\\FILES.IDX\r\nC:\\FILES2\\\r\n");
    test::WriteFile(Path("PCB/FILES.IDX"), SampleIndex());
    test::WriteFile(Path("FSEC.LST"),
                    "C:\\FILES2\\,LEVEL.ZIP,30,\r\n"
                    ",FREE*.ZIP,0,FREE\r\n"
                    ",SECRET.ZIP,0,OPENUP\r\n");
    test::WriteFile(Path("src/README.TXT"), "Read me first.\r\n");
    test::WriteFile(Path("src/NOTES.TXT"), "Some notes.\r\n");
    test::WriteFile(Path("src/C.TXT"), "C.\r\n");
    // The directories have to exist before the archives are made, as neither zip nor copy_file
    // creates them.
    std::filesystem::create_directories(Path("IDXDIR"));
    std::filesystem::create_directories(Path("FILES1"));
    std::filesystem::create_directories(Path("FILES2"));
    std::filesystem::create_directories(Path("FLAGS"));
    std::filesystem::create_directories(Path("WORK"));
    const std::string src = Path("src");
    // Changing into src first stores the members under bare names, without a path, which the
    // listings further down rely on.
    Shell("cd '" + src + "' && zip -q '" + Path("IDXDIR/SAMPLE.ZIP") + "' README.TXT NOTES.TXT C.TXT");
    Shell("cd '" + src + "' && zip -q '" + Path("FILES1/TEST.ZIP") + "' README.TXT NOTES.TXT");
    for (const char* name : {"FILES2/LEVEL.ZIP", "FILES2/SECRET.ZIP"})
      std::filesystem::copy_file(Path("FILES1/TEST.ZIP"), Path(name));
  }
  std::string Log() const { return test::ReadFile(dir.File("CALLER1")); }
};

TEST(DoorSession, FlagsAFileAndMembersOfAnother) {
  DoorBoard f;
  f.WriteBoard();
  // PCBDOOR names the first file, so no name is asked for: "test" becomes TEST.ZIP.
  f.sp.platform.env["PCBDOOR"] = "test";
  f.CallerTypes("FLAG\r");
  f.CallerTypes("S SAMPLE\r");
  // F without a name asks for one, and the next queued line answers it; the second F brings its
  // name along.
  f.CallerTypes("F\r");
  f.CallerTypes("README.TXT\r");
  f.CallerTypes("F NOTES.TXT\r");
  f.CallerTypes("Q\r");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\NODE /DOOR"));
  const std::string& sent = f.sent();
  EXPECT_NE(sent.find("TEST.ZIP will be flagged for download when file view is completed."),
            std::string::npos);
  EXPECT_NE(sent.find("Adding README.TXT to FLAG1.ZIP.  Please wait ..."), std::string::npos);
  EXPECT_NE(sent.find("Adding NOTES.TXT to FLAG1.ZIP.  Please wait ..."), std::string::npos);
  EXPECT_NE(sent.find("You must download (FLAG1.ZIP) before viewing another file."),
            std::string::npos);
  // The file flagged whole comes first, then the flag archive, named once although two members
  // went into it.
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBSTUFF.KBD")), "FLAG TEST.ZIP FLAG1.ZIP\r");
  // The -Z1 listing gives bare names in archive order, so this also fixes the INF as the first
  // member.
  EXPECT_EQ(Shell("unzip -Z1 '" + f.Path("FLAGS/FLAG1.ZIP") + "'"),
            "FLAG1.INF\nREADME.TXT\nNOTES.TXT\n");
  // The caller's name heads the INF. Member names are filled up to 15 columns: README.TXT takes 5
  // blanks, NOTES.TXT takes 6.
  EXPECT_EQ(test::ReadFile(f.Path("WORK/FLAG1.INF")),
            "JOHN DOE\r\n"
            "README.TXT     Extracted from SAMPLE.ZIP\r\n"
            "NOTES.TXT      Extracted from SAMPLE.ZIP\r\n");
  EXPECT_NE(f.Log().find("README.TXT in SAMPLE.ZIP flagged for download"), std::string::npos);
}

// The flag archive viewed with S and flagged whole is on the flag line once.
TEST(DoorSession, FlagArchiveFlaggedWholeIsNamedOnce) {
  DoorBoard f;
  // FLAGS joins the searched directories, otherwise S FLAG1 could not find the archive.
  test::WriteFile(f.Path("PCB/DLPATH.LST"), "C:\\FILES1\\\r\nC:\\FLAGS\\\r\n");
  f.WriteBoard();
  f.sp.platform.env["PCBDOOR"] = "test";
  // This has to come first: adding a member is what creates FLAG1.ZIP.
  f.CallerTypes("F README.TXT\r");
  f.CallerTypes("S FLAG1\r");
  f.CallerTypes("FLAG\r");
  f.CallerTypes("Q\r");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\NODE /DOOR"));
  EXPECT_NE(f.sent().find("FLAG1.ZIP will be flagged for download"), std::string::npos) << f.sent();
  // The blank before the return follows a file flagged whole. A flag archive that gets its members
  // only, as in KeptArchiveIsOfferedInTheNextRun, stands there without it.
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBSTUFF.KBD")), "FLAG FLAG1.ZIP \r");
}

TEST(DoorSession, RefusalsOnTheWayInAreLogged) {
  DoorBoard f;
  // LEVEL.ZIP asks for 30, so 20 is too low.
  f.users[1].security = 20;
  f.WriteBoard();
  // PCBDOOR is not set, so the name is asked for straight away, and again after each refusal.
  f.CallerTypes("CON.TXT\r");
  f.CallerTypes("SUB/X.ZIP\r");
  f.CallerTypes("SECRET\r");
  // This line answers the password prompt that SECRET.ZIP brings up; it is not a file name.
  f.CallerTypes("wrong\r");
  f.CallerTypes("LEVEL\r");
  // An empty answer means no file and ends the session.
  f.CallerTypes("\r");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\NODE /DOOR"));
  const std::string log = f.Log();
  for (const char* line : {"(CON.TXT) is an invalid filename!", "(SUB/X.ZIP) is an invalid filename!",
                           "Incorrect View Password for File (SECRET.ZIP)",
                           "Insufficient security for Viewing (LEVEL.ZIP)"}) {
    EXPECT_NE(f.sent().find(line), std::string::npos) << line;
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // The password must not leak in capitals either, since answers are turned to capitals before
  // they are compared.
  EXPECT_EQ(log.find("WRONG"), std::string::npos);
  EXPECT_EQ(f.sent().find("WRONG"), std::string::npos);
  EXPECT_EQ(f.sent().find("wrong"), std::string::npos);
  EXPECT_FALSE(test::FileExists(f.NodePath("PCBSTUFF.KBD")));
}

TEST(DoorSession, KeptArchiveIsOfferedInTheNextRun) {
  DoorBoard f;
  // DoorBoard sets 0 here. With 1 the archive of the first run is still there for the second,
  // which adds to it.
  f.config.Set(15, "1");
  f.WriteBoard();
  f.sp.platform.env["PCBDOOR"] = "SAMPLE";
  f.CallerTypes("F README.TXT\r");
  f.CallerTypes("Q\r");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\NODE /DOOR"));
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBSTUFF.KBD")), "FLAG FLAG1.ZIP\r");
  // Removed so that the last check speaks of the second run alone.
  std::filesystem::remove(f.NodePath("PCBSTUFF.KBD"));
  // Taken between the runs: the message gives the size before NOTES.TXT is added.
  const auto size = std::filesystem::file_size(f.Path("FLAGS/FLAG1.ZIP"));

  f.sp.platform.env["PCBDOOR"] = "TEST";
  f.line().carrierLost = false;  // the caller of the first run hung up; this one calls anew
  // Without this, text from the first run could satisfy the checks below.
  f.line().sent.clear();
  // The question about downloading comes when the first member is flagged, so its answer is queued
  // behind this command.
  f.CallerTypes("F NOTES.TXT\r");
  f.CallerTypes("N\r");  // not downloaded yet
  f.CallerTypes("Q\r");
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\NODE /DOOR"));
  const std::string& sent = f.sent();
  EXPECT_NE(sent.find("FLAG1.ZIP (" + std::to_string(size) + " bytes) contains:"), std::string::npos);
  EXPECT_NE(sent.find("README.TXT     Extracted from SAMPLE.ZIP"), std::string::npos);
  EXPECT_NE(sent.find("Have you downloaded this FLAG1.ZIP yet? "), std::string::npos);
  // The line from the first run is kept and the new one goes below it, each with its own source
  // archive.
  EXPECT_EQ(test::ReadFile(f.Path("WORK/FLAG1.INF")),
            "JOHN DOE\r\n"
            "README.TXT     Extracted from SAMPLE.ZIP\r\n"
            "NOTES.TXT      Extracted from TEST.ZIP\r\n");
  EXPECT_EQ(Shell("unzip -Z1 '" + f.Path("FLAGS/FLAG1.ZIP") + "'"),
            "FLAG1.INF\nREADME.TXT\nNOTES.TXT\n");
  // Not downloaded: the archive is not put on the flag line again.
  EXPECT_FALSE(test::FileExists(f.NodePath("PCBSTUFF.KBD")));
}

TEST(UtilitySession, SysopDeletesAMemberAndTheRelistingLacksIt) {
  DoorBoard f;
  f.WriteBoard();
  f.SysopPresses({'D', 13});
  f.SysopPresses({'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 13});
  f.SysopPresses({13});  // confirmation, default Y
  f.SysopPresses({'Q', 13});
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF /L C:\\FILES1\\TEST.ZIP"));
  EXPECT_EQ(Shell("unzip -Z1 '" + f.Path("FILES1/TEST.ZIP") + "'"), "NOTES.TXT\n");
  const CatalogueState& cat = f.session().level().cat;
  ASSERT_EQ(cat.memberIndex, 1);
  EXPECT_EQ(cat.members[1].name, "NOTES.TXT");
}

// The archive named on the command line is the one worked on, also beside a twin whose name
// differs from it only in case.
TEST(UtilitySession, KeepsToTheFileTypedBesideACaseTwin) {
  DoorBoard f;
  f.WriteBoard();
  // This needs a file system that tells case apart; elsewhere the copy would meet its own source
  // and throw.
  std::filesystem::copy_file(f.Path("FILES1/TEST.ZIP"), f.Path("FILES1/test.zip"));
  // The bytes are taken before the run, to show afterwards that the twin was not touched.
  const std::string twin = test::ReadFile(f.Path("FILES1/TEST.ZIP"));
  f.SysopPresses({'D', 13});
  f.SysopPresses({'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 13});
  f.SysopPresses({13});
  f.SysopPresses({'Q', 13});
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF /L C:\\FILES1\\test.zip"));
  EXPECT_EQ(Shell("unzip -Z1 '" + f.Path("FILES1/test.zip") + "'"), "NOTES.TXT\n");
  EXPECT_EQ(test::ReadFile(f.Path("FILES1/TEST.ZIP")), twin);
}

TEST(ViewerSession, MultiFileViewingWritesTheResultFile) {
  DoorBoard f;
  f.WriteBoard();
  f.CallerTypes("S;OTHER\r");
  f.CallerTypes("S NOPE\r");
  f.CallerTypes("\r");  // no other name: back to the prompt
  f.CallerTypes("Q\r");
  // Writing the file after queuing the answers is fine, because nothing is read until Run.
  test::WriteFile(f.Path("FILES2/OTHER.ZIP"), test::ReadFile(f.Path("FILES1/TEST.ZIP")));
  EXPECT_TRUE(f.Run("C:\\TALIX.CNF C:\\FILES1\\TEST.ZIP"));
  EXPECT_NE(f.sent().find("(NOPE.ZIP) not found!"), std::string::npos);
  // Only OTHER.ZIP is named: neither the file from the command line nor the one not found gets a
  // line. The text begins with a line end and has none after it.
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBVIEW.RES")), "\r\n@X0AView executed on file (OTHER.ZIP)");
}

}  // namespace
}  // namespace kx
