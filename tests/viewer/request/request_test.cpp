// Requested file names, the download-path list with its fast index files, the file-security list
// and the view password.
#include "viewer/catalogue/level.h"
#include "viewer/commands/request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/viewer/request/session_fixture.h"

namespace kx {
namespace {

using testing::FlagSession;

// ---------------------------------------------------------------------------------------------
// Name rules

TEST(ViewNameRules, Table) {
  // A device name is refused with or without an extension, but only when it is the whole base:
  // CON.TXT and CONS.ZIP fail, CONSOLE.ZIP and KYBD1.TXT pass. The base may have 1 to 8
  // characters, so ABCDEFGH.ZIP passes and ABCDEFGHI.ZIP does not. An extension of four letters is
  // accepted, a second dot is not. Wildcards, blanks, colons and both kinds of slash are refused,
  // which keeps a request from naming a path.
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"SAMPLE.ZIP", true},   {"CONSOLE.ZIP", true},  {"A.ABCD", true},
      {"KYBD1.TXT", true},    {"ABCDEFGH.ZIP", true}, {"NOEXT", true},
      {"CON", false},         {"CON.TXT", false},     {"LPT1.ZIP", false},
      {"CLOCK$", false},      {"CLOCK$.X", false},    {"CONS.ZIP", false},
      {"KYBD", false},        {"NUL.ARJ", false},     {"COM4", false},
      {"SCRN.TXT", false},    {"PRN.", false},        {"A.B.C", false},
      {".ZIP", false},        {"..", false},          {"ABCDEFGHI.ZIP", false},
      {"ABCDEFGHI", false},   {"A?.ZIP", false},      {"*.ZIP", false},
      {"A B.ZIP", false},     {"C:X.ZIP", false},     {"SUB\\X.ZIP", false},
      {"SUB/X.ZIP", false},   {"../X.ZIP", false},    {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidViewName(c.name), c.valid) << c.name;
}

TEST(ViewNameDialog, InvalidNamesAreRefusedLoggedAndAskedAgain) {
  FlagSession t;
  t.s.host.defaultExtension = ".ZIP";
  // These three answers are used up one by one: the name passed in is refused first, then two of
  // the typed ones, and the third is taken.
  t.Type("sub/x.zip");
  // The extension goes on before the check, so the refusal names ABCDEFGHI.ZIP; the fault is the
  // base of nine letters.
  t.Type("abcdefghi");
  t.Type("news");
  // A name handed in is tried before anything is asked. Typed names come back in capitals.
  EXPECT_EQ(AskViewName(t.s, "CON.TXT"), "NEWS.ZIP");
  const std::string& sent = t.Sent();
  EXPECT_NE(sent.find("(CON.TXT) is an invalid filename!"), std::string::npos);
  EXPECT_NE(sent.find("(SUB/X.ZIP) is an invalid filename!"), std::string::npos);
  EXPECT_NE(sent.find("(ABCDEFGHI.ZIP) is an invalid filename!"), std::string::npos);
  EXPECT_NE(sent.find("Filename to View (Enter)=none? "), std::string::npos);
  const std::string log = t.Log();
  // The log line is indented by six blanks, unlike the text the caller sees.
  EXPECT_NE(log.find("      (CON.TXT) is an invalid filename!"), std::string::npos);
  EXPECT_NE(log.find("(SUB/X.ZIP) is an invalid filename!"), std::string::npos);
  EXPECT_NE(log.find("(ABCDEFGHI.ZIP) is an invalid filename!"), std::string::npos);
}

TEST(ViewNameDialog, DefaultExtensionWithOrWithoutItsDotGoesOnOnce) {
  // Both spellings must give NEWS.ZIP, neither NEWS..ZIP nor NEWSZIP. A name that has an extension
  // keeps its own.
  for (const char* ext : {".ZIP", "ZIP"}) {
    FlagSession t;
    t.s.host.defaultExtension = ext;
    EXPECT_EQ(AskViewName(t.s, "NEWS"), "NEWS.ZIP") << ext;
    EXPECT_EQ(AskViewName(t.s, "NEWS.ARJ"), "NEWS.ARJ") << ext;
  }
}

TEST(ViewNameDialog, EmptyAnswerIsNoFile) {
  FlagSession t;
  t.Type("");
  // Without a name the prompt comes at once, and the empty answer is returned as an empty name
  // instead of being asked again.
  EXPECT_EQ(AskViewName(t.s), "");
}

// ---------------------------------------------------------------------------------------------
// Fast index files

// An index with the names in order, each with its directory record number.
std::string BuildIndex(const std::vector<std::pair<std::string, int>>& names,
                       const std::vector<std::string>& directories,
                       std::map<char, int> letterStarts = {}) {
  // The layout is a 128-byte header, then 13-byte name records, then 64-byte directory records.
  // The header holds the count at 0 and the 26 letter starts from 2 to 53.
  std::string out(128, '\0');
  // Numbers are stored low byte first: 400 is 0x190, so the bytes are 0x90 and 0x01.
  auto put16 = [&out](size_t at, int v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  put16(0, static_cast<int>(names.size()));
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // A letter starts at the first record whose name begins with it or a later one, and at the
    // count when there is none. For 1UP, SAMPLE and ZAP, A to S start at 1 and T to Z at 2.
    int first = static_cast<int>(names.size());
    for (size_t r = 0; r < names.size(); ++r)
      if (names[r].first[0] >= letter) {
        first = static_cast<int>(r);
        break;
      }
    // A test can put a start of its own here. The count is asked first because operator[] would
    // add a missing letter with start 0.
    if (letterStarts.count(letter)) first = letterStarts[letter];
    put16(2 + 2 * (letter - 'A'), first);
  }
  for (const auto& [name, dir] : names) {
    // The key comes from the code under test, so its layout is checked separately in
    // KeyIsEightPlusThree.
    std::string key = FastIndexKey(name);
    out += key;
    out += static_cast<char>(dir & 0xFF);
    out += static_cast<char>((dir >> 8) & 0xFF);
  }
  for (size_t i = 0; i < directories.size(); ++i) {
    std::string d = directories[i];
    // Even records are filled with blanks and odd ones with zeros, so a lookup has to strip both
    // kinds of padding.
    d.resize(64, i % 2 ? '\0' : ' ');
    out += d;
  }
  return out;
}

TEST(FastIndex, KeyIsEightPlusThree) {
  // The key is always 11 characters without the dot; a missing extension becomes three blanks.
  EXPECT_EQ(FastIndexKey("FILE.ZIP"), "FILE    ZIP");
  EXPECT_EQ(FastIndexKey("README"), "README     ");
  EXPECT_EQ(FastIndexKey("A.B"), "A       B  ");
}

TEST(FastIndex, Lookups) {
  // 400 names: blocks of 150, 150 and a short last one of 100.
  std::vector<std::pair<std::string, int>> names;
  // This is record 0, so the number in each later name is also its record number.
  names.push_back({"1STFILE.ZIP", 1});
  for (int i = 1; i < 400; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "M%06d.ZIP", i);
    // Odd numbers lie in DIR1 and even ones in DIR0, so a hit on a neighbouring record shows up as
    // the wrong directory.
    names.push_back({buf, i % 2});
  }
  std::string index = BuildIndex(names, {"C:\\DIR0\\", "C:\\DIR1\\"});
  // The "-" stands in for no result, so a miss fails the comparison without reading an empty
  // optional.
  EXPECT_EQ(LookUpFastIndex(index, "1STFILE.ZIP").value_or("-"), "C:\\DIR1\\");
  EXPECT_EQ(LookUpFastIndex(index, "M000149.ZIP").value_or("-"), "C:\\DIR1\\");  // end of block 1
  EXPECT_EQ(LookUpFastIndex(index, "M000150.ZIP").value_or("-"), "C:\\DIR0\\");  // start of 2
  EXPECT_EQ(LookUpFastIndex(index, "M000399.ZIP").value_or("-"), "C:\\DIR1\\");  // short block
  EXPECT_EQ(LookUpFastIndex(index, "m000350.zip").value_or("-"), "C:\\DIR0\\");
  // One past the last name: the search runs through the M records and must stop at the end of
  // them.
  EXPECT_FALSE(LookUpFastIndex(index, "M000400.ZIP"));
  // No name begins with Z or later, so its start is 400, the count, and there is no record to
  // read.
  EXPECT_FALSE(LookUpFastIndex(index, "ZZZ.ZIP"));
  // An index too short for its header gives no result.
  EXPECT_FALSE(LookUpFastIndex("", "A.ZIP"));
}

