// The flag archive: set-up across runs, the (F)lag entry checks, adding members with the real
// packers (the list file goes in with them), the kept-archive and replace dialogs, what a failed
// addition leaves, and deleting ZIP members with the real zip.
#include "viewer/catalogue/level.h"
#include "viewer/commands/flagarchive.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "tests/support/support.h"
#include "tests/viewer/request/session_fixture.h"
#include "viewer/commands/flagging.h"

namespace kx {
namespace {

using testing::FlagSession;

// Drives the flag archive code against real directories and, for the most part, real packers, then
// reads the results back with the matching listing tools. FlagArchiveSession prepares the session;
// SetUpFlagArchive must run before members are added, since it switches the feature on and settles
// the list path. A test then writes an extracted copy, calls AddToFlagArchive and compares the
// list file, the archive, the member status and the counters. Answers are queued with Type before
// the call that asks for them. Failures are played by replacing the runner's action, and the last
// part deletes members from a real ZIP file.
std::string Capture(const std::string& command) { return test::CommandOutput(command); }

std::string Upper(std::string t) {
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char first.
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// The member listing of an archive by the tool that reads its kind, upper-cased.
std::string ListArchive(const std::string& extension, const std::string& path) {
  if (extension == "ZIP") return Upper(Capture("unzip -Z1 '" + path + "'"));
  if (extension == "LZH") return Upper(Capture("lhasa l '" + path + "'"));
  if (extension == "ARJ") return Upper(Capture("arj l '" + path + "'"));
  // PAK and ARC both end here, because arc reads either kind.
  return Upper(Capture("arc l '" + path + "'"));
}

struct FlagArchiveSession : FlagSession {
  explicit FlagArchiveSession(const std::string& extension = "ZIP", int keep = 0) : ext(extension) {
    s.cfg.flagArchiveLimit = 5;
    s.cfg.keepFlagArchive = keep;
    s.cfg.flagArchiveName = "NEWFILES." + ext;
    s.cfg.flagArchiveDirectory = "C:\\FLAGS\\";
    s.cfg.flagArchivePath = "C:\\FLAGS\\NEWFILES." + ext;
    s.cfg.readEnabled = 1;
    s.caller.dlAllowance = 1024000;
    std::filesystem::create_directories(Path("FLAGS"));
    s.targetFile = "C:\\FILES\\A.ZIP";
    SetMembers({"README.TXT", "NOTES.TXT", "C.TXT", "D.TXT"});
  }
  void SetMembers(const std::vector<std::string>& names) {
    s.level().cat.members.assign(1, Member{});
    for (const std::string& n : names) s.level().cat.members.push_back(Member{n, 100, 60, kStatusNone});
    s.level().cat.memberIndex = static_cast<int>(names.size());
  }
  // As if the extractor had just written the member into the run's own extraction directory.
  void Extracted(const std::string& name, const std::string& body = "text\r\n") {
    Write(Staging() + name, body);
  }
  std::string Staging() const { return "WORK/KXTMP" + std::to_string(s.plat.processId) + "/"; }
  // The DOS path of a copy that Extracted made.
  std::string CopyOf(const std::string& name) const {
    return "C:\\WORK\\KXTMP" + std::to_string(s.plat.processId) + "\\" + name;
  }
  std::string ArchivePath() const { return Path("FLAGS/NEWFILES." + ext); }
  std::string List() const { return Read("WORK/NEWFILES.INF"); }
  std::string ext;
};

// ---------------------------------------------------------------------------------------------
// Set-up

TEST(SetUpFlagArchive, PackerByTheLastThreeCharacters) {
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.ZIP"), 1);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.LZH"), 2);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.PAK"), 3);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.ARC"), 4);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.ARJ"), 5);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.SDN"), 0);
  EXPECT_EQ(FlagArchiveKind("C:\\F\\NEW.IPL"), 0);
  // A path shorter than three characters has no ending to compare and must give 0, not a read
  // before its start.
  EXPECT_EQ(FlagArchiveKind("ZI"), 0);
  FlagArchiveSession t("TXT");
  t.s.cfg.flagArchivePath = "C:\\FLAGS\\NEWFILES.TXT";
  SetUpFlagArchive(t.s);
  EXPECT_FALSE(t.s.flag.featureOn);
}

