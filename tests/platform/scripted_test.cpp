// The scripted platform that session tests stand on: typed input waits for the text it answers,
// the clock moves only by waits and across midnight, the runner records what it ran.
#include "platform/scripted.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace kx {
namespace {

// Asks ByteWaiting before each ReadByte, so the -1 of an empty line never ends up in the text as a
// 0xFF byte.
std::string Drain(ScriptedLine& line) {
  std::string got;
  while (line.ByteWaiting()) got += static_cast<char>(line.ReadByte());
  return got;
}

TEST(ScriptedLineTest, TypesOnlyAfterTheTextAppears) {
  ScriptedLine line;
  ASSERT_EQ(line.Open(1, 4, 2, true), 0x1954);
  EXPECT_EQ(line.openedPort, 1);
  EXPECT_EQ(line.openedFlow, 2);
  EXPECT_TRUE(line.openedFossil);
  // By default the line hangs up once its script is used up, which would fail the CarrierLost
  // check at the end.
  line.hangUpWhenDone = false;
  line.Type("Y", "Continue?");
  line.Type("R\r", "Command?");
  line.Type("Q\r", "Command?");  // the second prompt, not the one already matched
  EXPECT_FALSE(line.ByteWaiting());
  // The prompt arrives in two pieces: "Con" releases nothing, and "tinue?" completes the match.
  line.Send("Welcome\r\nCon");
  EXPECT_EQ(Drain(line), "");
  line.Send("tinue?");
  EXPECT_EQ(Drain(line), "Y");
  line.Send("Command? ");
  EXPECT_EQ(Drain(line), "R\r");
  // "Command?" is already in the sent text, but "R\r" has used up that match, so "Q\r" waits for
  // the next one.
  EXPECT_EQ(Drain(line), "");
  line.Send("Member? ... Command? ");
  EXPECT_EQ(Drain(line), "Q\r");
  EXPECT_FALSE(line.CarrierLost());
  EXPECT_EQ(line.sent, "Welcome\r\nContinue?Command? Member? ... Command? ");
}

TEST(ScriptedLineTest, HangsUpWhenTheScriptIsUsedUp) {
  ScriptedLine line;
  line.Open(1, 4, 0, false);
  line.Type("AB");
  EXPECT_EQ(line.ReadByte(), 'A');
  line.Flush();  // type-ahead dropped
  EXPECT_FALSE(line.CarrierLost());
  // Emptying the script does not drop the carrier. The read that finds nothing returns -1, and
  // from then on Send records nothing.
  EXPECT_EQ(line.ReadByte(), -1);
  EXPECT_TRUE(line.CarrierLost());
  line.Send("lost");
  EXPECT_EQ(line.sent.find("lost"), std::string::npos);

  ScriptedLine closed;  // never opened: no carrier to lose
  EXPECT_FALSE(closed.ByteWaiting());
  EXPECT_FALSE(closed.CarrierLost());
  ScriptedLine refused;
  refused.openAnswer = 5;
  EXPECT_EQ(refused.Open(1, 4, 0, true), 5);
  EXPECT_FALSE(refused.open);
}

TEST(ScriptedClockTest, MovesByWaitsAndAcrossMidnight) {
  ScriptedClock clock;
  EXPECT_EQ(clock.TimeText(), "12:00:00");
  clock.SetTime(23, 59, 50);
  EXPECT_EQ(clock.SecondsAfterMidnight(), 23 * 3600 + 59 * 60 + 50);
  EXPECT_EQ(clock.TimeText(), "23:59:50");
  int seen = 0;
  clock.onWait = [&] { ++seen; };
  // A tick is about 1/18.2 second, so 182 waits of one tick carry 23:59:50 just to midnight, where
  // the tick count starts again and the date moves on.
  for (int i = 0; i < 182; ++i) clock.WaitForInput(-1, -1, 1);  // ten seconds
  EXPECT_EQ(seen, 182);
  EXPECT_EQ(clock.waits, 182);
  EXPECT_EQ(clock.TimeText(), "00:00:00");
  EXPECT_LT(clock.Ticks(), 20);
  EXPECT_EQ(clock.DateYYMMDD(), "261221");
  EXPECT_EQ(clock.DateText(), "12-21-2026");
  clock.date = "991231";
  clock.SetTime(23, 59, 59);
  // About 36 ticks, nearly two seconds, from one second before midnight. Year 99 has to roll over
  // to 00 and be shown as 2000.
  clock.AdvanceTicks(kTicksPerDay / 86400 * 2);
  EXPECT_EQ(clock.DateYYMMDD(), "000101");
  EXPECT_EQ(clock.DateText(), "01-01-2000");
  // Rounding must not lose a second: 00:00:01 is about 18.2 ticks, and 18 whole ticks would read
  // back as second 0.
  for (int h : {0, 1, 9, 12, 13, 23}) {
    for (int m : {0, 30, 59}) {
      for (int s : {0, 1, 31, 59}) {
        clock.SetTime(h, m, s);
        EXPECT_EQ(clock.SecondsAfterMidnight(), h * 3600 + m * 60 + s);
      }
    }
  }
}

TEST(ScriptedPlatformTest, FilesOnDriveCAndRecordedChildren) {
  char tmpl[] = "/tmp/kxscrXXXXXX";
  std::string root = mkdtemp(tmpl);
  ScriptedPlatform sp(root);
  EXPECT_EQ(sp.platform.programDirectory, root + "/");
  // Written with a DOS name and looked up in lower case with forward slashes: both must reach the
  // same file under root.
  ASSERT_TRUE(sp.platform.files->WriteWhole("C:\\TEST.TXT", "x"));
  EXPECT_TRUE(sp.platform.files->Exists("c:/test.txt"));
  EXPECT_EQ(sp.platform.screen.get(), sp.screen);
  // sp.screen points at the screen the platform owns, so keys pushed here come out of the
  // platform's ReadKey.
  sp.screen->keys.push_back(kKeyF3);
  EXPECT_EQ(sp.platform.screen->ReadKey(), kKeyF3);
  EXPECT_EQ(sp.platform.screen->ReadKey(), kKeyNone);

  ChildRequest r;
  r.argv = {"unzip", "X.ZIP"};
  sp.runner->action = [](const ChildRequest&) {
    ChildResult res;
    res.started = true;
    res.exitCode = 0;
    return res;
  };
  EXPECT_TRUE(sp.platform.runner->Run(r, {}).started);
  ASSERT_EQ(sp.runner->requests.size(), 1u);
  EXPECT_EQ(sp.runner->requests[0].argv[1], "X.ZIP");

  sp.platform.settings.drives['D'] = root;
  // The new drive is entered in the settings before the files are reset. C and D share one root,
  // so the file written through C shows up on D.
  sp.ResetFiles(root);
  EXPECT_TRUE(sp.platform.files->Exists("D:\\TEST.TXT"));
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace kx
