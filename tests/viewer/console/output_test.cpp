// Console output: the message line to the caller and the local window, colours, the caller log
// and the host result file.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

// Colours are given in the order of the PC screen attribute, where 1 is blue and 4 is red; ANSI
// has these two the other way round, and 3 and 6 likewise. So foreground 4 becomes ANSI 31 but
// stays 4 in the local attribute. That attribute is foreground + 16 * background, plus 8 for
// bright and 128 for blink: 6 on 4 bright is 6 + 64 + 8 = 78.
TEST(Colour, AnsiOrderAndAttributes) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  const struct {
    int fg, bg, bright, blink;
    const char* ansi;
    int attr;
  } cases[] = {
      {4, 0, 1, 0, "\x1b[1;31;40m", 12},   // bright red
      {2, 0, 1, 0, "\x1b[1;32;40m", 10},   // bright green
      {3, 0, 1, 0, "\x1b[1;36;40m", 11},   // bright cyan
      {6, 0, 1, 0, "\x1b[1;33;40m", 14},   // yellow
      {7, 0, 0, 0, "\x1b[0;37;40m", 7},    // grey
      {1, 4, 0, 1, "\x1b[0;34;41;5m", 1 + 128 + 64},
      {6, 4, 1, 0, "\x1b[1;33;41m", 78},   // the status highlight pair
  };
  for (const auto& c : cases) {
    // Skipping the escape byte keeps a failure message from recolouring the terminal.
    SCOPED_TRACE(c.ansi + 1);
    s.con.fgColour = c.fg;
    s.con.bgColour = c.bg;
    s.con.brightFlag = c.bright;
    s.con.blinkFlag = c.blink;
    BuildColour(s);
    EXPECT_EQ(s.con.ansiPrefix, c.ansi);
    EXPECT_EQ(s.con.localAttr, c.attr);
    // The colour just built stays readable in lastColour, while the pending one falls back to grey
    // on black so that the next line does not inherit it.
    EXPECT_EQ(s.con.lastColour.fg, c.fg);
    EXPECT_EQ(s.con.fgColour, 7);  // pending colour reset
    EXPECT_EQ(s.con.bgColour, 0);
    EXPECT_EQ(s.con.brightFlag, 0);
    EXPECT_EQ(s.con.blinkFlag, 0);
  }
}

TEST(SendLine, BrightRedReachesAGraphicsCallerAsAnsi) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  Say(s, "Alarm", 4, 1);
  EXPECT_EQ(f.sent(), "\x1b[1;31;40mAlarm\r\n");
  EXPECT_EQ(f.Row(22), "Alarm");  // written on row 23, then the window scrolled
  EXPECT_EQ(f.screen().At(22, 1).attr, 12);
}

TEST(SendLine, NoEscapeSequenceWithoutGraphics) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.caller.ansiGraphics = false;
  // The session was set up with graphics on, so the colours are worked out again after the switch.
  SetUpColours(s);
  // The arguments after the text are foreground, bright and bell. The bell still reaches a caller
  // without graphics, ahead of the text.
  Say(s, "One", 4, 1, 1);
  SendBlankLine(s);
  s.con.lineText = "prompt?";
  s.con.lineEnd = 2;
  SendLine(s);
  EXPECT_EQ(f.sent(), "\aOne\r\n\r\nprompt?");
  EXPECT_EQ(s.con.ansiPrefix, "");
  EXPECT_EQ(f.sent().find('\x1b'), std::string::npos);
}

TEST(SendLine, LineEndsAndTheHostDefaultColour) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  // The host gives its default as an ANSI code, 32 for green, not in attribute order. Locally that
  // is 2, plus 8 for bright, hence 10.
  s.host.defaultColour = 32;
  s.host.defaultBright = 1;
  SetUpColours(s);
  EXPECT_EQ(s.con.ansiDefault, "\x1b[32;1m");
  EXPECT_EQ(s.con.defaultAttr, 10);
  s.con.lineText = "Name?";
  s.con.lineEnd = 2;
  SendLine(s);
  // A prompt ends with the host's default colour in place of CR LF, so what the caller types next
  // appears in that colour. The line end mode holds for one line only and returns to 0.
  EXPECT_EQ(f.sent(), "\x1b[0;37;40mName?\x1b[32;1m");
  EXPECT_EQ(s.con.lineEnd, 0);
}

