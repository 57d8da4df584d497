// The pager's answers: what each one asks of the sending Part, and the prompts themselves.
#include <gtest/gtest.h>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/commands/pager.h"

namespace kx {
namespace {

using test::view::ReadFixture;

// One row of the answer table: the pager's state before the prompt, the keys typed and the state
// expected afterwards. Kind 0 ignores F and T, kind 1 takes them but ignores R, and kind 2 also
// takes R.
struct PagerCase {
  int pagerKind;
  // First column on view: 1 for the left view, 54 for the right. ">" moves from 1 to 54 and "<"
  // moves back.
  int colStart;
  const char* answer;
  // What the answer left behind.
  bool abort, find, repeat, pageUp, top, scroll, flag, nonStop;
  int colAfter;
};

// Answers are not judged by their first letter alone. "NS" turns on non-stop while "N" and "NX"
// abort; "FL" and "FLAG" ask to flag the whole file, while "F" and "FLAGS" ask for a find.
TEST(Pager, AnswersBecomeRequests) {
  const PagerCase cases[] = {
      {1, 1, "", false, false, false, false, false, false, false, false, 1},
      {1, 1, "Y", false, false, false, false, false, false, false, false, 1},
      {1, 1, "N", true, false, false, false, false, false, false, false, 1},
      {1, 1, "NX", true, false, false, false, false, false, false, false, 1},
      {1, 1, "Q", true, false, false, false, false, false, false, false, 1},
      {1, 1, "NS", false, false, false, false, false, false, false, true, 1},
      {1, 1, "F", false, true, false, false, false, false, false, false, 1},
      {1, 1, "FLAGS", false, true, false, false, false, false, false, false, 1},
      {1, 1, "FLAG", false, false, false, false, false, false, true, false, 1},
      {1, 1, "FL", false, false, false, false, false, false, true, false, 1},
      {2, 1, "R", false, false, true, false, false, false, false, false, 1},
      {1, 1, "P", false, false, false, true, false, false, false, false, 1},
      {1, 1, "T", false, false, false, false, true, false, false, false, 1},
      {1, 1, ">", false, false, false, false, false, true, false, false, 54},
      {1, 54, "<", false, false, false, false, false, true, false, false, 1},
      // Keys the prompt does not offer are ignored as first keys: the answer is empty.
      {1, 1, "<", false, false, false, false, false, false, false, false, 1},
      {1, 1, "R", false, false, false, false, false, false, false, false, 1},
      {0, 1, "F", false, false, false, false, false, false, false, false, 1},
      {0, 1, "T", false, false, false, false, false, false, false, false, 1},
  };
  for (const PagerCase& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " kind " + std::to_string(c.pagerKind));
    // Requests stay set in the session after the call, so each row needs a new one.
    ReadFixture f;
    Session& s = f.NewSession();
    s.disp.pagerKind = c.pagerKind;
    s.disp.colStart = c.colStart;
    s.in.pagingActive = 1;
    // A full page with paging active is what makes PagerCheck prompt; with fewer lines it returns
    // without asking.
    s.in.lineCount = s.caller.pageLength;
    f.Answer("More? ", std::string(c.answer) + "\r");
    // Even an aborting answer only sets a flag for the calling code to act on; the session itself
    // goes on.
    ASSERT_FALSE(f.Catch([&] { PagerCheck(s); }));
    const DisplayState& d = s.disp;
    EXPECT_EQ(s.in.abortFlag == 1, c.abort);
    EXPECT_EQ(d.findReq, c.find);
    EXPECT_EQ(d.repeatReq, c.repeat);
    EXPECT_EQ(d.pageUpReq, c.pageUp);
    EXPECT_EQ(d.topReq, c.top);
    EXPECT_EQ(d.scrollReq, c.scroll);
    EXPECT_EQ(d.flagWholeReq, c.flag);
    // Non-stop switches paging off and makes the output interruptible, and no other answer in the
    // table changes either.
    EXPECT_EQ(s.in.pagingActive == 0, c.nonStop);
    EXPECT_EQ(s.in.interruptible == 1, c.nonStop);
    EXPECT_EQ(d.colStart, c.colAfter);
    // The count restarts whatever the answer, so the next prompt comes after another full page.
    EXPECT_EQ(s.in.lineCount, 0);
  }
}

TEST(Pager, PromptsAndHelp) {
  ReadFixture f;
  Session& s = f.NewSession();
  s.caller.ansiGraphics = false;
  s.targetFile = "C:\\TEST.ZIP";
  s.in.pagingActive = 1;
  // Not a full page: nothing.
  s.in.lineCount = 5;
  // No answer is queued, so a prompt here would make the fixture drop the line at the input wait.
  PagerCheck(s);
  EXPECT_TRUE(f.sent().empty());
  // A listing: the minutes left, never a percentage.
  s.clk.minutesText = "35";
  s.in.lineCount = s.caller.pageLength;
  f.Answer("More? ", "\r");
  ASSERT_FALSE(f.Catch([&] { PagerCheck(s); }));
  EXPECT_NE(f.sent().find("(35 min. left), (H)elp, More? "), std::string::npos) << f.sent();
  // The text prompt after a find in the right view, with the help in between.
  s.disp.pagerKind = 2;
  // In the right view the prompt offers "<" in place of ">".
  s.disp.colStart = 54;
  s.disp.showPercent = true;
  s.disp.displayName = "README.DOC";
  s.disp.totalUnits = 100;
  s.disp.linesShown = 100;
  s.in.lineCount = s.caller.pageLength;
  // Help does not use up the pause: the prompt is sent again and needs its own answer. The fixture
  // searches on from the last match, so the second answer waits for that later prompt.
  f.Answer("More? ", "H\r");
  f.Answer("More? ", "\r");
  ASSERT_FALSE(f.Catch([&] { PagerCheck(s); }));
  const std::string& out = f.sent();
  EXPECT_NE(out.find("(README.DOC 100%), (H)elp, (F)ind, (R)epeat, (P)gUp, (T)op, (<), More? "),
            std::string::npos);
  // The help describes ">" even while the prompt offers only "<", and the flag line carries the
  // bare name from targetFile. The line end added in the check makes sure nothing follows the
  // text.
  for (const char* help : {"    (Enter) continues on with display", "    (NS) continue reading in non-stop mode",
                           "    (R) repeat the last Find", "    (>) scroll screen right to display columns 54-132",
                           "    (FLAG) TEST.ZIP for download"}) {
    EXPECT_NE(out.find(std::string(help) + "\r\n"), std::string::npos) << help;
  }
  EXPECT_TRUE(s.disp.screenDisturbed);
  // 22 units or fewer: no percentage.
  s.disp.totalUnits = 22;
  // The empty text includes no separator, so the prompt can join it directly.
  EXPECT_EQ(PercentPart(s.disp), "");
  s.disp.totalUnits = 100;
  s.disp.linesShown = 23;
  // With 23 of 100 units shown the figure is 24, one above the plain quotient, while 100 of 100
  // gave 100% in the prompt above.
  EXPECT_EQ(PercentPart(s.disp), "(README.DOC 24%), ");
}

}  // namespace
}  // namespace kx
