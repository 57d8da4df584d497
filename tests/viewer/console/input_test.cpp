// Answers from the caller and the console, the interrupt keys, the carrier, the session clock.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace kx {
namespace {

using test::SessionFixture;

constexpr long kTicksPerMinute = 60L * 182 / 10;

struct AnswerCase {
  const char* name;
  const char* allowed;
  int maxLen;
  const char* typed;
  const char* answer;
  const char* echoed;  // what the caller got back before the line end
};

TEST(ReadLine, EditingAnAnswer) {
  const AnswerCase cases[] = {
      {"plain", "", 16, "read me\r", "READ ME", "read me"},
      {"first key not allowed", "RLH?", 16, "xr1\r", "R1", "r1"},
      {"question mark allowed", "RLH?", 16, "?\r", "?", "?"},
      {"beyond the limit", "", 3, "abcde\b\bxy\r", "AXY", "abc\b \b\b \bxy"},
      {"backspace on empty", "", 16, "\b\bk\r", "K", "k"},
      {"delete is a backspace", "", 16, "ab\x7f\r", "A", "ab\b \b"},
      {"control keys ignored", "", 16, "a\x01\x1b\tb\r", "AB", "ab"},
      {"cp437 kept", "", 16, "\x84x\r", "\x84X", "\x84x"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    Session& s = f.NewSession(true);
    s.caller.ansiGraphics = false;
    s.in.allowedKeys = c.allowed;
    s.in.inputMaxLen = c.maxLen;
    f.CallerTypes(c.typed);
    ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
    EXPECT_EQ(s.in.inputText, c.answer);
    EXPECT_EQ(f.sent(), std::string(c.echoed) + "\r\n");
    EXPECT_EQ(s.in.inputMaxLen, 16);
    EXPECT_EQ(s.con.lineEnd, 0);
  }
}

TEST(ReadLine, LocalEchoBehindThePrompt) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.con.screenRow = 10;
  f.screen().SetCursor(10, 1, false);
  s.con.lineText = "Answer?";
  s.con.lineEnd = 1;
  SendLine(s);
  f.CallerTypes("ab\bc\r");
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(f.Row(10), "Answer?ac");
  EXPECT_EQ(f.screen().At(10, 8).attr, s.con.defaultAttr);
  EXPECT_EQ(s.con.screenRow, 11);  // Enter moved on
  EXPECT_EQ(s.con.lineText, "");   // the blank line of Enter
}

TEST(ReadLine, PrefilledDefault) {
  const struct {
    const char* typed;
    const char* answer;
    const char* echoed;
  } cases[] = {
      {"\r", "*.TXT", ""},
      {"\b\r", "*.TX", "\b \b"},
      {"r\r", "R", "\b \b\b \b\b \b\b \b\b \br"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionFixture f;
    Session& s = f.NewSession(true);
    s.caller.ansiGraphics = false;
    s.in.inputText = "*.txt";
    s.in.prefilled = 1;
    f.CallerTypes(c.typed);
    ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
    EXPECT_EQ(s.in.inputText, c.answer);
    EXPECT_EQ(f.sent(), std::string(c.echoed) + "\r\n");
    EXPECT_EQ(s.in.prefilled, std::string(c.typed) == "\r" ? 1 : 0);
  }
}

TEST(ReadLine, PasswordDotsEraseAfterEnterAndTypeAhead) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.caller.ansiGraphics = false;
  f.line().hangUpWhenDone = false;
  f.line().Type("typed too early");
  ASSERT_TRUE(f.line().ByteWaiting());  // already received when the prompt comes
  s.in.passwordEcho = 1;
  s.in.eraseAfterEnter = 1;
  f.CallerTypes("secret\r");
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "SECRET");
  EXPECT_EQ(f.sent(), "......\r\x1b[K");
}

TEST(ReadLine, CursorKeysGiveOneLetterAnswers) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.caller.ansiGraphics = false;
  s.in.cursorKeys = 1;
  s.in.allowedKeys = "PYT";
  // Left is not allowed (ignored); PgDn from the caller answers Y.
  f.CallerTypes(std::string("\0K\0Q", 4));
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "Y");

  f.SysopPresses({kKeyHome});
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "T");

  // Without cursor keys an extended key (the NUL and the byte behind it) is ignored as a whole:
  // a PgDn from the caller does not type the "Q" of its scan code.
  s.in.cursorKeys = 0;
  s.in.allowedKeys = "";
  f.CallerTypes(std::string("\0QZ\r", 4));
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "Z");
  EXPECT_EQ(f.sent().substr(f.sent().size() - 3), "Z\r\n");

  // A NUL with nothing behind it is dropped after a short wait; the keys that come later count.
  f.CallerTypes(std::string("\0", 1));
  f.CallerTypes("ok\r", 5);
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.in.inputText, "OK");
}

