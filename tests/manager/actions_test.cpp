#include "manager/actions.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "tests/manager/fixture.h"

namespace kx::test {
namespace {

TEST(RefusedForDisplayTest, ArchivesAndProgramsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"README.ZIP", true}, {"A.ARJ", true},    {"A.LZH", true},      {"A.PAK", true},
      {"A.ARC", true},      {"SETUP.EXE", true}, {"CMD.COM", true},   {"PICTURE.GIF", false},
      {"NOTES.TXT", false}, {"README", false},   {"FILE.RJL", false}, {"X.IPA", false},
      {"A", false},         {"ZI", false},       {"AR", false},       {"XZIP", true},
      // Today's kinds, by the extension after the last dot.
      {"T.7Z", true},       {"T.RAR", true},     {"T.TGZ", true},     {"PKG.TAR.GZ", true},
      {"T.TAR", true},      {"T.CAB", true},     {"README.GZ", true}, {"A.BZ2", true},
      {"A.TXZ", true},      {"OLD.Z", true},     {"A.LZ", true},      {"A.ZST", true},
      {"A.GZX", false},     {"A.7ZX", false},    {"CAB", false},
  };
  for (const auto& [name, refused] : cases) EXPECT_EQ(RefusedForDisplay(name), refused) << name;
}

std::string Hash(const std::string& word, const std::string& setting) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  const char* h = crypt_r(word.c_str(), setting.c_str(), &data);
  return h ? h : "";
}