TEST(SetUpFlagArchive, KeptArchiveBelongsToItsCaller) {
  // filesKept is expected of the list and the archive alike, as the two are kept or deleted
  // together. A list without its archive, or an archive under another caller's name, would promise
  // files the caller cannot get.
  struct Case {
    int keep;
    const char* owner;
    bool archiveThere;
    bool filesKept, exists;
  } cases[] = {
      {1, "JOHN DOE   ", true, true, true},  // same caller (trailing blanks do not count)
      {1, "JANE ROE", true, false, false},   // somebody else's: both deleted
      {1, "JOHN DOE", false, false, false},  // the archive is gone: the list goes too
      {0, "JOHN DOE", true, false, false},   // not kept: every run starts empty
  };
  for (const Case& c : cases) {
    FlagArchiveSession t("ZIP", c.keep);
    t.Write("WORK/NEWFILES.INF", std::string(c.owner) + "\r\nX.TXT          Extracted from B.ZIP\r\n");
    if (c.archiveThere) t.Write("FLAGS/NEWFILES.ZIP", "PK");
    SetUpFlagArchive(t.s);
    EXPECT_TRUE(t.s.flag.featureOn);
    EXPECT_EQ(t.s.flag.listPath, "C:\\WORK\\NEWFILES.INF");
    EXPECT_EQ(t.Exists("WORK/NEWFILES.INF"), c.filesKept) << c.owner;
    EXPECT_EQ(t.Exists("FLAGS/NEWFILES.ZIP"), c.filesKept) << c.owner;
    EXPECT_EQ(t.s.flag.archiveExists, c.exists) << c.owner;
  }
}

TEST(SetUpFlagArchive, MissingPackerSwitchesTheFeatureOff) {
  FlagArchiveSession t;
  // No packer lies in this directory, so set-up must find that out, tell the caller and switch the
  // feature off before any member is flagged.
  t.s.cfg.archiverDirectory = "C:\\TOOLS\\";
  SetUpFlagArchive(t.s);
  EXPECT_FALSE(t.s.flag.featureOn);
  EXPECT_NE(t.Sent().find("Unable to locate C:\\TOOLS\\zip. Check configuration."), std::string::npos);
}

TEST(CheckFlagArchiveMemory, SwapOrOutOfMemory) {
  // For ZIP 115000 free bytes are enough; one byte less needs swapping if swapMode allows it and
  // is out of memory if it is 0. For ARJ 150000 with mode 2 still works by swapping, but at 149999
  // even swapping does not help.
  struct Case {
    const char* ext;
    long free;
    int swapMode;
    bool swap, out;
  } cases[] = {
      {"ZIP", 115000, 0, false, false}, {"ZIP", 114999, 1, true, false},
      {"ZIP", 114999, 0, false, true},  {"ARJ", 150000, 2, true, false},
      {"ARJ", 149999, 2, false, true},
  };
  for (const Case& c : cases) {
    FlagArchiveSession t(c.ext);
    t.sp.platform.settings.memoryFree = c.free;
    t.s.cfg.swapMode = c.swapMode;
    SetUpFlagArchive(t.s);
    CheckFlagArchiveMemory(t.s);
    EXPECT_EQ(t.s.flag.needsSwap, c.swap) << c.ext << c.free;
    EXPECT_EQ(t.s.flag.outOfMemory, c.out) << c.ext << c.free;
  }
}

// ---------------------------------------------------------------------------------------------
// Adding members with the real packers

class AddWithPacker : public ::testing::TestWithParam<const char*> {};