TEST(FastIndex, LetterStartIsWhereTheSearchBegins) {
  // The same name twice: before the record given for M (not searched) and after it.
  std::vector<std::pair<std::string, int>> names = {
      {"MANUAL.TXT", 0}, {"ALPHA.ZIP", 0}, {"MANUAL.TXT", 1}, {"ZED.ZIP", 0}};
  // Computed from the names, M would start at record 0 and give C:\WRONG\. Starting at 2 skips
  // that record and finds the second MANUAL.TXT.
  std::string index = BuildIndex(names, {"C:\\WRONG\\", "C:\\RIGHT\\"}, {{'M', 2}});
  EXPECT_EQ(LookUpFastIndex(index, "MANUAL.TXT").value_or("-"), "C:\\RIGHT\\");
  // A name starting with a digit is searched from the first record.
  names[0] = {"9LIVES.ZIP", 1};
  index = BuildIndex(names, {"C:\\WRONG\\", "C:\\RIGHT\\"}, {{'M', 2}});
  // The header has no entry for digits. Record 0 lies before the start of M, yet it is found.
  EXPECT_EQ(LookUpFastIndex(index, "9LIVES.ZIP").value_or("-"), "C:\\RIGHT\\");
}

TEST(FastIndex, BrokenIndexesGiveNoDirectory) {
  // There is one directory record, number 0.
  std::string index = BuildIndex({{"A.ZIP", 5}}, {"C:\\ONLY\\"});
  EXPECT_FALSE(LookUpFastIndex(index, "A.ZIP"));  // directory record 5 is past the end
  index = BuildIndex({{"A.ZIP", 0}}, {std::string(64, ' ')});
  EXPECT_FALSE(LookUpFastIndex(index, "A.ZIP"));  // an empty directory is no directory
  // Without directory records the name record ends the file, so dropping one byte leaves 12 of its
  // 13.
  index = BuildIndex({{"A.ZIP", 0}}, {});
  index.resize(index.size() - 1);  // the record's number cut off
  EXPECT_FALSE(LookUpFastIndex(index, "A.ZIP"));
}