// The switches affect the local beep alone: the caller is sent the bell character in all three
// cases. The bell request is used up by one line.
TEST(SendLine, BellRingsLocallyOnlyWithTheAlarmOnAndNoNobeep) {
  const struct {
    int alarm;
    bool noBeep;
    int beeps;
  } cases[] = {{-1, false, 1}, {0, false, 0}, {-1, true, 0}};
  for (const auto& c : cases) {
    SessionFixture f;
    Session& s = f.NewSession(true);
    s.caller.alarmOn = c.alarm;
    s.caller.noBeep = c.noBeep;
    Say(s, "Ring", 7, 0, 1);
    EXPECT_EQ(f.screen().beeps, c.beeps);
    EXPECT_EQ(f.sent().substr(0, 1), "\a");
    EXPECT_EQ(s.con.bellFlag, 0);
  }
}

TEST(ShowLocal, PromptsFullLinesAndScrolling) {
  SessionFixture f;
  Session& s = f.NewSession(false);
  s.con.screenRow = 5;
  f.screen().SetCursor(5, 1, false);
  s.con.lineText = "Command?";
  s.con.lineEnd = 1;
  SendLine(s);
  EXPECT_EQ(s.con.screenRow, 5);
  EXPECT_EQ(f.screen().cursorRow(), 5);
  // With line end 1 the row does not advance, and the cursor waits visibly behind the eight
  // characters of the prompt.
  EXPECT_EQ(f.screen().cursorCol(), 9);
  EXPECT_TRUE(f.screen().cursorVisible());
  // A full line right after a prompt is written over the prompt's row from column 1.
  s.con.lineText = "Full";
  SendLine(s);
  // The row is not erased first: "Full" replaces "Comm" and the rest of the prompt remains.
  EXPECT_EQ(f.Row(5), "Fulland?");
  EXPECT_EQ(s.con.screenRow, 6);
  EXPECT_EQ(f.screen().cursorCol(), 1);
  EXPECT_FALSE(f.screen().cursorVisible());

  // The 23rd row scrolls rows 1-23 only; the status rows stay.
  f.screen().Put(24, 1, "status 24", 112);
  f.screen().Put(25, 1, "status 25", 112);
  for (int i = 0; i < 30; ++i) {
    s.con.lineText = "line " + std::to_string(i);
    SendLine(s);
  }
  EXPECT_EQ(s.con.screenRow, 23);
  EXPECT_EQ(f.Row(22), "line 29");
  EXPECT_EQ(f.Row(1), "line 8");
  EXPECT_EQ(f.Row(23), "");
  EXPECT_EQ(f.Row(24), "status 24");
  EXPECT_EQ(f.Row(25), "status 25");
}

// With the display off, row 22 is where the message would have ended up after scrolling; it must
// stay empty although the caller still receives the text.
TEST(ShowLocal, DisplayOffLeavesTheLocalScreenAlone) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.caller.displayOn = 0;
  f.screen().Put(10, 1, "kept", 7);
  Say(s, "to the caller only", 4, 1);
  ClearScreen(s);
  EraseLine(s);
  ShowInputBox(s);
  EXPECT_EQ(f.Row(10), "kept");
  EXPECT_EQ(f.Row(22), "");
  EXPECT_NE(f.sent().find("to the caller only"), std::string::npos);
}