TEST(PasswordTest, PlainTextAndCryptHash) {
  struct Case {
    std::string stored, typed;
    bool ok;
  };
  const std::string sha512 = Hash("SESAME", "$6$saltsalt$");
  const std::string sha256 = Hash("SESAME", "$5$abcdefgh$");
  // Shows that this system's crypt knows the $6$ method before its hash is used; otherwise the
  // cases below would fail for the wrong reason.
  ASSERT_EQ(sha512.substr(0, 3), "$6$");
  // The typed word is compared without regard to case or outer blanks, but at its full length:
  // SESAM and SESAMEX both fail. The $garbage pair is equal as text and still fails, because a
  // stored value of that form is taken as a hash and not as plain text.
  const Case cases[] = {
      {"SESAME", "SESAME", true},   {"SESAME", "sesame", true},   {"SESAME", "  Sesame ", true},
      {"SESAME", "SESAM", false},   {"SESAME", "", false},        {"SESAME", "SESAMEX", false},
      {sha512, "sesame", true},     {sha512, " SESAME ", true},   {sha512, "other", false},
      {sha256, "Sesame", true},     {sha256, "", false},          {"$garbage", "$garbage", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PasswordMatches(c.stored, c.typed), c.ok) << c.stored << " / " << c.typed;
}

class ActionTest : public ManagerTest {
 protected:
  // The child that "runs": records what was on the screen and whether the swap file was there.
  void RecordChildren() {
    // Emptied because the looping tests call this once per round. The call has to come after
    // SetUp, which builds a new platform whose runner lacks this action.
    swapFileDuringRun.clear();
    rowsDuringRun.clear();
    sp_->runner->action = [this](const ChildRequest& r) {
      swapFileDuringRun.push_back(std::filesystem::exists(root_ / "KXMM.$$$"));
      rowsDuringRun.push_back({Row(1), Row(20), Row(21), Row(24)});
      (void)r;
      ChildResult res;
      res.started = true;
      res.exitCode = 0;
      return res;
    };
  }
  std::vector<bool> swapFileDuringRun;
  // One entry per child; its four strings are screen rows 1, 20, 21 and 24, so rowsDuringRun[0][2]
  // is row 21 during the first child.
  std::vector<std::vector<std::string>> rowsDuringRun;
};

TEST_F(ActionTest, ViewerRunsWithConfigSlashLAndFile) {
  StandardConfig();
  WriteFile(root_ / "some.zip", "x");
  RecordChildren();
  Keys({'A'});
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/some.zip"));
  ASSERT_EQ(sp_->runner->requests.size(), 1u);
  const ChildRequest& r = sp_->runner->requests[0];
  // The path as typed: the viewer keeps to that file even beside a twin in another case.
  std::vector<std::string> want = {root_.string() + "/talix", root_.string() + "/CFG/TALIX.CFG", "/L",
                                   root_.string() + "/some.zip"};
  EXPECT_EQ(r.argv, want);
  EXPECT_TRUE(r.interactive);
  ASSERT_EQ(rowsDuringRun.size(), 1u);
  EXPECT_EQ(rowsDuringRun[0][1].substr(34, 7), "Wait...");
  EXPECT_EQ(rowsDuringRun[0][0], std::string(80, ' '));
  EXPECT_FALSE(swapFileDuringRun[0]);
}

// The viewer missing, or there but not a program: the sysop is told, then the menu comes back.
TEST_F(ActionTest, ViewerThatCannotStartIsReported) {
  struct Case {
    const char* name;
    std::function<void()> place;  // what stands where the viewer should be
    int code;
  };
  const Case cases[] = {
      {"missing", [] {}, 53},
      {"not executable", [this] { WriteFile(root_ / "talix", "#!/bin/sh\n"); }, 75},
  };
  for (const Case& c : cases) {
    SetUp();
    StandardConfig();
    WriteFile(root_ / "some.zip", "x");
    c.place();
    const std::string want = "Error: " + std::to_string(c.code) + " while attempting to run " +
                             root_.string() + "/talix";
    Keys({'A'});
    // AtWait and not AtIdle: the message stands during a pause, which would pass by itself before
    // the thousand waits an idle step takes.
    AtWait([&] {
      EXPECT_EQ(Row(22).substr(17, want.size()), want) << c.name;
      EXPECT_TRUE(AttrAt(22, 18, want.size(), 12)) << c.name;
      EXPECT_EQ(sp_->screen->beeps, 1) << c.name;
      Keys({'x'});
    });
    AtIdle([this] {
      EXPECT_TRUE(AttrAt(10, 22, 40, 62));  // the menu again
      Keys({kKeyEsc});
    });
    EXPECT_TRUE(Run(root_.string() + "/some.zip")) << c.name;
    // The request is counted although the program could not start, so the error comes from trying
    // to run it and not from a look at the disk beforehand.
    EXPECT_EQ(sp_->runner->requests.size(), 1u) << c.name;
  }
}

TEST_F(ActionTest, BatchFilesGetTheFileAsOneArgument) {
  StandardConfig();
  WriteFile(root_ / "My File.gif", "x");
  RecordChildren();
  Keys({'C'});
  AtIdle([this] { Keys({'D'}); });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/My File.gif"));
  ASSERT_EQ(sp_->runner->requests.size(), 2u);
  // The blank in My File.gif must not split the name: sh gets the batch file and the whole path as
  // two separate arguments.
  std::vector<std::string> test = {"/bin/sh", root_.string() + "/KXMMTEST.BAT", root_.string() + "/My File.gif"};
  std::vector<std::string> gif = {"/bin/sh", root_.string() + "/KXMMGIF.BAT", root_.string() + "/My File.gif"};
  EXPECT_EQ(sp_->runner->requests[0].argv, test);
  EXPECT_EQ(sp_->runner->requests[1].argv, gif);
  EXPECT_EQ(rowsDuringRun[0][1], std::string(80, ' '));  // whole screen cleared
}

TEST_F(ActionTest, DisplayBatchRefusesArchives) {
  StandardConfig();
  WriteFile(root_ / "README.ZIP", "x");
  RecordChildren();
  Keys({'D'});
  AtIdle([this] {
    EXPECT_EQ(sp_->screen->beeps, 1);
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));  // menu redrawn
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(root_.string() + "/README.ZIP"));
  EXPECT_TRUE(sp_->runner->requests.empty());
}