TEST_P(AddWithPacker, MembersAndTheListFileGoIn) {
  FlagArchiveSession t(GetParam());
  SetUpFlagArchive(t.s);
  ASSERT_TRUE(t.s.flag.featureOn);
  t.Extracted("README.TXT");
  AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("README.TXT"));
  t.s.targetFile = "C:\\FILES\\OTHER.LZH";
  t.Extracted("NOTES.TXT");
  AddToFlagArchive(t.s, 2, "NOTES.TXT", t.CopyOf("NOTES.TXT"));

  ASSERT_TRUE(std::filesystem::exists(t.ArchivePath())) << t.Sent();
  std::string listing = ListArchive(t.ext, t.ArchivePath());
  for (const char* name : {"README.TXT", "NOTES.TXT", "NEWFILES.INF"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  // Nothing but the archive itself is left beside it (jlha keeps a backup when it updates).
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(t.ArchivePath()).parent_path())) {
    if (entry.path().stem() == "NEWFILES") {
      EXPECT_EQ(entry.path(), std::filesystem::path(t.ArchivePath())) << entry.path();
    }
  }
  EXPECT_EQ(t.List(),
            "JOHN DOE\r\n"
            "README.TXT     Extracted from A.ZIP\r\n"
            "NOTES.TXT      Extracted from OTHER.LZH\r\n");
  EXPECT_EQ(t.s.level().cat.members[1].status, kStatusFlagged);
  EXPECT_EQ(t.s.flag.memberCount, 2);
  EXPECT_TRUE(t.s.flag.addedToFlagArchive);
  EXPECT_TRUE(t.s.flag.archiveExists);
  EXPECT_FALSE(t.Exists("WORK/README.TXT"));
  EXPECT_NE(t.Sent().find("Adding README.TXT to NEWFILES." + t.ext + ".  Please wait ..."),
            std::string::npos);
  EXPECT_NE(t.Log().find("README.TXT in A.ZIP flagged for download"), std::string::npos);
  EXPECT_NE(t.Log().find("NOTES.TXT in OTHER.LZH flagged for download"), std::string::npos);
}

// Covers every TEST_P of this suite, also the one further down, so both run once for each of the
// five packers.
INSTANTIATE_TEST_SUITE_P(Packers, AddWithPacker,
                         ::testing::Values("ZIP", "LZH", "PAK", "ARC", "ARJ"));

// A path without a dot picks its packer by its last three characters; the packer would add its
// own ending to such a name, so the members must still go into that very file.
TEST_P(AddWithPacker, FlagArchivePathWithoutADot) {
  FlagArchiveSession t(GetParam());
  t.s.cfg.flagArchiveName = "FLAG" + t.ext;
  t.s.cfg.flagArchivePath = "C:\\FLAGS\\FLAG" + t.ext;
  SetUpFlagArchive(t.s);
  ASSERT_TRUE(t.s.flag.featureOn);
  for (int i = 1; i <= 2; ++i) {
    const std::string name = i == 1 ? "README.TXT" : "NOTES.TXT";
    t.Extracted(name);
    AddToFlagArchive(t.s, i, name, t.CopyOf(name));
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(t.Path("FLAGS")))
    left.push_back(entry.path().filename().string());
  // The directory must hold exactly this one file: an archive under a name with the packer's own
  // ending would show up as a second entry.
  EXPECT_EQ(left, std::vector<std::string>{"FLAG" + t.ext});
  EXPECT_EQ(t.s.flag.memberCount, 2) << t.Sent();
  const std::string check = t.Path("CHECK." + t.ext);
  // The listing tools look for their usual ending as well, so the archive is copied to a name that
  // has one before it is listed.
  std::filesystem::copy_file(t.Path("FLAGS/FLAG" + t.ext), check);
  const std::string listing = ListArchive(t.ext, check);
  // With no dot to cut at, the list file's name is the whole archive name plus .INF, for example
  // FLAGZIP.INF.
  for (const std::string& name : {std::string("README.TXT"), std::string("NOTES.TXT"), "FLAG" + t.ext + ".INF"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
}

TEST(AddToFlagArchive, ExtractedCopyInLowerCase) {
  FlagArchiveSession t;
  SetUpFlagArchive(t.s);
  // The copy is in lower case on disk while the member is named in upper case. The packer has to
  // be given the name as it is on disk, or it would find nothing on a file system that tells case
  // apart.
  t.Extracted("readme.txt");
  AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("readme.txt"));
  EXPECT_NE(Upper(ListArchive("ZIP", t.ArchivePath())).find("README.TXT"), std::string::npos);
  EXPECT_EQ(t.s.flag.memberCount, 1);
}

TEST(AddToFlagArchive, ExtractionMissing) {
  FlagArchiveSession t;
  SetUpFlagArchive(t.s);
  t.s.flag.flaggedBytes = 0;
  // The check books the 60 bytes in advance. An empty copy path then means that extraction failed,
  // and the booking must be taken back to 0, or the caller would lose allowance for a file never
  // received.
  ASSERT_TRUE(CheckDownloadAllowance(t.s, "README.TXT", 60));
  AddToFlagArchive(t.s, 1, "README.TXT", "");
  EXPECT_NE(t.Sent().find("Error extracting README.TXT"), std::string::npos);
  EXPECT_EQ(t.s.flag.flaggedBytes, 0);
  EXPECT_FALSE(t.Exists("WORK/NEWFILES.INF"));
}

TEST(AddToFlagArchive, FailedAdditionLeavesListAndAllowanceAsBefore) {
  FlagArchiveSession t;
  SetUpFlagArchive(t.s);
  t.Extracted("README.TXT");
  AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("README.TXT"));
  const std::string listBefore = t.List();
  const int32_t bytesBefore = t.s.flag.flaggedBytes;
  // A packer that runs but leaves no archive behind.
  std::filesystem::remove(t.ArchivePath());
  t.sp.runner->action = [](const ChildRequest&) {
    ChildResult r;
    r.started = true;
    r.exitCode = 12;
    return r;
  };
  ASSERT_TRUE(CheckDownloadAllowance(t.s, "NOTES.TXT", 60));
  EXPECT_EQ(t.s.flag.flaggedBytes, bytesBefore + 60);
  t.Extracted("NOTES.TXT");
  AddToFlagArchive(t.s, 2, "NOTES.TXT", t.CopyOf("NOTES.TXT"));
  EXPECT_NE(t.Sent().find("Error: C:\\FLAGS\\NEWFILES.ZIP"), std::string::npos);
  EXPECT_EQ(t.List(), listBefore);
  EXPECT_EQ(t.s.flag.flaggedBytes, bytesBefore);
  EXPECT_EQ(t.s.level().cat.members[2].status, kStatusNone);
  EXPECT_EQ(t.s.flag.memberCount, 1);
  EXPECT_FALSE(t.Exists("WORK/NOTES.TXT"));
}