// A screen nobody sees (screen = none) gets no cell painted, while the window's next row, the
// cursor and the status rows' state follow the output exactly as on a screen that is shown.
TEST(ShowLocal, UnseenScreenIsNeverPaintedAndKeepsTheState) {
  SessionFixture shown, unseen;
  Session& a = shown.NewSession(true);
  Session& b = unseen.NewSession(true);
  SysSettings none;
  none.screen = SysSettings::Screen::kNone;
  // Moving the scripted screen out keeps it alive until the test ends; the assignment below would
  // otherwise destroy it.
  std::unique_ptr<Screen> scripted = std::move(unseen.sp.platform.screen);
  unseen.sp.platform.screen = MakeScreen(none, false);
  // This reference must be taken after the exchange, or it would name the screen that was
  // replaced.
  Screen& blank = *b.plat.screen;
  ASSERT_FALSE(blank.Painted());

  // Both sessions run this one sequence, so any difference in state comes from the screen alone.
  // It passes through scrolling, unfinished pieces, erasing, the help row and the clock, and
  // closes with a prompt that leaves the cursor visible.
  auto script = [](Session& s) {
    DrawStatusLine(s);
    ClearScreen(s);
    for (int i = 0; i < 30; ++i) Say(s, "line " + std::to_string(i), i % 8, i % 2);
    s.con.lineText = "a piece";
    SendPiece(s);
    ShowInputBox(s);
    EchoLine(s);
    EraseLine(s);
    HandleSysopKey(s, kKeyAltH);  // the help row
    // The minutes are changed by hand so that the status clock has something new to show.
    s.clk.minutesText = "42";
    UpdateStatusClock(s);
    s.con.screenRow = 7;
    s.con.lineText = "View command? ";
    s.con.lineEnd = 1;
    SendLine(s);
  };
  script(a);
  script(b);

  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      Cell c = blank.At(row, col);
      ASSERT_TRUE(c.ch == ' ' && c.attr == 7) << "row " << row << " col " << col;
    }
  }
  EXPECT_NE(shown.Row(25), "");  // the same output paints the screen that is shown
  EXPECT_NE(shown.Row(1), "");
  EXPECT_EQ(b.con.screenRow, a.con.screenRow);
  EXPECT_EQ(blank.cursorRow(), a.plat.screen->cursorRow());
  EXPECT_EQ(blank.cursorCol(), a.plat.screen->cursorCol());
  EXPECT_EQ(blank.cursorVisible(), a.plat.screen->cursorVisible());
  EXPECT_EQ(b.con.localAttr, a.con.localAttr);
  // Checked against a fixed value, since two sessions that both failed to show the help row would
  // also agree.
  EXPECT_EQ(b.status.helpShown, 1);
  EXPECT_EQ(b.status.helpUntil, a.status.helpUntil);
  EXPECT_EQ(b.status.shownMinutes, "42");
  EXPECT_EQ(b.status.statusAttr, a.status.statusAttr);
  EXPECT_EQ(unseen.sent(), shown.sent());  // the caller gets the same either way
}

TEST(ClearAndErase, BothSidesWithAndWithoutAnsiTerminal) {
  for (int ansi : {1, 0}) {
    SCOPED_TRACE(ansi);
    SessionFixture f;
    Session& s = f.NewSession(true);
    s.caller.ansiTerminal = ansi;
    f.screen().Put(3, 1, "row three", 7);
    f.screen().Put(24, 1, "status", 112);
    ClearScreen(s);
    EXPECT_EQ(f.sent(), ansi ? "\x1b[2J" : "\f");
    EXPECT_EQ(f.Row(3), "");
    EXPECT_EQ(f.Row(24), "status");
    // The window starts again at row 1, which is therefore the row that EraseLine works on below.
    EXPECT_EQ(s.con.screenRow, 1);
    f.line().sent.clear();
    f.screen().Put(1, 1, std::string(80, 'x'), 7);
    s.con.lineEnd = 1;
    EraseLine(s);
    // Without ANSI the row is overwritten with 78 blanks between two carriage returns. Stopping
    // short of column 80 keeps the caller's cursor from wrapping to the next row. The local row is
    // blanked to the same width, which leaves the last two x.
    EXPECT_EQ(f.sent(), ansi ? "\r\x1b[K" : "\r" + std::string(78, ' ') + "\r");
    EXPECT_EQ(f.Row(1), std::string(78, ' ') + "xx");
    EXPECT_EQ(s.con.lineEnd, 0);
  }
}

