// The sysop's status rows, cell by cell, and the sysop keys while an answer is awaited.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// Paints the two status rows into a test screen and compares them with expected text and colours,
// then does the same while an answer is being read. StatusSession fills in a door caller,
// DrawStatusLine paints rows 24 and 25, and ExpectRow checks them by column. The key tests queue
// the sysop's keys first, because ReadLine takes them while it runs. Where the middle of a wait
// matters, the test wraps the clock's onWait hook and looks at the screen from there.
constexpr long kTicksPerSecond10 = 182;

// A door caller on node 7 at noon with 60 minutes (61 shown), 600K free.
Session& StatusSession(SessionFixture& f) {
  Session& s = f.NewSession(true);
  s.doorMode = true;
  s.status.statusAttr = 78;
  CallerInfo& c = s.caller;
  c.nodeNumber = 7;
  c.nodeText = "7";
  c.nodeFieldWidth = 2;
  // Padded to 25 characters (8 for the name, 17 blanks), the fixed width in which the board's own
  // files hold a name. Row 24 gives it 26 columns, so the expected texts pad to 26.
  c.callerName = "JOHN DOE" + std::string(17, ' ');
  c.graphicsLetter = "G";
  c.lastOnText = "(12-19-26)";
  c.confNumber = 3;
  c.security = 20;
  c.timesOn = 41;
  return s;
}

// Checks a row against text and a string of attribute codes ('h' = 78, 'p' = 112, '7' = 7).
void ExpectRow(SessionFixture& f, int row, const std::string& text, const std::string& attrs) {
  // The loop below reads attrs[0] to attrs[79], so both strings must be exactly 80 long. ASSERT
  // leaves only this helper; the calling test goes on with its next statement.
  ASSERT_EQ(text.size(), 80u);
  ASSERT_EQ(attrs.size(), 80u);
  EXPECT_EQ(f.screen().RowText(row), text) << "row " << row;
  for (int col = 1; col <= 80; ++col) {
    char a = attrs[static_cast<size_t>(col - 1)];
    // Any letter other than 'h' and 'p' counts as attribute 7, so a mistyped letter in an
    // expectation silently asks for 7.
    int want = a == 'h' ? 78 : a == 'p' ? 112 : 7;
    EXPECT_EQ(f.screen().At(row, col).attr, want) << "row " << row << " col " << col;
  }
}