TEST(AddToFlagArchive, PackerNotStartedLeavesListAndAllowanceAsBefore) {
  FlagArchiveSession t;
  SetUpFlagArchive(t.s);
  // The packer needs the swap route and the swap file cannot be made.
  t.s.req.flagOperation = true;
  t.s.flag.needsSwap = true;
  t.s.cfg.swapMode = 2;
  std::filesystem::create_directories(t.Path("WORK/KXSWP1.$$$"));
  ASSERT_TRUE(CheckDownloadAllowance(t.s, "README.TXT", 60));
  t.Extracted("README.TXT");
  AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("README.TXT"));
  EXPECT_NE(t.Sent().find("attempting to swap for shell"), std::string::npos);
  EXPECT_TRUE(t.sp.runner->requests.empty());
  EXPECT_FALSE(t.Exists("WORK/NEWFILES.INF"));
  EXPECT_EQ(t.s.flag.flaggedBytes, 0);
  EXPECT_EQ(t.s.level().cat.members[1].status, kStatusNone);
  EXPECT_FALSE(t.s.flag.addedToFlagArchive);
}

TEST(AddToFlagArchive, MemberThePackerCannotNameIsNotAdded) {
  FlagArchiveSession t("ARJ");
  t.SetMembers({"A[1].TXT", "B.TXT"});
  SetUpFlagArchive(t.s);
  t.Extracted("A[1].TXT");
  AddToFlagArchive(t.s, 1, "A[1].TXT", t.CopyOf("A[1].TXT"));
  EXPECT_TRUE(t.sp.runner->requests.empty());
  EXPECT_FALSE(t.Exists("WORK/NEWFILES.INF"));
  EXPECT_EQ(t.s.level().cat.members[1].status, kStatusNone);
  EXPECT_NE(t.Sent().find("Activity not allowed on A[1].TXT"), std::string::npos);
}

// A kept archive from an earlier run, made by the real zip: README.TXT from B.ZIP.
struct KeptArchive : FlagArchiveSession {
  KeptArchive() : FlagArchiveSession("ZIP", 1) {
    // The order matters: the list is written first because zip takes it into the archive, and
    // set-up comes last because it compares the owner's name and looks for the archive. zip -j
    // stores README.TXT without its directory, as a flagged member would be.
    Write("WORK/NEWFILES.INF", "JOHN DOE\r\nREADME.TXT     Extracted from B.ZIP\r\n");
    Write("OLD/README.TXT", "old\r\n");
    Capture("cd '" + Path("WORK") + "' && zip -q -j '" + ArchivePath() + "' NEWFILES.INF '" +
            Path("OLD/README.TXT") + "'");
    SetUpFlagArchive(s);
  }
};