TEST(ReadLine, InactivityLogsOffButNotInUtilityMode) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.cfg.idleMinutes = 5;
  f.hangUpAfterScript = false;
  f.IdleWaits(1);
  long start = f.clock().SecondsAfterMidnight();
  EXPECT_TRUE(f.Catch([&] { ReadLine(s); }));
  long waited = f.clock().SecondsAfterMidnight() - start;
  EXPECT_GE(waited, 300);
  EXPECT_LE(waited, 302 + kReadLastWordsSeconds);  // then the caller has time to read why
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(f.sent().substr(0, 2 + s.con.ansiPrefix.size()), s.con.ansiPrefix + "\r\n");

  SessionFixture g;
  Session& t = g.NewSession(false);
  t.utilityMode = true;
  t.cfg.idleMinutes = 5;
  g.SysopPresses({'k', kKeyEnter}, 20 * kTicksPerMinute);  // 20 minutes later
  ASSERT_FALSE(g.Catch([&] { ReadLine(t); }));
  EXPECT_EQ(t.in.inputText, "K");
}

TEST(ReadLine, AUtilityRunWithoutALocalKeyboardDoesNotWaitForEver) {
  SessionFixture f;
  Session& s = f.NewSession(false);
  s.utilityMode = true;
  f.sp.platform.screen = std::make_unique<Screen>();  // headless: no terminal, no keys
  EXPECT_TRUE(f.Catch([&] { ReadLine(s); }));
  EXPECT_TRUE(s.ended);
}

TEST(ReadLine, CarrierLossEndsTheSessionAtOnce) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.in.interruptible = 1;
  f.CallerTypes("ab", 3);  // then the script runs out and the line drops
  EXPECT_TRUE(f.Catch([&] { ReadLine(s); }));
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(s.in.interruptible, 0);
  EXPECT_FALSE(s.flag.flagArchiveLeftOff);
}

TEST(ReadLine, TimeUsedUpWhileWaiting) {
  SessionFixture f;
  Session& s = f.NewSession(true);
  s.cfg.idleMinutes = 100;
  f.hangUpAfterScript = false;
  f.IdleWaits(1);
  EXPECT_TRUE(f.Catch([&] { ReadLine(s); }));
  EXPECT_TRUE(s.flag.flagArchiveLeftOff);
  EXPECT_EQ(f.sent(), "");  // no message
}

TEST(SessionClock, CrossingMidnightKeepsTheMinutesLeft) {
  SessionFixture f;
  f.clock().SetTime(23, 50, 0);
  Session& s = f.NewSession(true);  // 60 minutes from 23:50
  EXPECT_EQ(s.clk.minutesText, "61");
  s.cfg.idleMinutes = 100;
  f.CallerTypes("x\r", 20 * kTicksPerMinute);  // answered at 00:10
  ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
  EXPECT_EQ(s.clk.minutesText, "41");
  EXPECT_EQ(f.clock().DateYYMMDD(), "261221");

  // The time limit still holds after midnight: at 00:51 the session is over.
  f.clock().AdvanceTicks(41 * kTicksPerMinute);
  EXPECT_TRUE(f.Catch([&] { Say(s, "too late"); }));
  EXPECT_TRUE(s.flag.flagArchiveLeftOff);
}

// The clock set back or forward an hour (daylight saving) in the middle of a session: the caller
// keeps the minutes the session has left, and the limit still holds once they are used up.
TEST(SessionClock, ChangeOfTheTimeOfDayKeepsTheMinutesLeft) {
  for (int hourTo : {0, 2}) {
    SCOPED_TRACE(hourTo);
    SessionFixture f;
    f.clock().SetTime(1, 50, 0);
    Session& s = f.NewSession(true);  // 60 minutes from 01:50
    s.cfg.idleMinutes = 100;
    f.CallerTypes("x\r", 10 * kTicksPerMinute);  // answered 10 minutes later
    bool jumped = false;
    auto script = f.clock().onWait;
    f.clock().onWait = [&, script] {
      // At 01:55 the clock jumps to 00:55 or 02:55.
      if (!jumped && f.clock().TimeText() == "01:55:00") {
        f.clock().SetTime(hourTo, 55, 0);
        jumped = true;
      }
      script();
    };
    ASSERT_FALSE(f.Catch([&] { ReadLine(s); }));
    ASSERT_TRUE(jumped);
    EXPECT_EQ(s.clk.minutesText, "51");
    EXPECT_FALSE(f.Catch([&] { Say(s, "still here"); }));
    f.clock().AdvanceTicks(51 * kTicksPerMinute);
    EXPECT_TRUE(f.Catch([&] { Say(s, "too late"); }));
    EXPECT_TRUE(s.flag.flagArchiveLeftOff);
  }
}