// Works in both directions: a short text is filled with blanks, a longer one is cut at width. The
// pieces of an expected row therefore add up to 80 whatever the banner's length.
std::string Pad(const std::string& text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

TEST(StatusLine, DoorCallerOnNode7CellByCell) {
  SessionFixture f;
  Session& s = StatusSession(f);
  DrawStatusLine(s);
  ExpectRow(f, 24, "7 " + Pad("JOHN DOE", 26) + Pad(std::string(kStatusBanner), 52),
            "hh" + std::string(78, 'p'));
  // The pieces are 12 + 40 + 28 = 80 columns. The last one starts at column 53, which puts "600K"
  // in columns 66 to 69, the four cells expected in the highlight colour.
  ExpectRow(f, 25,
            "G (12-19-26)" + Pad("  Sec(3)=20  Times On=41", 40) + "ALT-H=Help   600K  61 12:00 ",
            std::string(65, 'p') + "hhhh" + std::string(11, 'p'));
  EXPECT_EQ(s.status.shownMinutes, "61");
}

TEST(StatusLine, WideNodeNoNodeAndMonochrome) {
  SessionFixture f;
  Session& s = StatusSession(f);
  s.caller.nodeNumber = 120;
  s.caller.nodeText = "120";
  s.caller.nodeFieldWidth = 3;
  DrawStatusLine(s);
  // A node field of three columns takes its extra column from the banner, not from the name: 3 +
  // 26 + 51 = 80.
  ExpectRow(f, 24, "120" + Pad("JOHN DOE", 26) + Pad(std::string(kStatusBanner), 51),
            "hhh" + std::string(77, 'p'));

  s.caller.nodeNumber = 0;
  s.caller.nodeText = "";
  s.caller.nodeFieldWidth = 2;
  s.status.statusAttr = 7;
  DrawStatusLine(s);
  // Without a node number the field keeps its two blank columns, so the name does not move. With
  // statusAttr 7 these two cells are drawn in 112 like the rest of the row, while the memory
  // figure in row 25 follows statusAttr.
  ExpectRow(f, 24, "  " + Pad("JOHN DOE", 26) + Pad(std::string(kStatusBanner), 52),
            std::string(80, 'p'));
  EXPECT_EQ(f.screen().At(25, 66).attr, 7);
}

TEST(StatusLine, TimesOnSecurityAndToggles) {
  // Outside door mode the count is shown one higher (41 becomes 42), in door mode as it stands.
  // Zero values read N/A instead of a number. The letters in brackets come from printer (P), alarm
  // (A), useFossil (M) and page bell (B), and the brackets vanish when none is set.
  const struct {
    bool door;
    uint16_t timesOn;
    int security;
    bool printer, alarm, bell, fossil;
    const char* piece;  // row 25 from column 13
  } cases[] = {
      {false, 41, 20, false, false, false, false, "  Sec(3)=20  Times On=42     "},
      {true, 41, 20, false, false, false, false, "  Sec(3)=20  Times On=41     "},
      {false, 0, 0, false, false, false, false, "  Sec(3)=N/A  Times On=N/A     "},
      {true, 5, 20, true, true, false, true, "  Sec(3)=20  Times On=5  (PAM)"},
      {true, 5, 20, false, false, true, false, "  Sec(3)=20  Times On=5  (B)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    SessionFixture f;
    Session& s = StatusSession(f);
    s.doorMode = c.door;
    s.caller.timesOn = c.timesOn;
    s.caller.security = c.security;
    s.caller.printerOn = c.printer ? -1 : 0;
    s.caller.alarmOn = c.alarm ? -1 : 0;
    s.caller.pageBellOn = c.bell ? -1 : 0;
    s.host.useFossil = c.fossil;
    DrawStatusLine(s);
    std::string row = f.screen().RowText(25);
    EXPECT_EQ(row.substr(12, std::string(c.piece).size()), c.piece);
  }
}

TEST(StatusLine, UtilityModeBannerOnlyAndDisplayOff) {
  SessionFixture f;
  Session& s = StatusSession(f);
  s.utilityMode = true;
  DrawStatusLine(s);
  std::string banner = std::string(kStatusBanner) + "   ";
  EXPECT_EQ(f.screen().RowText(24), Pad(banner, 80));
  for (size_t col = 1; col <= banner.size(); ++col) EXPECT_EQ(f.screen().At(24, static_cast<int>(col)).attr, 112);
  EXPECT_EQ(f.Row(25), "");
  // The clock update is called as well, since it writes to row 25 by itself and must respect the
  // same conditions as the full drawing.
  UpdateStatusClock(s);
  EXPECT_EQ(f.Row(25), "");

  SessionFixture g;
  Session& t = StatusSession(g);
  t.caller.displayOn = 0;
  DrawStatusLine(t);
  UpdateStatusClock(t);
  EXPECT_EQ(g.Row(24), "");
  EXPECT_EQ(g.Row(25), "");
}

TEST(SysopKeys, TogglesHelpAndTheHelpTimeOut) {
  SessionFixture f;
  Session& s = StatusSession(f);
  DrawStatusLine(s);
  f.SysopPresses({kKeyF3, kKeyF7, 'a', kKeyEnter});
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "A");  // the function keys are not input
  EXPECT_EQ(s.caller.printerOn, -1);
  EXPECT_EQ(s.caller.alarmOn, -1);
  EXPECT_EQ(f.screen().RowText(25).substr(12, 30), "  Sec(3)=20  Times On=41  (PA)");

  // ALT-H: the help row; pressed again at once it goes.
  f.SysopPresses({kKeyAltH});
  f.SysopPresses({kKeyAltH, 'b', kKeyEnter}, 5);
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.status.helpShown, 0);
  EXPECT_EQ(f.screen().RowText(25).substr(0, 12), "G (12-19-26)");

  // Pressed once, it goes by itself after 15 seconds.
  f.SysopPresses({kKeyAltH});
  f.SysopPresses({}, 5);
  long shownAt = 0;
  // 20 * 182 / 10 = 364 ticks, about 20 seconds at 18.2 ticks a second. Enter has to come later
  // than the 15 seconds, or ReadLine would return with the help row still up.
  f.SysopPresses({'c', kKeyEnter}, 20 * kTicksPerSecond10 / 10);
  // The earlier hook is kept by value and called first, so the fixture's own work at each wait
  // still happens before the screen is examined. shownAt is 0 until the help row is seen, then the
  // time it was seen, then -1 once it has gone; the final check for -1 proves that the
  // expectations in here really ran.
  f.sp.clock->onWait = [&, inner = f.sp.clock->onWait] {
    inner();
    if (s.status.helpShown == 1 && shownAt == 0) {
      shownAt = f.clock().SecondsAfterMidnight();
      EXPECT_EQ(f.screen().RowText(25).substr(0, 47),
                "Toggles: F3=Printer  F7=Alarm  F9=Screen   (PA)");
    }
    if (shownAt > 0 && s.status.helpShown == 0) {
      long gone = f.clock().SecondsAfterMidnight() - shownAt;
      EXPECT_GE(gone, 15);
      EXPECT_LE(gone, 17);
      shownAt = -1;
    }
  };
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(shownAt, -1);
  EXPECT_EQ(f.screen().RowText(25).substr(0, 12), "G (12-19-26)");
}