TEST(DownloadPathList, OneEntryALineWhateverItsLength) {
  // The text mixes line ends: CR LF, a bare LF for the empty line, and none after the last entry.
  std::string text = "C:\\FILES1\\\r\n%C:\\PCB\\FILES.IDX\r\n" + std::string(165, 'X') + "\r\n\nLAST\\";
  std::vector<std::string> entries = ParseDownloadPathList(text);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], "C:\\FILES1\\");
  EXPECT_EQ(entries[1], "%C:\\PCB\\FILES.IDX");
  EXPECT_EQ(entries[2], std::string(165, 'X'));
  // The empty line keeps its place, so an entry's position still matches its line in the file.
  EXPECT_EQ(entries[3], "");
  EXPECT_EQ(entries[4], "LAST\\");
}

// ---------------------------------------------------------------------------------------------
// The file-security list

TEST(SecurityList, Fields) {
  // Blanks before a field are dropped, those after it are kept.
  SecurityLine l = ParseSecurityLine("C:\\FILES\\, *.ZIP ,20,");
  EXPECT_EQ(l.directory, "C:\\FILES\\");
  EXPECT_EQ(l.pattern, "*.ZIP ");  // trailing blanks belong to the field
  EXPECT_EQ(l.level, 20);
  EXPECT_EQ(l.mark, "");
  l = ParseSecurityLine(",\tREADME,5,FREE");
  EXPECT_EQ(l.directory, "");
  // A pattern without a dot gets ".*", so README covers that name with whatever extension.
  EXPECT_EQ(l.pattern, "README.*");
  EXPECT_EQ(l.mark, "FREE");
  l = ParseSecurityLine("C:\\X\\");
  // With the field missing, the same rule turns an empty pattern into ".*", and the level falls
  // back to 0.
  EXPECT_EQ(l.pattern, ".*");
  EXPECT_EQ(l.level, 0);
}

