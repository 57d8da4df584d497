/*
 * Checks the manager from its config file to its screen. Three tests call the parsing, colour and
 * date helpers directly; the rest run the whole program over a scratch directory and read the
 * screen back cell by cell. Files and keys are laid out before Run, and steps queued with AtIdle
 * look at the screen while the menu waits. Where a test means to stop at the menu, it lets the
 * script run out: Run returns false and the last screen stays readable. Loops call SetUp per round
 * and must use up their script, since SetUp does not empty the queues.
 */
#include "manager/menu.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/manager/fixture.h"

namespace kx::test {
namespace {

TEST(KxmmConfigTest, LinesAreNormalised) {
  struct Case {
    std::string text;
    KxmmConfig want;
  };
  const Case cases[] = {
      {"C:\\PCB\r\nTALIX.CFG\r\nyes\r\nc:\\pcb\\download.txt\r\nx\r\nc:\\pcb\r\n  secret  \r\n",
       {"C:\\PCB/", "TALIX.CFG", "YES", "C:\\PCB\\DOWNLOAD.TXT", "x", "C:\\PCB/", "SECRET"}},
      {"C:\\PCB\\\r\ntalix.cfg\r\n\r\nNONE\r\n\r\nnone\r\n\r\n",
       {"C:\\PCB\\", "talix.cfg", "", "NONE", "", "NONE", ""}},
      // Short file: the missing lines are empty; a last line without an end counts.
      {"/bbs/talix/\ntalix.cfg", {"/bbs/talix/", "talix.cfg", "", "", "", "/", ""}},
      // A crypt(3) hash keeps its case and its whole length.
      {"a\r\nb\r\nn\r\nnone\r\n\r\nnone\r\n $5$abcdefgh$0123456789012345678901234567890123456789012ABCDEFGH \r\n",
       {"a/", "b", "N", "NONE", "", "NONE",
        "$5$abcdefgh$0123456789012345678901234567890123456789012ABCDEFGH"}},
  };
  for (const auto& c : cases) {
    KxmmConfig got = ParseKxmmConfig(c.text);
    EXPECT_EQ(got.talixConfigDirectory, c.want.talixConfigDirectory) << c.text;
    EXPECT_EQ(got.talixConfigName, c.want.talixConfigName) << c.text;
    EXPECT_EQ(got.swap, c.want.swap) << c.text;
    EXPECT_EQ(got.transferLog, c.want.transferLog) << c.text;
    EXPECT_EQ(got.colourDirectory, c.want.colourDirectory) << c.text;
    EXPECT_EQ(got.password, c.want.password) << c.text;
  }
  // Lines are cut to the 59 characters of the line buffer.
  KxmmConfig longLine = ParseKxmmConfig(std::string(70, 'd') + "\r\n");
  // The cut comes before the slash is added, so 70 letters end as 59 and a slash, 60 characters
  // together.
  EXPECT_EQ(longLine.talixConfigDirectory, std::string(59, 'd') + "/");
  EXPECT_TRUE(ParseKxmmConfig("\r\n\r\nYes\r\n").Swapping());
  EXPECT_FALSE(ParseKxmmConfig("\r\n\r\nno\r\n").Swapping());
}

TEST(KxmmAttributesTest, ColourMonochromeAndColourFile) {
  MenuAttributes colour = ChooseAttributes(true, "");
  EXPECT_EQ(colour.frame, 1);
  EXPECT_EQ(colour.innerBox, 4);
  EXPECT_EQ(colour.helpLine, 78);
  EXPECT_EQ(colour.items, 10);
  EXPECT_EQ(colour.bar, 62);
  EXPECT_EQ(colour.title, 12);
  EXPECT_EQ(colour.menuTitle, 14);
  EXPECT_EQ(colour.TitleHighlight(), 12);
  EXPECT_EQ(colour.MenuTitleHighlight(), 11);

  MenuAttributes mono = ChooseAttributes(false, "\x11\x22\x33\x44\x55\x66\x77\x08");
  EXPECT_EQ(mono.frame, 7);
  EXPECT_EQ(mono.innerBox, 7);
  EXPECT_EQ(mono.helpLine, 112);
  EXPECT_EQ(mono.items, 7);
  EXPECT_EQ(mono.bar, 112);
  EXPECT_EQ(mono.title, 15);
  EXPECT_EQ(mono.menuTitle, 15);
  EXPECT_EQ(mono.passwordBox, 112);
  EXPECT_EQ(mono.passwordField, 15);

  // Bytes 1 and 3-8 of PCBSM.CLR; byte 2 is not used.
  MenuAttributes file = ChooseAttributes(true, "\x11\x22\x33\x44\x55\x66\x77\x08");
  EXPECT_EQ(file.frame, 0x11);
  EXPECT_EQ(file.title, 0x33);
  EXPECT_EQ(file.innerBox, 0x44);
  EXPECT_EQ(file.menuTitle, 0x55);
  EXPECT_EQ(file.items, 0x66);
  EXPECT_EQ(file.bar, 0x77);
  EXPECT_EQ(file.helpLine, 0x08);
  // With the built-in colours the menu title is 14 and its highlight 11; with a colour file the
  // highlight takes the same value as the title it belongs to.
  EXPECT_EQ(file.TitleHighlight(), 0x33);
  EXPECT_EQ(file.MenuTitleHighlight(), 0x55);
}

TEST(KxmmStampTest, NumbersWithoutLeadingZeros) {
  FileStamp s;
  s.year = 1994, s.month = 3, s.day = 9, s.hour = 7, s.minute = 5, s.second = 0;
  EXPECT_EQ(StampTimeText(s), "7:5:0");
  EXPECT_EQ(StampDateText(s), "3-9-1994");
}

class MenuScreenTest : public ManagerTest {};

TEST_F(MenuScreenTest, StartupErrorsOnRow25) {
  struct Case {
    std::string file;  // in the scratch directory; empty = no argument
    bool config;
    std::string message;  // "@" stands for the scratch directory
  };
  const Case cases[] = {
      {"", true, "Error: No filename specified"},
      {"MISSING.ZIP", true, "Error: File not found"},
      {"HERE.ZIP", false, "Error: @/KXMM.CNF"},
  };
  // A copy, since the @ is replaced by the directory of this round, which SetUp makes anew.
  for (Case c : cases) {
    SetUp();
    WriteFile(root_ / "HERE.ZIP", "x");
    if (c.config) StandardConfig();
    if (size_t at = c.message.find('@'); at != std::string::npos) c.message.replace(at, 1, root_.string());
    // Three blanks count as no filename. No key is queued, so a true result also shows that a
    // start-up error ends the run without waiting for one.
    EXPECT_TRUE(Run(c.file.empty() ? "   " : root_.string() + "/" + c.file));
    EXPECT_EQ(TextAt(25, 1, c.message.size()), c.message) << c.file;
    EXPECT_TRUE(AttrAt(25, 1, c.message.size(), 12));
    EXPECT_EQ(sp_->platform.screen->cursorRow(), 25);
    EXPECT_EQ(sp_->platform.screen->cursorCol(), 29);
    EXPECT_EQ(m_->startupError, c.message);
    EXPECT_EQ(entersPushed, 0);
    EXPECT_EQ(At(10, 22).ch, ' ');  // no menu
  }
}

TEST_F(MenuScreenTest, FramedMenuCellByCell) {
  StandardConfig();
  WriteFile(root_ / "some.zip", "x");
  // The stamp is fixed at 7:05:00 on 9 March 1994 before the run, so the expected texts 7:5:0 and
  // 3-9-1994 hold whenever the test is run, and show the missing leading zeros.
  Shell("touch -t 199403090705.00 " + Quoted(root_ / "some.zip"));
  AtIdle([] {});  // look at the menu, then run out of script
  // False is the wanted answer: the menu outlasts the empty step and a further thousand waits,
  // then ScriptEnded stops the run with the menu still drawn.
  EXPECT_FALSE(Run(root_.string() + "/some.zip"));
  EXPECT_EQ(m_->fileName, "SOME.ZIP");
  EXPECT_EQ(m_->fileTime, "7:5:0");
  EXPECT_EQ(m_->fileDate, "3-9-1994");

  // Outer frame: code page 437 double lines, frame attribute 1.
  EXPECT_EQ(At(1, 1).ch, 201);
  EXPECT_EQ(At(1, 2).ch, 205);
  EXPECT_EQ(At(1, 79).ch, 205);
  EXPECT_EQ(At(1, 80).ch, 187);
  EXPECT_TRUE(AttrAt(1, 1, 80, 1));
  for (int row = 2; row <= 23; ++row) {
    EXPECT_EQ(At(row, 1).ch, 186) << row;
    EXPECT_EQ(At(row, 80).ch, 186) << row;
    EXPECT_EQ(At(row, 1).attr, 1);
  }
  EXPECT_EQ(At(24, 1).ch, ' ');
  // Inner box and separator, attribute 4.
  EXPECT_EQ(At(5, 6).ch, 214);
  EXPECT_EQ(At(5, 7).ch, 196);
  EXPECT_EQ(At(5, 74).ch, 183);
  EXPECT_EQ(At(21, 6).ch, 186);
  EXPECT_EQ(At(21, 74).ch, 186);
  EXPECT_EQ(At(5, 6).attr, 4);
  for (int col = 7; col <= 73; ++col) EXPECT_EQ(At(7, col).ch, 196) << col;
  EXPECT_TRUE(AttrAt(7, 7, 67, 4));

  const std::string title = "KXMM - Shelver ALT-V Karu-Xeta Maintenance Manager";
  EXPECT_EQ(TextAt(3, 14, title.size()), title);
  EXPECT_TRUE(AttrAt(3, 14, title.size(), 12));
  EXPECT_EQ(TextAt(6, 36, 9), "KXMM Menu");
  EXPECT_TRUE(AttrAt(6, 36, 9, 14));
  // The fixture sets 524288 bytes free; 524K comes of dividing by 1000, where 1024 would give 512.
  EXPECT_EQ(TextAt(20, 32, 14), "524K available");
  EXPECT_TRUE(AttrAt(20, 32, 14, 14));
  const std::string help = "   Use arrow keys to move bar, press ENTER to select, ESC to exit.   ";
  EXPECT_EQ(TextAt(22, 6, help.size()), help);
  EXPECT_TRUE(AttrAt(22, 6, help.size(), 78));
  // "(SOME.ZIP)" is 10 long: column 40 - 5.
  EXPECT_EQ(TextAt(8, 35, 10), "(SOME.ZIP)");
  EXPECT_TRUE(AttrAt(8, 35, 10, 10));

  const char* texts[9] = {
      " View - read file contents with TALIX.  ", " View DOWNLOAD.TXT transfer information ",
      " Test file using KXMMTEST.BAT           ", " Display GIF (etc.) using KXMMGIF.BAT   ",
      " View ZIP file advertisement (comment)  ", " Add a comment to ZIP (KXMMADV.TXT)     ",
      " Delete ZIP advertisement (comment)     ", " Temporarily exit to DOS command prompt ",
      " Quit - return to previous application  "};
  // Item n stands on row 9 + n, its letter in column 20 and its text in columns 22 to 61. The
  // texts are padded to 40 cells because the bar colours exactly those; the letter keeps the item
  // colour even on the chosen row.
  for (int n = 1; n <= 9; ++n) {
    EXPECT_EQ(TextAt(9 + n, 20, 42), std::string(1, static_cast<char>('A' + n - 1)) + " " + texts[n - 1]);
    EXPECT_TRUE(AttrAt(9 + n, 20, 2, 10));
    EXPECT_TRUE(AttrAt(9 + n, 22, 40, n == 1 ? 62 : 10)) << n;
  }
}

TEST_F(MenuScreenTest, BoxNoLeavesFramePositionsBlank) {
  StandardConfig();
  WriteFile(root_ / "A.ZIP", "x");
  // BOX=no blanks the outer frame and the inner box, yet the separator on row 7 and the texts stay
  // where they were.
  sp_->platform.env["BOX"] = "no";
  AtIdle([] {});
  EXPECT_FALSE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(At(1, 1).ch, ' ');
  EXPECT_EQ(At(1, 40).ch, ' ');
  EXPECT_EQ(At(12, 80).ch, ' ');
  EXPECT_EQ(At(5, 6).ch, ' ');
  EXPECT_EQ(At(12, 6).ch, ' ');
  EXPECT_EQ(At(7, 7).ch, 196);
  EXPECT_EQ(TextAt(6, 36, 9), "KXMM Menu");
  EXPECT_EQ(TextAt(10, 20, 8), "A  View ");
}

TEST_F(MenuScreenTest, MonochromeAttributesIgnoreTheColourFile) {
  WriteConfig({"C:\\", "T.CFG", "N", "NONE", "", root_.string(), ""});
  WriteFile(root_ / "PCBSM.CLR", "\x11\x22\x33\x44\x55\x66\x77\x08");
  WriteFile(root_ / "A.ZIP", "x");
  sp_->screen->colour = false;
  AtIdle([] {});
  EXPECT_FALSE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(At(1, 1).attr, 7);
  EXPECT_EQ(At(5, 6).attr, 7);
  EXPECT_EQ(At(3, 14).attr, 15);
  EXPECT_EQ(At(6, 36).attr, 15);
  EXPECT_EQ(At(22, 6).attr, 112);
  EXPECT_EQ(At(11, 22).attr, 7);
  EXPECT_EQ(At(10, 22).attr, 112);
}

TEST_F(MenuScreenTest, ColourFileFromLine6) {
  WriteConfig({"C:\\", "T.CFG", "N", "NONE", "", root_.string(), ""});
  WriteFile(root_ / "PCBSM.CLR", "\x11\x22\x33\x44\x55\x66\x77\x08");
  WriteFile(root_ / "A.ZIP", "x");
  AtIdle([] {});
  EXPECT_FALSE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(At(1, 1).attr, 0x11);
  EXPECT_EQ(At(3, 14).attr, 0x33);
  EXPECT_EQ(At(7, 7).attr, 0x44);
  EXPECT_EQ(At(6, 36).attr, 0x55);
  EXPECT_EQ(At(11, 22).attr, 0x66);
  EXPECT_EQ(At(10, 22).attr, 0x77);
  EXPECT_EQ(At(22, 6).attr, 0x08);
}

TEST_F(MenuScreenTest, ColourFileFromTheCurrentDirectoryWhenLine6HasNone) {
  WriteConfig({"C:\\", "T.CFG", "N", "NONE", "", root_.string() + "/NOSUCHDIR", ""});
  WriteFile(root_ / "pcbsm.clr", "\x11\x22\x33");  // short: the rest keep their defaults
  WriteFile(root_ / "A.ZIP", "x");
  AtIdle([] {});
  EXPECT_FALSE(Run(root_.string() + "/A.ZIP"));
  EXPECT_EQ(At(1, 1).attr, 0x11);
  EXPECT_EQ(At(3, 14).attr, 0x33);
  EXPECT_EQ(At(7, 7).attr, 4);
  EXPECT_EQ(At(10, 22).attr, 62);
}

TEST_F(MenuScreenTest, GifWordingOfItem1) {
  // What counts is .GIF in the name, in either case and even with a letter after it. GIF.ZIP,
  // tried below, has the letters without the dot before them and keeps the usual wording.
  for (std::string name : {"PICTURE.GIF", "picture.gifx"}) {
    SetUp();
    StandardConfig();
    WriteFile(root_ / name, "GIF89a");
    AtIdle([] {});
    EXPECT_FALSE(Run(root_.string() + "/" + name));
    EXPECT_EQ(TextAt(10, 22, 40), " Display GIF resolution with TALIX.     ") << name;
  }
  EXPECT_EQ(MenuItemText(1, "GIF.ZIP"), " View - read file contents with TALIX.  ");
}

TEST_F(MenuScreenTest, BarMovesAndWraps) {
  StandardConfig();
  WriteFile(root_ / "A.ZIP", "x");
  Keys({kKeyDown, kKeyDown});
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(12, 22, 40, 62));
    EXPECT_TRUE(AttrAt(10, 22, 40, 10));
    EXPECT_TRUE(AttrAt(11, 22, 40, 10));
    Keys({kKeyUp, kKeyUp, kKeyUp});  // 3, 2, 1, then round to 9
  });
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(18, 22, 40, 62));
    EXPECT_TRUE(AttrAt(10, 22, 40, 10));
    Keys({kKeyDown});  // 9 round to 1
  });
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));
    EXPECT_TRUE(AttrAt(18, 22, 40, 10));
    Keys({'J', 'M', 'Z', 'j', kKeyLeft});  // ignored
  });
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));
    EXPECT_TRUE(sp_->runner->requests.empty());
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
}