TEST_F(ActionTest, ShellWithoutPasswordAndTheInterpreterChoice) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string shell;
  };
  const Case cases[] = {
      {{{"COMSPEC", "/bin/dash"}, {"SHELL", "/bin/bash"}}, "/bin/dash"},
      {{{"SHELL", "/bin/bash"}}, "/bin/bash"},
      {{}, "/bin/sh"},
  };
  for (const auto& c : cases) {
    SetUp();
    StandardConfig();
    WriteFile(root_ / "A.ZIP", "x");
    sp_->platform.env = c.env;
    RecordChildren();
    Keys({'H'});
    AtIdle([this] { Keys({kKeyEsc}); });
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
    ASSERT_EQ(sp_->runner->requests.size(), 1u);
    EXPECT_EQ(sp_->runner->requests[0].argv, std::vector<std::string>{c.shell});
    EXPECT_TRUE(sp_->runner->requests[0].interactive);
  }
}

TEST_F(ActionTest, ShellBannerRowAndSwapFile) {
  const std::string banner =
      "   KXMM DOS Shell  Type EXIT to return to KXMM (Karu-Xeta Maintenance Manager)  ";
  ASSERT_EQ(banner.size(), 80u);
  // With Y the banner goes on row 24 and row 1 is blank; with N or an empty line it goes on row 1
  // and no swap file appears. Either way no file is left once the run is over.
  for (std::string swap : {"Y", "N", ""}) {
    SetUp();
    StandardConfig("", swap);
    WriteFile(root_ / "A.ZIP", "x");
    RecordChildren();
    Keys({'h'});
    AtIdle([this] { Keys({kKeyEsc}); });
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
    ASSERT_EQ(rowsDuringRun.size(), 1u);
    if (swap == "Y") {
      EXPECT_EQ(rowsDuringRun[0][3], banner);
      EXPECT_EQ(rowsDuringRun[0][0], std::string(80, ' '));
      EXPECT_TRUE(swapFileDuringRun[0]);
    } else {
      EXPECT_EQ(rowsDuringRun[0][0], banner);
      EXPECT_FALSE(swapFileDuringRun[0]) << swap;
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "KXMM.$$$"));
  }
}

TEST_F(ActionTest, SwapFileOnlyWhenEmsCannotHoldTheImage) {
  // The two values sit on either side of the limit: 10 pages are too few for the image, so the
  // file is written; 11 hold it and no file appears.
  for (int pages : {10, 11}) {
    SetUp();
    StandardConfig("", "Y");
    WriteFile(root_ / "A.ZIP", "x");
    sp_->platform.settings.emsPages = pages;
    RecordChildren();
    Keys({'C'});
    AtIdle([this] { Keys({kKeyEsc}); });
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
    ASSERT_EQ(swapFileDuringRun.size(), 1u);
    EXPECT_EQ(swapFileDuringRun[0], pages == 10) << pages;
  }
}

TEST_F(ActionTest, SwapFileFailureIsShownAndTheProgramStillRuns) {
  StandardConfig("", "Y");
  WriteFile(root_ / "A.ZIP", "x");
  // The current directory cannot take the swap file.
  std::filesystem::create_directory(root_ / "KXMM.$$$");
  RecordChildren();
  Keys({'C'});
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
  ASSERT_EQ(rowsDuringRun.size(), 1u);
  std::string row21 = rowsDuringRun[0][2];
  EXPECT_EQ(row21.substr(17, 7), "Error: ") << row21;
  EXPECT_NE(row21.find(" while attempting to swap for shell"), std::string::npos) << row21;
  EXPECT_EQ(sp_->runner->requests.size(), 1u);
}

