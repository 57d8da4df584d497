// The local screen: the cell buffer, CP437 for drawing, and a real terminal (a pseudo terminal)
// showing the buffer and turning its keys into BIOS codes.
#include "platform/screen.h"

#include "platform/clock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kx {
namespace {

// Lines kept aside by PutLineAndScroll must leave exactly the cells that writing and scrolling
// each line at once leaves, whatever comes between them.
TEST(ScreenTest, LinesScrolledLaterLeaveTheCellsOfLinesScrolledAtOnce) {
  struct Step {
    int lines;          // full lines of output on row 23
    size_t length;      // their length (above 80: wrapping into the status rows)
    bool writeBetween;  // then a prompt piece written on row 23 and a status-row write
  };
  const std::vector<std::vector<Step>> cases = {
      {{1, 10, false}},
      {{5, 79, false}, {3, 0, true}},
      {{21, 40, false}, {1, 80, false}, {1, 3, true}, {30, 79, false}},
      {{22, 79, false}},
      {{23, 12, true}, {100, 79, false}, {2, 120, false}, {7, 5, false}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    Screen later, atOnce;
    for (Screen* s : {&later, &atOnce}) {  // something on every row to begin with
      for (int r = 1; r <= 25; ++r) s->Put(r, 1, std::string(80, static_cast<char>('a' + r)), 0x1E);
    }
    int line = 0;
    for (const Step& step : cases[n]) {
      for (int i = 0; i < step.lines; ++i, ++line) {
        std::string text(step.length, static_cast<char>('A' + line % 26));
        if (!text.empty()) text[0] = static_cast<char>('0' + line % 10);
        uint8_t attr = static_cast<uint8_t>(1 + line % 15);
        later.PutLineAndScroll(23, text, attr);
        atOnce.Put(23, 1, text, attr);
        atOnce.ScrollUp(1, 23, 7);
      }
      if (step.writeBetween) {
        for (Screen* s : {&later, &atOnce}) {
          s->Put(23, 1, "More? ", 0x0E);
          s->Put(25, 66, "600K", 0x4E);
        }
      }
    }
    for (int r = 1; r <= 25; ++r) {
      ASSERT_EQ(later.RowText(r), atOnce.RowText(r)) << "case " << n << " row " << r;
      for (int c = 1; c <= 80; ++c) ASSERT_EQ(later.At(r, c).attr, atOnce.At(r, c).attr) << n << " " << r << " " << c;
    }
  }
}

TEST(ScreenTest, CellBufferWritesWrapsClearsAndScrolls) {
  Screen s;
  EXPECT_EQ(s.RowText(1), std::string(80, ' '));
  EXPECT_EQ(s.At(1, 1).attr, 7);
  s.Put(1, 78, "ABCDE", 0x1F);
  EXPECT_EQ(s.RowText(1).substr(77), "ABC");
  EXPECT_EQ(s.RowText(2).substr(0, 2), "DE");
  EXPECT_EQ(s.At(2, 2).attr, 0x1F);
  s.Put(25, 79, "XYZ", 7);  // nothing past the last cell
  EXPECT_EQ(s.RowText(25).substr(78), "XY");
  s.PutCell(3, 1, 0xDB, 0x4E);
  EXPECT_EQ(s.At(3, 1).ch, 0xDB);
  s.PutCell(0, 1, 'Q', 7);
  s.PutCell(26, 81, 'Q', 7);
  EXPECT_EQ(s.At(0, 0).ch, ' ');

  s.ScrollUp(1, 3, 0x10);
  EXPECT_EQ(s.RowText(1).substr(0, 2), "DE");
  EXPECT_EQ(s.At(2, 1).ch, 0xDB);
  EXPECT_EQ(s.RowText(3), std::string(80, ' '));
  EXPECT_EQ(s.At(3, 1).attr, 0x10);

  s.ClearCols(1, 2, 5, 0x20);
  EXPECT_EQ(s.RowText(1).substr(0, 6), "D     ");
  EXPECT_EQ(s.At(1, 5).attr, 0x20);
  s.Clear(1, 25);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.RowText(r), std::string(80, ' '));
  s.SetCursor(24, 10, false);
  EXPECT_EQ(s.cursorRow(), 24);
  EXPECT_EQ(s.cursorCol(), 10);
  EXPECT_FALSE(s.cursorVisible());
}

TEST(ScreenTest, Cp437ToUnicodeAndBack) {
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'\u263A');
  EXPECT_EQ(Cp437ToUnicode(0xB3), U'\u2502');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'\u2554');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'\u2588');
  EXPECT_EQ(Cp437ToUnicode(0x81), U'\u00FC');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'\u00DF');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x7F) continue;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(c))), c) << c;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u4E00'), -1);
}

TEST(ScreenTest, HeadlessUnlessATerminalIsFree) {
  SysSettings s;
  s.screen = SysSettings::Screen::kNone;
  EXPECT_FALSE(MakeScreen(s, false)->HasTerminal());
  s.screen = SysSettings::Screen::kAuto;
  EXPECT_FALSE(MakeScreen(s, true)->HasTerminal());  // a stdio door: standard output is the caller's
  s.tty = "/nonexistent/pts/9";
  std::unique_ptr<Screen> screen = MakeScreen(s, true);
  EXPECT_FALSE(screen->HasTerminal());
  EXPECT_EQ(screen->PollFd(), -1);
  EXPECT_EQ(screen->ReadKey(), kKeyNone);
}

class PtyScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TERM", "xterm", 1);
    char name[256];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    SysSettings s;
    s.tty = name;
    screen_ = MakeScreen(s, true);
    ASSERT_TRUE(screen_->HasTerminal());
  }
  void TearDown() override {
    screen_.reset();
    close(slave_);
    if (master_ >= 0) close(master_);
  }
  std::string Output() {
    std::string got;
    char buf[8192];
    for (;;) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  int Key(const std::string& bytes) {
    EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (int i = 0; i < 40; ++i) {
      struct pollfd p {screen_->PollFd(), POLLIN, 0};
      poll(&p, 1, 10);
      int k = screen_->ReadKey();
      if (k != kKeyNone) return k;
    }
    return kKeyNone;
  }
  int master_ = -1, slave_ = -1;
  std::unique_ptr<Screen> screen_;
};

TEST_F(PtyScreen, DrawsCp437AsUnicode) {
  Output();
  screen_->Put(1, 1, "\xC9\xCD\xBB TALIX \xDB", 0x1E);
  screen_->SetCursor(2, 5, true);
  screen_->Present();
  std::string out = Output();
  EXPECT_NE(out.find("\u2554\u2550\u2557"), std::string::npos);
  EXPECT_NE(out.find("TALIX"), std::string::npos);
  EXPECT_NE(out.find("\u2588"), std::string::npos);
  screen_->Present();  // nothing changed: nothing sent
  EXPECT_EQ(Output(), "");
  EXPECT_TRUE(screen_->ColourAdapter());
}

TEST_F(PtyScreen, KeysBecomeBiosCodes) {
  struct Case {
    const char* bytes;
    int key;
  } cases[] = {
      {"\033OR", kKeyF3},    {"\033[18~", kKeyF7}, {"\033[20~", kKeyF9}, {"\033OH", kKeyHome},
      {"\033OF", kKeyEnd},   {"\033[5~", kKeyPgUp}, {"\033[6~", kKeyPgDn}, {"\033OA", kKeyUp},
      {"\033OB", kKeyDown},  {"\033OD", kKeyLeft}, {"\033OC", kKeyRight}, {"\r", kKeyEnter},
      {"\177", kKeyBackspace}, {"\033h", kKeyAltH}, {"\xC3\xA8", kKeyAltH}, {"a", 'a'},
      {"\x13", 0x13},        {"\xC3\xA9", 0x82},   {"\033", kKeyEsc},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.bytes), c.key) << c.bytes + 1;
  EXPECT_EQ(screen_->ReadKey(), kKeyNone);
  ASSERT_EQ(write(master_, "xyz", 3), 3);
  usleep(50000);
  screen_->EmptyKeyboard();
  EXPECT_EQ(screen_->ReadKey(), kKeyNone);
}

// At the end of a run the last screen is left on the terminal as text, behind the point where the
// terminal was given back; without the request nothing is written there.
TEST_F(PtyScreen, LastScreenStaysAfterTheProgramWhenAsked) {
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    if (!screen_) SetUp();
    Output();
    screen_->Put(3, 1, "Unable to locate C:\\NOPE", 0x0C);
    screen_->Put(5, 2, "\xC4\xC4 end", 7);
    screen_->Present();
    Output();
    if (leave) screen_->LeaveShownAtExit();
    screen_.reset();
    const std::string out = Output();
    // (the terminal, back in its normal mode, ends each line with CR LF)
    const std::string kept = "\r\n\r\nUnable to locate C:\\NOPE\r\n\r\n \u2500\u2500 end\r\n";
    if (leave) {
      ASSERT_GE(out.size(), kept.size());
      EXPECT_EQ(out.substr(out.size() - kept.size()), kept);
    } else {
      EXPECT_EQ(out.find("NOPE"), std::string::npos);
    }
    close(slave_);
    close(master_);
    master_ = slave_ = -1;
  }
}

// A sysop terminal that goes away must not turn the input wait into a busy loop.
TEST_F(PtyScreen, HungUpTerminalIsNoLongerWaitedOn) {
  EXPECT_GE(screen_->PollFd(), 0);
  close(master_);
  master_ = -1;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(screen_->ReadKey(), kKeyNone);
  EXPECT_EQ(screen_->PollFd(), -1);
  screen_->Put(1, 1, "still kept", 7);
  screen_->Present();
  EXPECT_EQ(screen_->RowText(1).substr(0, 10), "still kept");
}

// A terminal that stops taking output (a frozen window, an ssh session gone without a word):
// drawing waits no longer than the limits. Taking nothing for the stall limit, the terminal has
// hung up; once the caller's time is up, a drawing that is not taken is given up and the screen
// stays. Either way the terminal is given back without waiting.
TEST_F(PtyScreen, FrozenTerminalHoldsDrawingOnlyWithinTheLimits) {
  struct Case {
    long stallSeconds;
    long timeUpIn;  // seconds from now, 0: no time limit
    long drawFor;   // seconds of frames
    bool lost;
  };
  for (const Case& c : {Case{1, 0, 3, true}, Case{60, 1, 2, false}}) {
    SCOPED_TRACE(c.stallSeconds);
    if (!screen_) SetUp();
    SendLimits limits;
    limits.stallSeconds = c.stallSeconds;
    if (c.timeUpIn > 0) limits.timeUpAt = MonotonicMilliseconds() / 1000 + c.timeUpIn;
    screen_->SetWriteLimits(limits);
    const long until = MonotonicMilliseconds() + c.drawFor * 1000;
    // Nobody reads the terminal: frames of new text fill it and then wait.
    for (int frame = 0; MonotonicMilliseconds() < until && !screen_->Lost(); ++frame) {
      for (int row = 1; row <= 23; ++row)
        screen_->Put(row, 1, std::string(79, static_cast<char>('A' + (frame + row) % 26)), 7);
      screen_->Present();
    }
    EXPECT_EQ(screen_->Lost(), c.lost);
    screen_.reset();
    close(slave_);
    close(master_);
    master_ = slave_ = -1;
  }
}

}  // namespace
}  // namespace kx