TEST_F(MenuScreenTest, LetterChoosesAtOnceAndEnterTheBar) {
  StandardConfig();
  WriteFile(root_ / "NOTES.TXT", "x");
  Keys({'c'});
  AtIdle([this] {
    ASSERT_EQ(sp_->runner->requests.size(), 1u);
    EXPECT_EQ(sp_->runner->requests[0].argv.at(1), root_.string() + "/KXMMTEST.BAT");
    // Back in the menu with the bar on item 1 again.
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));
    EXPECT_TRUE(AttrAt(12, 22, 40, 10));
    // Three steps down reach item 4 because the bar went back to item 1 after the batch file; from
    // item 3 they would end on item 6.
    Keys({kKeyDown, kKeyDown, kKeyDown, kKeyEnter});  // item 4
  });
  AtIdle([this] {
    ASSERT_EQ(sp_->runner->requests.size(), 2u);
    EXPECT_EQ(sp_->runner->requests[1].argv.at(1), root_.string() + "/KXMMGIF.BAT");
    Keys({'I'});
  });
  sp_->runner->action = [](const ChildRequest&) {
    ChildResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  };
  EXPECT_TRUE(Run(root_.string() + "/notes.txt"));
  EXPECT_EQ(entersPushed, 1);
}

TEST_F(MenuScreenTest, EscQuitsLikeItem9) {
  for (int key : {static_cast<int>(kKeyEsc), static_cast<int>('I'), static_cast<int>('i')}) {
    SetUp();
    StandardConfig();
    WriteFile(root_ / "A.ZIP", "x");
    Keys({kKeyDown, key});
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP"));
    // Quitting from the menu hands one Enter on through pushEnter, counted from the 0 that SetUp
    // puts back in each round.
    EXPECT_EQ(entersPushed, 1) << key;
    EXPECT_EQ(Row(10), std::string(80, ' '));
    EXPECT_TRUE(sp_->runner->requests.empty());
  }
}