TEST(KeptArchive, NotDownloadedKeepsItOffTheLineAndCountsItsSize) {
  KeptArchive t;
  ASSERT_TRUE(t.s.flag.archiveExists);
  // Taken before the addition, which makes the archive grow. The caller still has to fetch the old
  // archive, so its full size counts against the allowance together with the new member's 60
  // bytes.
  const int64_t size = std::filesystem::file_size(t.ArchivePath());
  t.Type("N");  // not downloaded yet
  t.Extracted("NOTES.TXT");
  AddToFlagArchive(t.s, 2, "NOTES.TXT", t.CopyOf("NOTES.TXT"));
  const std::string& sent = t.Sent();
  EXPECT_NE(sent.find("NEWFILES.ZIP (" + std::to_string(size) + " bytes) contains:"),
            std::string::npos);
  EXPECT_NE(sent.find("README.TXT     Extracted from B.ZIP"), std::string::npos);
  EXPECT_NE(sent.find("Have you downloaded this NEWFILES.ZIP yet? "), std::string::npos);
  EXPECT_TRUE(t.s.flag.flagArchiveLeftOff);
  EXPECT_EQ(t.s.flag.flaggedBytes, size + 60);
  EXPECT_EQ(t.List(),
            "JOHN DOE\r\nREADME.TXT     Extracted from B.ZIP\r\n"
            "NOTES.TXT      Extracted from A.ZIP\r\n");
  // Shown once a run.
  t.Extracted("C.TXT");
  AddToFlagArchive(t.s, 3, "C.TXT", t.CopyOf("C.TXT"));
  // The search starts one character after the first question, so it can only find a second one. No
  // answer is queued for this addition, as none may be asked for.
  EXPECT_EQ(t.Sent().find("Have you downloaded", sent.find("Have you downloaded") + 1),
            std::string::npos);
}

TEST(KeptArchive, DownloadedStartsANewOne) {
  KeptArchive t;
  // Set to 1 so that the final value tells something: starting a new archive resets the count to 0
  // and the added member brings it back to 1. Without the reset it would be 2.
  t.s.flag.memberCount = 1;
  t.Type("Y");
  t.Extracted("NOTES.TXT");
  AddToFlagArchive(t.s, 2, "NOTES.TXT", t.CopyOf("NOTES.TXT"));
  EXPECT_EQ(t.List(), "JOHN DOE\r\nNOTES.TXT      Extracted from A.ZIP\r\n");
  std::string listing = ListArchive("ZIP", t.ArchivePath());
  EXPECT_EQ(listing.find("README.TXT"), std::string::npos) << listing;
  EXPECT_NE(listing.find("NOTES.TXT"), std::string::npos);
  EXPECT_EQ(t.s.flag.memberCount, 1);
  // Only the new member counts. The old archive's size is not booked once the caller has said it
  // was downloaded.
  EXPECT_EQ(t.s.flag.flaggedBytes, 60);
  EXPECT_FALSE(t.s.flag.flagArchiveLeftOff);
}

TEST(KeptArchive, ReplaceQuestion) {
  {
    KeptArchive t;
    t.Type("");   // not downloaded (default N)
    // The answers are taken in the order the questions come: first whether the archive was
    // downloaded, where Enter means no, then whether to replace the member.
    t.Type("Y");  // replace
    t.Extracted("README.TXT", "new\r\n");
    AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("README.TXT"));
    EXPECT_NE(t.Sent().find("README.TXT exists in NEWFILES.ZIP...  Replace it? "), std::string::npos);
    // One line for README.TXT, now naming A.ZIP. The old line has to go when the new one is added,
    // or the list would show the member twice.
    EXPECT_EQ(t.List(), "JOHN DOE\r\nREADME.TXT     Extracted from A.ZIP\r\n");
    EXPECT_EQ(Capture("unzip -p '" + t.ArchivePath() + "' README.TXT"), "new\r\n");
    EXPECT_FALSE(t.Exists("WORK/NEWFILES.TMP"));
  }
  {
    KeptArchive t;
    t.Type("N");
    t.Type("N");  // do not replace
    t.Extracted("README.TXT", "new\r\n");
    AddToFlagArchive(t.s, 1, "README.TXT", t.CopyOf("README.TXT"));
    EXPECT_EQ(t.List(), "JOHN DOE\r\nREADME.TXT     Extracted from B.ZIP\r\n");
    EXPECT_FALSE(t.Exists("WORK/README.TXT"));
    // Declining ends the addition before the packer is run. The copy is still removed, and the
    // count stays at 0 because nothing was added in this run.
    EXPECT_TRUE(t.sp.runner->requests.empty());
    EXPECT_EQ(t.s.flag.memberCount, 0);
  }
}