TEST(SecurityList, FirstApplyingMatchingLineDecides) {
  const std::string list =
      "C:\\FILES\\,*.ZIP,20,\r\n"
      ",*.ZIP,0,\r\n"
      ",SECRET.TXT,0,PASSWD\r\n";
  // The value -1 means that no line applied, which must stay apart from a line with level 0.
  auto level = [&](const std::string& dir, const std::string& name) {
    auto line = FindSecurityLine(list, dir, name);
    return line ? line->level : -1;
  };
  // The second line matches too, but the first one decides.
  EXPECT_EQ(level("C:\\FILES\\", "X.ZIP"), 20);
  EXPECT_EQ(level("C:\\FILES\\", "x.zip"), 20);  // names match without regard to case
  EXPECT_EQ(level("C:\\FILES\\", "X.ARJ"), -1);
  // A directory does not cover those below it, so the general line applies here.
  EXPECT_EQ(level("C:\\FILES\\SUB\\", "X.ZIP"), 0);
  EXPECT_EQ(level("c:\\files\\", "X.ZIP"), 0);  // the directory is compared exactly
  // The two *.ZIP lines are passed over, and the line without a directory holds for one that is
  // named nowhere in the list.
  auto line = FindSecurityLine(list, "C:\\ANY\\", "SECRET.TXT");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->mark, "PASSWD");
}

// ---------------------------------------------------------------------------------------------
// Looking files up in a host fixture

// Two directories, a fast index between them, and a file-security list.
struct HostFixture : FlagSession {
  HostFixture() {
    // The index line ends in a backslash here, which is accepted as well as the form without one.
    // IDXDIR is reached through the index only.
    Write("PCB/DLPATH.LST", "C:\\FILES1\\\r\n%C:\\PCB\\FILES.IDX\\\r\nC:\\FILES2\\\r\n");
    Write("PCB/FILES.IDX", BuildIndex({{"1UP.ZIP", 0}, {"SAMPLE.ZIP", 0}, {"ZAP.ZIP", 1}},
                                      {"C:\\IDXDIR\\", "C:\\FILES2\\"}));
    Write("FILES1/A.ZIP", "a");
    Write("FILES1/LEVEL.ZIP", "l");
    Write("FILES1/FREE.ZIP", "f");
    Write("FILES1/SECRET.ZIP", "s");
    Write("FILES1/LOWER.ZIP", "s");
    Write("IDXDIR/SAMPLE.ZIP", "s");
    Write("IDXDIR/1UP.ZIP", "1");
    Write("FILES2/b.zip", "b");  // stored in lower case
    // LEVEL.ZIP needs 20 while the session's caller has 10. The two password lines differ only in
    // case.
    Write("PCB/FSEC.LST",
          "C:\\FILES1\\,LEVEL.ZIP,20,\r\n"
          ",FREE.ZIP,0,FREE\r\n"
          ",SECRET.ZIP,0,OPENUP\r\n"
          ",LOWER.ZIP,0,openup\r\n");
    // The zero at the end must not be taken as part of the file name.
    s.host.dlPathList = std::string("C:\\PCB\\DLPATH.LST") + '\0';
    s.host.fileSecurityList = "C:\\PCB\\FSEC.LST";
  }
};