// A hang-up, a TERM or the terminal gone ends the run wherever it waits: at the menu, in a
// message's pause, while a program runs (which is ended with it). No Enter is handed on.
TEST_F(MenuScreenTest, HangUpTermOrLostTerminalEndTheRunWhereverItWaits) {
  bool signalled = false;
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  std::filesystem::path childPid;  // where the batch file's shell notes its number
  const Case cases[] = {
      {"TERM at the menu", [&] { AtIdle([&] { signalled = true; }); }},
      {"terminal gone at the menu", [&] { AtIdle([this] { sp_->screen->lost = true; }); }},
      {"TERM in a message's pause",
       [&] {
         Keys({'F'});  // no KXMMADV.TXT: its message waits up to 4 seconds
         AtWait([&] {
           EXPECT_NE(Row(20).find("KXMMADV.TXT not found"), std::string::npos);
           signalled = true;
         });
       }},
      {"TERM while the test batch file runs",
       [&] {
         // The batch file's shell becomes a long sleep; the signal comes once it runs.
         WriteFile(root_ / "KXMMTEST.BAT", "echo $$ > " + Quoted(childPid) + ".tmp && mv " +
                                               Quoted(childPid) + ".tmp " + Quoted(childPid) +
                                               " && exec sleep 60\n");
         // Replaces the hook the loop has just set, so the script must be called after that. The
         // signal comes once the pid file exists: the shell writes under a .tmp name and renames
         // it, so the file does not appear half written. exec keeps the shell's process number for
         // the sleep, so the number noted is the one to check.
         m_->endSignalled = [&] { return signalled || std::filesystem::exists(childPid); };
         Keys({'C'});
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    StandardConfig();
    WriteFile(root_ / "A.ZIP", "x");
    childPid = root_ / "child.pid";
    signalled = false;
    m_->endSignalled = [&] { return signalled; };
    c.script();
    EXPECT_TRUE(Run(root_.string() + "/A.ZIP")) << c.name;
    EXPECT_EQ(entersPushed, 0) << c.name;
    if (std::filesystem::exists(childPid)) {
      pid_t pid = std::stoi(ReadFile(childPid));
      // Signal 0 sends nothing and merely asks whether the process exists. A dead child that had
      // not been waited for would still answer 0, so -1 means that the program was both ended and
      // collected.
      EXPECT_EQ(kill(pid, 0), -1) << c.name << ": the program outlived the manager";
    }
  }
}

}  // namespace
}  // namespace kx::test