// The caller hangs up while the packer runs: the session ends there, and the kept archive's list
// still names only what the archive holds (no line for the member that never got in, and the
// line of a member being replaced is still there).
TEST(KeptArchive, HangUpWhilePackingLeavesTheListAsTheArchiveIs) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing README.TXT" : "adding NOTES.TXT");
    KeptArchive t;
    // Both files are remembered as they are before the addition, since the test compares their
    // whole contents afterwards.
    const std::string listBefore = t.List();
    const std::string archiveBefore = t.Read("FLAGS/NEWFILES.ZIP");
    t.Type("N");  // not downloaded yet
    if (replacing) t.Type("Y");
    // The carrier drops while the packer runs, and the packer then reports success without having
    // changed the archive. The exit code alone therefore cannot justify a changed list once the
    // session ends here.
    t.sp.runner->action = [&t](const ChildRequest&) {
      t.sp.line->carrierLost = true;
      ChildResult r;
      r.started = true;
      r.exitCode = 0;
      return r;
    };
    const std::string member = replacing ? "README.TXT" : "NOTES.TXT";
    t.Extracted(member);
    // Ends reports that the session was broken off inside the call. Nothing after the packer's
    // return can be relied on to tidy up, so the list must still be right at that moment.
    EXPECT_TRUE(t.Ends([&] { AddToFlagArchive(t.s, replacing ? 1 : 2, member, t.CopyOf(member)); }));
    EXPECT_EQ(t.List(), listBefore);
    EXPECT_EQ(t.Read("FLAGS/NEWFILES.ZIP"), archiveBefore);
    EXPECT_FALSE(t.Exists("WORK/NEWFILES.TMP"));
  }
}

TEST(FlagList, LinesAndRemoval) {
  EXPECT_EQ(FlagListLine("README.TXT", "TEST.ZIP"), "README.TXT     Extracted from TEST.ZIP");
  // The 12 characters of the longest 8.3 name are filled up to 15, so the text starts at index 15
  // for every member.
  EXPECT_EQ(FlagListLine("ABCDEFGH.TXT", "X.ZIP").substr(15, 15), "Extracted from ");
  // The first blank line ends the list: B.TXT before it is kept, while C.TXT after it is dropped
  // along with the blank line. The owner's line stays even though it names no file.
  EXPECT_EQ(RemoveFlagListMember("ME\r\nA.TXT          Extracted from X.ZIP\r\n"
                                 "B.TXT          Extracted from X.ZIP\r\n\r\nC.TXT\r\n",
                                 "A.TXT"),
            "ME\r\nB.TXT          Extracted from X.ZIP\r\n");
}

// ---------------------------------------------------------------------------------------------
// The (F)lag command's entry checks

TEST(StartMemberFlagging, Refusals) {
  {
    FlagArchiveSession t;
    StartMemberFlagging(t.s, "F");
    EXPECT_NE(t.Sent().find("(F) is not available at this time."), std::string::npos);
  }
  {
    FlagArchiveSession t;
    SetUpFlagArchive(t.s);
    t.s.flag.outOfMemory = true;
    StartMemberFlagging(t.s, "F");
    EXPECT_NE(t.Sent().find("Insufficient memory for (F)lag operations"), std::string::npos);
  }
  {
    FlagArchiveSession t;
    SetUpFlagArchive(t.s);
    t.s.flag.mustDownloadFirst = true;
    StartMemberFlagging(t.s, "F");
    EXPECT_NE(t.Sent().find("You must download NEWFILES.ZIP before flagging from A.ZIP"),
              std::string::npos);
  }
  {
    FlagArchiveSession t;
    SetUpFlagArchive(t.s);
    t.SetMembers({"ONLY.TXT"});
    StartMemberFlagging(t.s, "F");
    EXPECT_NE(t.Sent().find("A.ZIP contains one file, creating new file is unnecessary."),
              std::string::npos);
  }
  {
    FlagArchiveSession t;
    SetUpFlagArchive(t.s);
    for (int i = 1; i <= 3; ++i) t.s.level().cat.members[i].status = kStatusFlagged;
    t.s.flag.memberCount = 3;
    StartMemberFlagging(t.s, "F");
    EXPECT_NE(t.Sent().find("No additional files in A.ZIP may be flagged."), std::string::npos);
    EXPECT_NE(t.s.req.mode, RequestMode::kFlag);
  }
}