TEST(SysopKeys, F9ThenAnyKeyBringsTheDisplayBack) {
  SessionFixture f;
  Session& s = StatusSession(f);
  s.con.screenRow = 12;
  DrawStatusLine(s);
  f.screen().Put(3, 1, "shown", 7);
  f.SysopPresses({kKeyF9});
  // 3276 ticks, three minutes. The row is redrawn with 58 instead of 61 minutes, which shows that
  // time went on counting while the display was off.
  f.SysopPresses({'x'}, 3 * 60 * kTicksPerSecond10 / 10);  // three minutes with the display off
  f.SysopPresses({'y', kKeyEnter});
  long minutesBefore = 0;
  f.sp.clock->onWait = [&, inner = f.sp.clock->onWait] {
    inner();
    if (s.caller.displayOn == 0 && minutesBefore == 0) {
      EXPECT_EQ(f.Row(3), "");
      EXPECT_EQ(f.Row(25), "");
      minutesBefore = 1;
    }
  };
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(minutesBefore, 1);
  EXPECT_EQ(s.caller.displayOn, -1);
  EXPECT_EQ(s.in.inputText, "Y");  // the x only switched the display on
  EXPECT_EQ(f.screen().RowText(12).substr(0, 21), "[ DISPLAY IS NOW ON ]");
  EXPECT_EQ(f.screen().At(12, 1).attr, 112);
  EXPECT_EQ(f.screen().RowText(25).substr(69, 4), "  58");  // redrawn with the minutes now
}

TEST(SysopKeys, F9IsNotASysopKeyInUtilityMode) {
  SessionFixture f;
  Session& s = f.NewSession(false);
  s.utilityMode = true;
  f.SysopPresses({kKeyF9, 'z', kKeyEnter});
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.caller.displayOn, -1);
  EXPECT_EQ(s.in.inputText, "Z");
}

TEST(StatusLine, MinutesFollowTheClockWhileWaiting) {
  SessionFixture f;
  Session& s = StatusSession(f);
  DrawStatusLine(s);
  s.cfg.idleMinutes = 30;
  // 2184 ticks are two minutes and the 5 extra carry the wait just past 12:02:00. The row still
  // reads 12:01, because the minutes left have not changed again since 12:01:01.
  f.CallerTypes("\r", 2 * 60 * kTicksPerSecond10 / 10 + 5);  // two minutes later
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  // Redrawn when the minutes left change (at 12:01:01), not with every minute of the clock.
  EXPECT_EQ(f.screen().RowText(25).substr(69, 11), "  59 12:01 ");
}

}  // namespace
}  // namespace kx
