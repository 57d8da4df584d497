// The view command prompt: its text, the menu and its "Press (Enter)" rule, expert mode, the
// parameters of L, B and S, FLAG on the whole line, help, and the letters it accepts.
#include <gtest/gtest.h>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/prompt.h"

namespace kx {
namespace {

using test::view::ReadFixture;
using test::WriteFile;

// Adds to the base fixture a two-member archive and one-line menu and help files. Each of the two
// files has a marker line that can be found in the output and an @...@ field, so a test can check
// both that the text was sent and that the field was filled in.
struct PromptFixture : ReadFixture {
  PromptFixture() {
    Pack({{"README.TXT", "read me\r\n"}, {"NOTES.DOC", "notes\r\n"}},
         "zip -q TEST.ZIP README.TXT NOTES.DOC", "TEST.ZIP");
    WriteFile(Path("KXMNU"), "== menu for @FILENAME@ ==\r\n");
    WriteFile(Path("KXHLP"), "== help, flag into @FLAGFILE@ ==\r\n");
  }
  // Steps on by one character after each hit, so overlapping matches count too; a text that is not
  // there gives 0.
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = sent().find(text); at != std::string::npos; at = sent().find(text, at + 1)) ++n;
    return n;
  }
};

TEST(ViewPrompt, MenuExpertModeAndHelp) {
  PromptFixture f;
  f.Answer("Press (Enter) to continue? ", "\r");
  // Small x here and capital X below both switch the mode, so the letter's case does not matter.
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "x\r");
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "H\r");
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "X\r");
  // Only the two stops outside expert mode have an Enter answer; the prompts after x and H come
  // without one.
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command (L,R,C,Z,X,B,H,Q)? ", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  // The prompt is configuration line 17 and one blank.
  EXPECT_EQ(f.Count("View command (L,R,C,Z,X,B,H,Q)? "), 4u);
  // One menu before x and one after X: the four prompts share two menus, because expert mode
  // covers the other two.
  EXPECT_EQ(f.Count("== menu for TEST.ZIP =="), 2u);
  EXPECT_NE(out.find("Expert mode is now ON"), std::string::npos);
  EXPECT_NE(out.find("Expert mode is now OFF"), std::string::npos);
  EXPECT_NE(out.find("== help, flag into MYFILES1.ZIP =="), std::string::npos) << out;
  // In expert mode the help comes without the menu before the next prompt.
  size_t help = out.find("== help");
  // Both searches must land on the same menu, so none was sent between the ON message and the
  // help.
  EXPECT_EQ(out.find("== menu", out.find("Expert mode is now ON")), out.find("== menu", help));
}

TEST(ViewPrompt, ParametersAndWholeLineAnswers) {
  PromptFixture f;
  f.config.Set(11, "0");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "L;*.DOC\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "B *.TXT\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "S NEWS\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "FLAG\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string& out = f.sent();
  // The typed answers are echoed into the output and serve as markers here. The search must start
  // at the echo, because the first listing already names both members.
  size_t relist = out.find("L;*.DOC");
  ASSERT_NE(relist, std::string::npos);
  size_t brief = out.find("B *.TXT", relist);
  ASSERT_NE(brief, std::string::npos);
  // Only the text between the echoes of L and B, so the output of the other commands cannot decide
  // the result.
  std::string listing = out.substr(relist, brief - relist);
  EXPECT_NE(listing.find("NOTES.DOC"), std::string::npos);
  EXPECT_EQ(listing.find("README.TXT"), std::string::npos);
  size_t select = out.find("S NEWS", brief);
  std::string briefOut = out.substr(brief, select - brief);
  EXPECT_NE(briefOut.find("README.TXT"), std::string::npos);
  EXPECT_EQ(briefOut.find("NOTES.DOC"), std::string::npos);
  // The refusal quotes the whole answer, with its parameter, not just the letter.
  EXPECT_NE(out.find("(S NEWS) is not available at this time."), std::string::npos);
  // FLAG is taken as a word: the archive's name ends up in the session's flag line.
  EXPECT_NE(f.session().flag.flagLine.find("TEST.ZIP"), std::string::npos);
}

// After a text display the next paged output has the simple prompt again.
TEST(ViewPrompt, PagedOutputAfterATextDisplayHasTheSimplePrompt) {
  PromptFixture f;
  std::string help;
  for (int i = 1; i <= 30; ++i) help += "help line " + std::to_string(i) + "\r\n";
  // Replaces the fixture's one-line help with 30 lines, enough to make the pager stop once at
  // More?.
  WriteFile(f.Path("KXHLP"), help);
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "R README.TXT\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "H\r");
  f.Answer("More? ", "\r");
  f.Answer("Press (Enter) to continue? ", "\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  size_t help1 = f.sent().find("help line 1\r\n");
  ASSERT_NE(help1, std::string::npos);
  size_t more = f.sent().find("More? ", help1);
  ASSERT_NE(more, std::string::npos);
  EXPECT_NE(f.sent().rfind(" min. left), (H)elp, More? "), std::string::npos);
  // Searched from the help onward, since (F)ind belongs to the text viewer's prompt.
  EXPECT_EQ(f.sent().find("(F)ind", help1), std::string::npos);
}

TEST(ViewPrompt, CommandLetters) {
  ReadFixture f;
  Session& s = f.NewSession();
  s.level().cat.kind = kKindZip;
  EXPECT_EQ(CommandLetters(s), "RLH?FSIBCXQZ");
  s.utilityMode = true;
  EXPECT_EQ(CommandLetters(s), "RLH?FSIBCXQZD");
  s.level().cat.kind = kKindArj;
  EXPECT_EQ(CommandLetters(s), "RLH?FSIBCXQZ");
  EXPECT_EQ(AnswerParameter("L;A"), "");
  EXPECT_EQ(AnswerParameter("L;*.C"), "*.C");
  EXPECT_EQ(AnswerParameter("B *.DOC"), "*.DOC");
  EXPECT_EQ(AnswerParameter("LX*.C"), "");
}

TEST(ViewPrompt, ZipExtraOnlyForZip) {
  ReadFixture f;
  f.Pack({{"A.TXT", "a\r\n"}}, "arj a TEST.ARJ A.TXT", "TEST.ARJ");
  // Z is among the accepted letters for an ARJ too, so the refusal comes when the command is
  // carried out, and the prompt then returns for Q.
  f.Answer("View command", "Z\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.ARJ"));
  EXPECT_NE(f.sent().find("(Z) is not available at this time."), std::string::npos) << f.sent();
}

}  // namespace
}  // namespace kx