TEST(StartMemberFlagging, DownloadSecurityRunsOnceAndCanSwitchTheFeatureOff) {
  FlagArchiveSession t;
  SetUpFlagArchive(t.s);
  // The entry restricts the flag archive itself, not the file being viewed: what the caller will
  // download in the end is NEWFILES.ZIP. The test fails on the first (F), which switches the
  // feature off, and securityTested records that it need not be made again.
  t.Write("PCB/FSEC.LST", "C:\\FLAGS\\,NEWFILES.ZIP,20,\r\n");
  t.s.host.fileSecurityList = "C:\\PCB\\FSEC.LST";
  StartMemberFlagging(t.s, "F");
  EXPECT_NE(t.Sent().find("Insufficient security for downloading (NEWFILES.ZIP)"),
            std::string::npos);
  EXPECT_FALSE(t.s.flag.featureOn);
  EXPECT_TRUE(t.s.flag.securityTested);
}

TEST(StartMemberFlagging, LimitDialog) {
  for (const char* answer : {"N", "", "Y"}) {
    FlagArchiveSession t;
    SetUpFlagArchive(t.s);
    for (int i = 1; i <= 5; ++i) {
      t.Extracted("M" + std::to_string(i) + ".TXT");
      t.SetMembers({"M1.TXT", "M2.TXT", "M3.TXT", "M4.TXT", "M5.TXT", "M6.TXT"});
    }
    for (int i = 1; i <= 5; ++i) {
      const std::string name = "M" + std::to_string(i) + ".TXT";
      AddToFlagArchive(t.s, i, name, t.CopyOf(name));
    }
    ASSERT_EQ(t.s.flag.memberCount, 5);
    t.s.req.typedCommand = "F M6.TXT";
    t.Type("Q");  // asks again
    t.Type(answer);
    t.Type("");   // the member question, if it comes
    StartMemberFlagging(t.s, "F M6.TXT");
    const std::string& sent = t.Sent();
    EXPECT_NE(sent.find("NEWFILES.ZIP contains the 5 file limit. You must download it before flagging"),
              std::string::npos);
    EXPECT_NE(sent.find("more files. (N)o=not downloaded yet. (Y)es=downloaded, create a new one. "),
              std::string::npos);
    if (std::string(answer) == "Y") {
      EXPECT_EQ(t.s.flag.memberCount, 0);
      EXPECT_FALSE(t.Exists("WORK/NEWFILES.INF"));
      EXPECT_FALSE(t.Exists("FLAGS/NEWFILES.ZIP"));
      EXPECT_EQ(t.s.level().cat.members[1].status, kStatusNone);
      EXPECT_EQ(t.s.req.typedCommand, "F M6.TXT");
      EXPECT_EQ(t.s.req.mode, RequestMode::kFlag);
      EXPECT_EQ(t.s.req.activityWord, "Flag");
    } else {
      EXPECT_EQ(t.s.flag.memberCount, 5);
      EXPECT_TRUE(t.Exists("FLAGS/NEWFILES.ZIP"));
      EXPECT_EQ(t.s.level().cat.members[1].status, kStatusFlagged);
      EXPECT_NE(t.s.req.mode, RequestMode::kFlag);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Deleting members of a ZIP file in utility mode

struct DeleteSession : FlagSession {
  DeleteSession() {
    s.utilityMode = true;
    s.caller.localConsole = true;
    s.cfg.readEnabled = 1;
    s.level().cat.kind = kKindZip;
    s.level().cat.isArchive = true;
    Write("FILES/in/A.TXT", "a");
    Write("FILES/in/b.txt", "b");
    Write("FILES/in/C.TXT", "c");
    Capture("cd '" + Path("FILES/in") + "' && zip -q '" + Path("FILES/T.ZIP") + "' A.TXT b.txt C.TXT");
    s.targetFile = "C:\\FILES\\T.ZIP";
    s.level().cat.members.assign(1, Member{});
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT"}) s.level().cat.members.push_back(Member{n, 1, 1, 0});
    s.level().cat.memberIndex = 3;
  }
  std::string Members() { return Capture("unzip -Z1 '" + Path("FILES/T.ZIP") + "'"); }
  std::string Screen() {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += sp.screen->RowText(row) + "\n";
    return all;
  }
};

TEST(DeleteMember, DeletesWithDefaultYes) {
  DeleteSession t;
  t.Type("b.txt");
  t.Type("");  // default Y
  EXPECT_TRUE(DeleteMember(t.s));
  ASSERT_EQ(t.sp.runner->requests.size(), 1u);
  EXPECT_EQ(t.sp.runner->requests[0].argv.back(), "b.txt");  // the name as the file stores it
  EXPECT_EQ(t.Members(), "A.TXT\nC.TXT\n");
  EXPECT_TRUE(t.s.level().cat.fillingPass);
  EXPECT_TRUE(t.s.level().cat.afterDelete);
}

TEST(DeleteMember, CancelAndRefusals) {
  {
    DeleteSession t;
    t.Type("A.TXT");
    t.Type("X");
    EXPECT_FALSE(DeleteMember(t.s));
    EXPECT_EQ(t.Members(), "A.TXT\nb.txt\nC.TXT\n");
  }
  {
    DeleteSession t;
    t.Type("NONE.TXT");
    EXPECT_FALSE(DeleteMember(t.s));
    EXPECT_NE(t.Screen().find("NONE.TXT not found in T.ZIP"), std::string::npos);
  }
  {
    DeleteSession t;
    t.s.level().cat.members[1].status = kStatusHasPath;
    t.Type("A.TXT");
    EXPECT_FALSE(DeleteMember(t.s));
    EXPECT_NE(t.Screen().find("Delete not allowed, A.TXT contains a path in T.ZIP"),
              std::string::npos);
  }
  {
    DeleteSession t;
    t.s.level().cat.memberIndex = 1;
    EXPECT_FALSE(DeleteMember(t.s));
    EXPECT_NE(t.Screen().find("T.ZIP contains one file, delete is not allowed."), std::string::npos);
  }
  for (int which = 0; which < 3; ++which) {  // a door run, an ARJ file, a caller's record
    DeleteSession t;
    if (which == 0) t.s.utilityMode = false;
    if (which == 1) t.s.level().cat.kind = kKindArj;
    if (which == 2) t.s.caller.userRecNo = 5;
    EXPECT_FALSE(DeleteMember(t.s));
    EXPECT_EQ(t.Screen().find("to delete?"), std::string::npos);
  }
}

TEST(DeleteMember, WarningOnlyForAnUnknownMethodSeenLast) {
  struct Case {
    int newestMethod;  // 0 none, 1 unknown method last, 2 method 8 last
    bool warned;
  } cases[] = {{0, false}, {1, true}, {2, false}};
  for (const Case& c : cases) {
    DeleteSession t;
    t.s.level().cat.walk.newestMethod = c.newestMethod;
    t.Type("X");  // goes on at the warning question, if it comes
    t.Type("");
    DeleteMember(t.s);
    const std::string screen = t.Screen();
    EXPECT_EQ(screen.find("WARNING!!  -AV test is not available...") != std::string::npos,
              c.warned)
        << c.newestMethod << "\n" << screen;
    EXPECT_EQ(screen.find("new or unknown compression methods") != std::string::npos, c.warned)
        << c.newestMethod;
  }
}

TEST(DeleteMember, AvAndUnknownMethodQuestions) {
  {
    DeleteSession t;
    t.s.level().cat.walk.avSeen = true;
    t.Type("X");  // anything but N or Enter goes on
    t.Type("C.TXT");
    t.Type("Y");
    EXPECT_TRUE(DeleteMember(t.s));
    EXPECT_NE(t.Screen().find("ZIP possibly contains an -AV stamp... Proceed with (D)elete? "),
              std::string::npos);
    EXPECT_EQ(t.Members(), "A.TXT\nb.txt\n");
  }
  {
    DeleteSession t;
    t.s.level().cat.walk.avSeen = true;
    t.s.level().cat.walk.newestMethod = 1;
    t.Type("");
    EXPECT_FALSE(DeleteMember(t.s));
    std::string screen = t.Screen();
    EXPECT_NE(screen.find("WARNING!!  -AV test is not available..."), std::string::npos);
    EXPECT_NE(screen.find("File contains new or unknown compression methods... Proceed with"),
              std::string::npos);
    EXPECT_EQ(screen.find("-AV stamp"), std::string::npos);
  }
}

}  // namespace
}  // namespace kx