TEST(EntryBoxes, InputBoxAndCharBox) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.con.screenRow = 4;
  f.screen().SetCursor(4, 10, true);
  ShowInputBox(s);
  // The box is 14 characters wide, so from column 10 the cursor ends at 24. Going back 13 puts it
  // at 11, the first cell inside the bracket.
  EXPECT_EQ(f.sent(), "\x1b[1;33m(            )\x1b[13D" + s.con.ansiDefault);
  EXPECT_EQ(f.Row(4), std::string(9, ' ') + "(            )");
  EXPECT_EQ(f.screen().At(4, 10).attr, 14);
  EXPECT_EQ(f.screen().cursorCol(), 11);

  f.line().sent.clear();
  f.screen().SetCursor(4, 30, true);
  ShowCharBox(s, 'Y');
  // Three characters from column 30 leave the cursor at 33; two back puts it on the letter itself,
  // at 31.
  EXPECT_EQ(f.sent(), "\x1b[1;33;40m(\x1b[0;37;40mY\x1b[1;33;40m)" + s.con.ansiDefault + "\x1b[2D");
  EXPECT_EQ(f.screen().cursorCol(), 31);

  SessionFixture g;
  Session& t = g.NewSession(true);
  // Placing the cursor inside a box needs ANSI cursor movement, so without it neither box is sent
  // at all.
  t.caller.ansiTerminal = 0;
  ShowInputBox(t);
  ShowCharBox(t, 'N');
  EXPECT_EQ(g.sent(), "");
}

// A log line is six blanks and a 56-character field, 62 in all. "short" is padded with 51 blanks,
// and a message of 70 loses its last 14 characters.
TEST(CallerLog, SixtyTwoCharacterLinesAppended) {
  EXPECT_EQ(CallerLogLine("short"), "      short" + std::string(51, ' '));
  std::string longMessage(70, 'm');
  EXPECT_EQ(CallerLogLine(longMessage), "      " + std::string(56, 'm'));

  SessionFixture f;
  test::WriteFile(f.Path("CALLER1"), "existing\r\n");
  Session& s = f.NewSession(true);
  s.host.callerLogPath = "C:\\CALLER1";
  s.con.lineText = "first";
  LogCaller(s);
  s.con.lineText = "second";
  LogCaller(s);
  EXPECT_EQ(s.con.lineText, "second");  // left unchanged
  EXPECT_EQ(test::ReadFile(f.Path("CALLER1")),
            "existing\r\n" + CallerLogLine("first") + "\r\n" + CallerLogLine("second") + "\r\n");
}

// A library's words are logged whole: over as many lines as they take, broken at blanks.
TEST(CallerLog, LongTextOverSeveralLines) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.host.callerLogPath = "C:\\CALLER1";
  const std::string text =
      "H9.TXZ: the decoder needs more memory than the limit allows, and a word longer than "
      "any line: " + std::string(70, 'w');
  s.con.lineText = text;
  LogCallerInFull(s);
  EXPECT_EQ(s.con.lineText, text);
  EXPECT_EQ(test::ReadFile(f.Path("CALLER1")),
            CallerLogLine("H9.TXZ: the decoder needs more memory than the limit") + "\r\n" +
                CallerLogLine("allows, and a word longer than any line:") + "\r\n" +
                CallerLogLine(std::string(56, 'w')) + "\r\n" +
                CallerLogLine(std::string(14, 'w')) + "\r\n");
}

TEST(CallerLog, NocallerUtilityModeAndThePrinter) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.host.callerLogPath = "C:\\CALLER";
  // The printer device is a path of the real file system, while the caller log is named by its DOS
  // path.
  s.plat.settings.printerDevice = f.Path("LPT1.OUT");
  s.caller.printerOn = -1;
  // This switch silences the log file only; the printer copy is governed by printerOn, where -1
  // means on.
  s.caller.noCallerLog = true;
  s.con.lineText = "printed only";
  LogCaller(s);
  EXPECT_FALSE(test::FileExists(f.Path("CALLER")));
  EXPECT_EQ(test::ReadFile(f.Path("LPT1.OUT")), CallerLogLine("printed only") + "\r\n");

  s.caller.noCallerLog = false;
  s.caller.printerOn = 0;
  s.con.lineText = "logged only";
  LogCaller(s);
  EXPECT_EQ(test::ReadFile(f.Path("CALLER")), CallerLogLine("logged only") + "\r\n");
  EXPECT_EQ(test::ReadFile(f.Path("LPT1.OUT")), CallerLogLine("printed only") + "\r\n");

  s.utilityMode = true;
  s.con.lineText = "never";
  LogCaller(s);
  EXPECT_EQ(test::ReadFile(f.Path("CALLER")), CallerLogLine("logged only") + "\r\n");

  // A log that cannot be opened: nothing logged, and the printer copy is skipped too.
  s.utilityMode = false;
  s.caller.printerOn = -1;
  s.host.callerLogPath = "C:\\NO\\SUCH\\DIR\\CALLER";
  s.con.lineText = "lost";
  LogCaller(s);
  EXPECT_EQ(test::ReadFile(f.Path("LPT1.OUT")), CallerLogLine("printed only") + "\r\n");
}