TEST(FindViewFile, DirectoriesAndFastIndex) {
  HostFixture t;
  struct Case {
    const char* name;
    const char* target;  // "" = not found
  } cases[] = {
      {"A.ZIP", "C:\\FILES1\\A.ZIP"},
      {"SAMPLE.ZIP", "C:\\IDXDIR\\SAMPLE.ZIP"},
      {"1UP.ZIP", "C:\\IDXDIR\\1UP.ZIP"},
      {"B.ZIP", "C:\\FILES2\\B.ZIP"},  // not in the index: the next line is searched
      {"NOPE.ZIP", ""},
  };
  for (const Case& c : cases) {
    // Cleared each time so that a target left from the case before cannot pass for this one.
    t.s.targetFile.clear();
    EXPECT_EQ(FindViewFile(t.s, c.name), c.target[0] != '\0') << c.name;
    // B.ZIP is reported as it was asked for, although it is stored as b.zip.
    EXPECT_EQ(t.s.targetFile, c.target) << c.name;
  }
  // The search for NOPE.ZIP goes through the whole list, so the directory searched last stays
  // here.
  EXPECT_EQ(t.s.requestDirectory, "C:\\FILES2\\");
  EXPECT_NE(t.Sent().find("Checking View request. Please wait ..."), std::string::npos);
  EXPECT_NE(t.Sent().find("(NOPE.ZIP) not found!"), std::string::npos);
  EXPECT_NE(t.Log().find("(NOPE.ZIP) not found!"), std::string::npos);
}

TEST(FindViewFile, LongLinuxPathsAndUnusableLinesLoggedOnce) {
  HostFixture t;
  // A directory of 100 characters as the board's own Linux path, with and without its "/".
  std::string deep = "LONG";
  while (deep.size() < 90) deep += "/A-RATHER-LONG-DIRECTORY-NAME";
  t.Write(deep + "/DEEP.ZIP", "d");
  t.Write(deep + "/SUB/OTHER.ZIP", "o");
  const std::string full = t.Path(deep);
  ASSERT_GE(full.size(), 100u);
  t.Write("PCB/DLPATH.LST", "C:\\NOT-THERE\\\r\n" + full + "/\r\n" + full + "/SUB\r\n" +
                                "C:\\FILES1\\A.ZIP\\\r\n%C:\\PCB\\NONE.IDX\r\n");
  // The second round repeats the searches, so a message written on every search would show up
  // twice.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(FindViewFile(t.s, "DEEP.ZIP"));
    EXPECT_EQ(t.s.targetFile, full + "/DEEP.ZIP");
    EXPECT_TRUE(FindViewFile(t.s, "OTHER.ZIP"));
    EXPECT_EQ(t.s.targetFile, full + "/SUB/OTHER.ZIP");
    EXPECT_FALSE(FindViewFile(t.s, "NOPE.ZIP"));
  }
  const std::string log = t.Log();
  for (const char* line : {"DLPATH.LST line 1: not a readable directory",
                           "DLPATH.LST line 4: not a readable directory",
                           "DLPATH.LST line 5: the index file cannot be read"}) {
    size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line;  // once, not every search
  }
}

TEST(FindViewFile, MissingIndexEndsTheSearch) {
  HostFixture t;
  std::filesystem::remove(t.Path("PCB/FILES.IDX"));
  // FILES1 comes before the index line, so this file is found before the missing index matters.
  EXPECT_TRUE(FindViewFile(t.s, "A.ZIP"));
  // FILES2 comes after the index line and is not reached, although b.zip is there.
  EXPECT_FALSE(FindViewFile(t.s, "B.ZIP"));
}