TEST_F(ActionTest, PasswordBoxShowsDotsOnly) {
  StandardConfig("  sesame ");
  WriteFile(root_ / "A.ZIP", "x");
  RecordChildren();
  Keys({'H'});
  // The box spans rows 10 to 18 and columns 19 to 62, 44 cells wide, with the 12-cell entry field
  // at row 12, column 35.
  AtIdle([this] {
    // The box, attribute 113.
    EXPECT_EQ(At(10, 19).ch, 214);
    EXPECT_EQ(At(10, 20).ch, 196);
    EXPECT_EQ(At(10, 62).ch, 183);
    EXPECT_EQ(At(13, 19).ch, 186);
    EXPECT_EQ(At(13, 62).ch, 186);
    EXPECT_EQ(At(18, 19).ch, 211);
    EXPECT_EQ(At(18, 62).ch, 189);
    EXPECT_TRUE(AttrAt(10, 19, 44, 113));
    EXPECT_EQ(TextAt(14, 23, 36), "Enter the password for this function");
    EXPECT_EQ(TextAt(16, 32, 18), "Press ESC to abort");
    EXPECT_TRUE(AttrAt(12, 35, 12, 78));
    EXPECT_EQ(TextAt(12, 35, 12), std::string(12, ' '));
    EXPECT_EQ(sp_->platform.screen->cursorRow(), 12);
    EXPECT_EQ(sp_->platform.screen->cursorCol(), 35);
    Text("sesXme");
  });
  AtIdle([this] {
    EXPECT_EQ(TextAt(12, 35, 12), "......      ");
    EXPECT_EQ(Row(12).find_first_of("sesXmSE"), std::string::npos);
    // Edit in place: back to the X, overwrite it.
    Keys({kKeyLeft, kKeyLeft, kKeyLeft, 'a', kKeyEnd});
  });
  // Six letters leave the cursor at column 41; three steps left reach the X at 38, and the a typed
  // there moves it to 39. Still six dots means that the letter replaced the X and was not
  // inserted; still 39 means that End did not move the cursor.
  AtIdle([this] {
    EXPECT_EQ(TextAt(12, 35, 12), "......      ");
    EXPECT_EQ(sp_->platform.screen->cursorCol(), 39);
    Keys({kKeyEnter});
  });
  AtIdle([this] {
    // The shell ran and the menu is back.
    EXPECT_EQ(sp_->runner->requests.size(), 1u);
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(sp_->runner->requests.size(), 1u);
}

TEST_F(ActionTest, WrongPasswordOrEscReturnsSilently) {
  const std::vector<std::vector<int>> answers = {
      {'n', 'o', kKeyEnter}, {kKeyEsc}, {'s', 'e', 's', 'a', 'm', 'e', kKeyBackspace, kKeyEnter},
      // ESC aborts even after the right word has been typed.
      {'s', 'e', 's', 'a', 'm', 'e', kKeyEsc}};
  for (const auto& keys : answers) {
    SetUp();
    StandardConfig("SESAME");
    WriteFile(root_ / "A.ZIP", "x");
    RecordChildren();
    Keys({'H'});
    AtIdle([this, keys] {
      for (int k : keys) Keys({k});
    });
    // Cell 10,19 was the corner of the password box; a blank with attribute 4 there shows that the
    // menu was drawn over it.
    AtIdle([this] {
      EXPECT_TRUE(AttrAt(10, 22, 40, 62));
      EXPECT_EQ(At(10, 19).ch, ' ');  // the menu again, no box
      EXPECT_EQ(At(10, 19).attr, 4);
      Keys({kKeyEsc});
    });
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
    EXPECT_TRUE(sp_->runner->requests.empty());
  }
}

TEST_F(ActionTest, HashedPasswordOpensTheShell) {
  struct crypt_data data;
  std::memset(&data, 0, sizeof data);
  std::string hash = crypt_r("SESAME", "$6$kxmmtest$", &data);
  // The hash is 98 characters long, beyond the 59 at which other config lines are cut, so the
  // shell opens here only if the hash is read whole and with its case kept.
  StandardConfig(hash);
  WriteFile(root_ / "A.ZIP", "x");
  RecordChildren();
  Keys({'H'});
  AtIdle([this] { Text(" Sesame\r"); });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(sp_->runner->requests.size(), 1u);
}

}  // namespace
}  // namespace kx::test