// A line the sysop must find lands in every log of ours that is set, and in the system log when
// none is set or none could be written.
TEST(SysopLog, CallerLogErrorLogOrSyslog) {
  const struct {
    const char* what;
    const char* callerLog;  // "" none
    const char* errorLog;   // "" none
    bool inCallerLog, inErrorLog, inSyslog;
  } cases[] = {
      {"both set", "C:\\CALLER@NODE@", "C:\\ERRORS", true, true, false},
      {"caller log only", "C:\\CALLER@NODE@", "", true, false, false},
      {"error log only", "", "C:\\ERR@NODE@", false, true, false},
      {"neither", "", "", false, false, true},
      {"neither writable", "C:\\NO\\DIR\\CALLER", "C:\\NO\\DIR\\ERRORS", false, false, true},
  };
  for (const auto& c : cases) {
    SessionFixture f;
    Session& s = f.NewSession(true);
    s.caller.nodeText = "2";
    s.host.callerLogPath = ExpandNodeMacro(s, c.callerLog);
    s.plat.settings.errorLog = c.errorLog;
    std::vector<std::string> syslogged;
    s.plat.systemLog = [&](const std::string& line) { syslogged.push_back(line); };
    LogForSysop(s, "Session ended: the caller hung up");
    const std::string callerLog = test::ReadFile(f.Path("CALLER2"));
    EXPECT_EQ(callerLog, c.inCallerLog ? CallerLogLine("Session ended: the caller hung up") + "\r\n" : "")
        << c.what;
    const std::string errorLog = test::ReadFile(f.Path(std::string(c.errorLog).find("ERR@") != std::string::npos
                                                           ? "ERR2" : "ERRORS"));
    EXPECT_EQ(errorLog.find(" node 2: Session ended: the caller hung up\n") != std::string::npos, c.inErrorLog)
        << c.what << ": " << errorLog;
    EXPECT_EQ(syslogged, c.inSyslog ? std::vector<std::string>{"node 2: Session ended: the caller hung up"}
                                    : std::vector<std::string>{})
        << c.what;
  }
}

TEST(ResultFile, GreenAndRedLinesWithoutAFinalLineEnd) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.con.lineText = "first";
  AppendResult(s);
  // The failure mark turns a single result line red (@X0C instead of @X0A) and is cleared by
  // writing it.
  s.con.viewFailed = true;
  s.con.lineText = "second";
  AppendResult(s);
  EXPECT_FALSE(s.con.viewFailed);
  // Each entry puts its CR LF in front of itself, which is why the file starts with an empty line
  // and has no line end after the last entry.
  EXPECT_EQ(test::ReadFile(f.NodePath("PCBVIEW.RES")), "\r\n@X0Afirst\r\n@X0Csecond");
}

TEST(SendLine, TimeUsedUpEndsTheSessionWithoutTheFlagArchive) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  // The clock runs at 18.2 ticks a second, so 61 minutes are 66612 ticks, one minute more than the
  // session was given. The limit is checked before anything is sent, so the text never goes out.
  f.clock().AdvanceTicks(61L * 60 * 182 / 10);  // 61 minutes later
  EXPECT_TRUE(f.Catch([&] { Say(s, "late"); }));
  EXPECT_TRUE(s.flag.flagArchiveLeftOff);
  EXPECT_EQ(f.sent().find("late"), std::string::npos);

  SessionFixture g;  // utility mode has no time limit
  Session& t = g.NewSession(false);
  t.utilityMode = true;
  g.clock().AdvanceTicks(61L * 60 * 182 / 10);
  EXPECT_FALSE(g.Catch([&] { Say(t, "late"); }));
}

}  // namespace
}  // namespace kx