TEST(CheckInterrupt, CtrlKAndCtrlXStopCtrlSPauses) {
  for (char key : {'\x0b', '\x18'}) {
    SessionFixture f;
    Session& s = f.NewSession(true);
    f.line().hangUpWhenDone = false;
    s.in.interruptible = 1;
    s.in.pagingActive = 0;
    f.line().Type(std::string(1, key));
    Say(s, "line");
    EXPECT_EQ(s.in.abortFlag, 1);
    EXPECT_EQ(s.in.interruptible, 0);
  }
  {
    SessionFixture f;  // the sysop's Ctrl-K works the same in a local session
    Session& s = f.NewSession(false);
    s.in.interruptible = 1;
    f.screen().keys = {11};
    Say(s, "line");
    EXPECT_EQ(s.in.abortFlag, 1);
  }
  {
    SessionFixture f;  // Ctrl-S, then any key resumes; that key is dropped
    Session& s = f.NewSession(true);
    s.in.interruptible = 1;
    f.line().hangUpWhenDone = false;
    f.line().Type("\x13");
    f.CallerTypes("q", 50);
    f.hangUpAfterScript = false;
    long start = f.clock().Ticks();
    Say(s, "line");
    EXPECT_EQ(f.clock().Ticks() - start, 51);
    EXPECT_EQ(s.in.abortFlag, 0);
    EXPECT_EQ(s.in.interruptible, 1);
    EXPECT_FALSE(f.line().ByteWaiting());  // the q was taken
  }
  {
    SessionFixture f;  // Ctrl-S and nothing: 120 seconds
    Session& s = f.NewSession(true);
    s.in.interruptible = 1;
    f.line().hangUpWhenDone = false;
    f.line().Type("\x13");
    long start = f.clock().Ticks();
    Say(s, "line");
    EXPECT_EQ(f.clock().Ticks() - start, 2184);
  }
  {
    SessionFixture f;  // a hang-up during the pause ends the session
    Session& s = f.NewSession(true);
    s.in.interruptible = 1;
    f.line().hangUpWhenDone = false;
    f.line().Type("\x13");
    f.IdleWaits(10);
    EXPECT_TRUE(f.Catch([&] { Say(s, "line"); }));
  }
}

TEST(CheckInterrupt, CountsLinesForThePagerOnlyWhenPaging) {
  SessionFixture f;
  Session& s = f.NewSession(false);
  s.caller.pageLength = 1000;  // no page is full
  s.in.pagingActive = 1;
  s.in.lineCount = 0;
  Say(s, "one");
  Say(s, "two");
  EXPECT_EQ(s.in.lineCount, 2);
  s.in.pagingActive = 0;
  Say(s, "three");
  EXPECT_EQ(s.in.lineCount, 2);
}

TEST(Delay, TicksAcrossMidnight) {
  SessionFixture f;
  Session& s = f.NewSession(false);
  const struct {
    long startTick, ticks;
  } cases[] = {{1000, 36}, {kTicksPerDay - 10, 36}, {kTicksPerDay - 1, 1}, {500, 0}, {500, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startTick);
    f.clock().AdvanceTicks(c.startTick - f.clock().Ticks());
    long before = f.clock().waits;
    Delay(s, c.ticks);
    EXPECT_EQ(f.clock().waits - before, c.ticks > 0 ? c.ticks : 0);
    EXPECT_EQ(f.clock().Ticks(), (c.startTick + std::max(0L, c.ticks)) % kTicksPerDay);
  }
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The last message's wait: a key ends it (once what a transfer left has settled), else ten
// seconds do; a hang-up ends it at once.
TEST(WaitForCallerToRead, AKeyTenSecondsOrAHangUp) {
  const struct {
    const char* what;
    long keyAfterWaits;  // -1: no key
    bool hangsUp;
    long fromTicks, toTicks;
  } cases[] = {
      {"a key after a second", 18, false, 18, 20},
      {"no key", -1, false, 182, 184},
      {"a hang-up", -1, true, 0, 2},
  };
  for (const auto& c : cases) {
    test::SessionFixture f;
    Session& s = f.NewSession(true);
    f.hangUpAfterScript = c.hangsUp;
    if (c.keyAfterWaits >= 0) f.CallerTypes("x", c.keyAfterWaits);
    else if (!c.hangsUp) f.IdleWaits(1000);
    else f.IdleWaits(0);
    const long start = f.clock().Ticks();
    EXPECT_FALSE(f.Catch([&] { WaitForCallerToRead(s); })) << c.what;
    const long waited = f.clock().Ticks() - start;
    EXPECT_GE(waited, c.fromTicks) << c.what;
    EXPECT_LE(waited, c.toTicks) << c.what;
    EXPECT_NE(f.sent().find("(Press a key to go back to the board)"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace kx