TEST(FindViewFile, MissingPathListFindsNothing) {
  HostFixture t;
  // What is cleared is the name of the list; the file itself still exists.
  t.s.host.dlPathList.clear();
  EXPECT_FALSE(FindViewFile(t.s, "A.ZIP"));
}

TEST(FileSecurity, LevelRefusalIsShownAndLogged) {
  HostFixture t;
  EXPECT_FALSE(FindViewFile(t.s, "LEVEL.ZIP"));
  EXPECT_NE(t.Sent().find("Insufficient security for Viewing (LEVEL.ZIP)"), std::string::npos);
  EXPECT_NE(t.Log().find("Insufficient security for Viewing (LEVEL.ZIP)"), std::string::npos);
  // The level is a minimum that includes itself: 20 is enough for 20.
  t.s.caller.security = 20;
  EXPECT_TRUE(FindViewFile(t.s, "LEVEL.ZIP"));
}

TEST(FileSecurity, FreeMarksTheViewedFile) {
  HostFixture t;
  EXPECT_TRUE(FindViewFile(t.s, "FREE.ZIP"));
  EXPECT_TRUE(t.s.flag.viewedFileFree);
  // The mark belongs to the file found last, so a file that no line covers must take it off again.
  EXPECT_TRUE(FindViewFile(t.s, "A.ZIP"));
  EXPECT_FALSE(t.s.flag.viewedFileFree);
}

TEST(FileSecurity, ViewPasswordIsNeverShownOrLogged) {
  HostFixture t;
  // Lower case is accepted because the answer is turned to capitals before it is compared with
  // OPENUP.
  t.Type("openup");
  EXPECT_TRUE(FindViewFile(t.s, "SECRET.ZIP"));
  t.Type("WRONG1");
  EXPECT_FALSE(FindViewFile(t.s, "SECRET.ZIP"));
  const std::string& sent = t.Sent();
  EXPECT_NE(sent.find("(SECRET.ZIP) Enter the password for viewing? "), std::string::npos);
  // The echo is one dot for each character, and both passwords typed here have six.
  EXPECT_NE(sent.find("......"), std::string::npos);
  EXPECT_NE(sent.find("Incorrect View Password for File (SECRET.ZIP)"), std::string::npos);
  EXPECT_NE(t.Log().find("Incorrect View Password for File (SECRET.ZIP)"), std::string::npos);
  for (const char* secret : {"openup", "OPENUP", "WRONG1"}) {
    EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    EXPECT_EQ(t.Log().find(secret), std::string::npos) << secret;
    // The local screen is searched as well, on all 25 rows.
    for (int row = 1; row <= 25; ++row)
      EXPECT_EQ(t.sp.screen->RowText(row).find(secret), std::string::npos) << secret;
  }
  // The typed text is emptied after use, so the password does not stay behind in the session.
  EXPECT_EQ(t.s.in.inputText, "");
}

TEST(FileSecurity, LowerCasePasswordCanNeverBeAnswered) {
  HostFixture t;
  t.Type("openup");
  // The typed answer becomes OPENUP, and the mark openup is compared exactly.
  EXPECT_FALSE(FindViewFile(t.s, "LOWER.ZIP"));
}

TEST(FileSecurity, MissingListAllowsUnreadableListRefuses) {
  HostFixture t;
  std::filesystem::remove(t.Path("PCB/FSEC.LST"));
  // LEVEL.ZIP needs 20 by the list, so with the list gone even a caller with 10 gets it.
  EXPECT_TRUE(FindViewFile(t.s, "LEVEL.ZIP"));
  std::filesystem::create_directories(t.Path("PCB/FSEC.LST"));  // there, but not readable
  // No line restricts A.ZIP; it is refused because the rules cannot be known.
  EXPECT_FALSE(FindViewFile(t.s, "A.ZIP"));
  EXPECT_NE(t.Sent().find("Unable to read file security list C:\\PCB\\FSEC.LST"), std::string::npos);
  EXPECT_NE(t.Log().find("Unable to read file security list C:\\PCB\\FSEC.LST"), std::string::npos);
}

TEST(FileSecurity, DownloadModes) {
  HostFixture t;
  // The archive is given the name of the file that needs level 20, above the caller's 10, so that
  // the archive check fails.
  t.s.cfg.flagArchivePath = "C:\\FILES1\\LEVEL.ZIP";
  t.s.cfg.flagArchiveDirectory = "C:\\FILES1\\";
  t.s.cfg.flagArchiveName = "LEVEL.ZIP";
  t.s.flag.featureOn = true;
  // The viewed file with a view password: a download check does not ask for it.
  t.s.targetFile = "C:\\FILES1\\SECRET.ZIP";
  EXPECT_TRUE(CheckFileSecurity(t.s, SecurityMode::kDownloadSource));
  EXPECT_EQ(t.Sent().find("Enter the password"), std::string::npos);
  t.s.targetFile = "C:\\FILES1\\FREE.ZIP";
  EXPECT_TRUE(CheckFileSecurity(t.s, SecurityMode::kDownloadSource));
  EXPECT_TRUE(t.s.flag.viewedFileFree);
  // In this mode the flag archive is checked, not targetFile: the refusal names LEVEL.ZIP while
  // the target is FREE.ZIP. It also switches flagging off.
  EXPECT_FALSE(CheckFileSecurity(t.s, SecurityMode::kDownloadArchive));
  EXPECT_FALSE(t.s.flag.featureOn);
  EXPECT_NE(t.Log().find("Insufficient security for downloading (LEVEL.ZIP)"), std::string::npos);
}

TEST(NotAvailable, Message) {
  FlagSession t;
  NotAvailable(t.s, "S;X");
  EXPECT_NE(t.Sent().find("(S;X) is not available at this time."), std::string::npos);
  EXPECT_NE(t.Sent().find('\a'), std::string::npos);
}

TEST(DoorRequests, PcbdoorFirstThenAskedUntilFound) {
  HostFixture t;
  // Blanks around the name are dropped and it is turned to capitals. As the file is missing, the
  // typed name is asked for next.
  t.sp.platform.env["PCBDOOR"] = "  nope.zip ";
  t.Type("sample.zip");
  RunDoorRequests(t.s);
  EXPECT_EQ(t.s.targetFile, "C:\\IDXDIR\\SAMPLE.ZIP");
  EXPECT_NE(t.Sent().find("(NOPE.ZIP) not found!"), std::string::npos);
}

TEST(DoorRequests, EmptyAnswerEndsTheSession) {
  HostFixture t;
  t.Type("");
  // The end of the session arrives as a SessionEnd exception, which Ends turns into true.
  EXPECT_TRUE(t.Ends([&] { RunDoorRequests(t.s); }));
}

TEST(SelectAnotherFile, NameBehindTheCommandPassesTheNameRules) {
  HostFixture t;
  t.s.host.defaultExtension = ".ZIP";
  t.Type("");
  t.s.level().cat.isArchive = true;
  EXPECT_FALSE(SelectAnotherFile(t.s, "../A"));
  EXPECT_TRUE(t.s.level().cat.isArchive);  // still viewing the same archive
  EXPECT_NE(t.Sent().find("(../A) is an invalid filename!"), std::string::npos);
  EXPECT_TRUE(SelectAnotherFile(t.s, "A"));
  EXPECT_EQ(t.s.targetFile, "C:\\FILES1\\A.ZIP");
  EXPECT_FALSE(t.s.flag.mustDownloadFirst);
  t.s.flag.addedToFlagArchive = true;
  t.s.flag.featureOn = true;
  EXPECT_TRUE(SelectAnotherFile(t.s, "SAMPLE.ZIP"));
  EXPECT_TRUE(t.s.flag.mustDownloadFirst);
}

}  // namespace
}  // namespace kx
