// The text viewer's line count, what it shows and finds in plain files, as a caller without ANSI
// colour sees them, and the parts of a hexadecimal dump line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/line.h"
#include "platform/line_utf8.h"
#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/textview.h"
#include "viewer/session.h"

namespace kx {
namespace {

using test::view::ReadFixture;
using test::WriteFile;

// "Line n" padded with dots to `width` characters.
std::string Numbered(int n, size_t width) {
  std::string line = "Line " + std::to_string(n) + " ";
  if (line.size() < width) line.resize(width, '.');
  return line;
}

std::string File(int lines, size_t width, const std::string& eol, int needleAt) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += Numbered(i, width) + (i == needleAt ? "the needle" : "") + eol;
  return text;
}

// What the caller saw of the found page: from the end of the "Searching" line to the next prompt.
std::string FoundPage(const std::string& sent) {
  size_t from = sent.find("Searching");
  if (from == std::string::npos) return {};
  size_t to = sent.find("More? ", from);
  return sent.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Views C:\VIEW.TXT, answers F and the text at the first prompt, then Q.
std::string FindInFile(ReadFixture& f, const std::string& text, const std::string& search) {
  WriteFile(f.Path("VIEW.TXT"), text);
  f.Answer("More? ", "F\r");
  f.Answer("none? ", search + "\r");
  f.Answer("More? ", "Q\r");
  EXPECT_TRUE(f.View("VIEW.TXT"));
  return f.sent();
}

// A text and the lines the viewer counts in it.
struct LineCountCase {
  std::string text;
  int32_t lines;
};

void ExpectLineCounts(std::span<const LineCountCase> cases) {
  ReadFixture f;
  for (const LineCountCase& c : cases) {
    WriteFile(f.Path("COUNT.TXT"), c.text);
    DisplayFile file;
    ASSERT_TRUE(file.Open(f.Path("COUNT.TXT"), true));
    EXPECT_EQ(CountLines(file), c.lines) << c.text.size() << " bytes";
  }
}

TEST(LineCount, LineFeedsAndAnUnendedLastLine) {
  // The line count reads 128 KB at a time: line feeds on both sides of that boundary count once.
  std::string big(300000, 'x');
  for (size_t at : {size_t{0}, size_t{131071}, size_t{131072}, size_t{262143}, big.size() - 1})
    big[at] = '\n';
  // Its lines of 131070 and 37855 bytes are shown in 64 and 19 pieces.
  const LineCountCase cases[] = {
      {"", 0},           {"a", 1},          {"a\n", 1},        {"a\r\nb", 2},
      {"\n\n\n", 3},     {"a\nb\n", 2},     {big, 149},        {big + "tail", 150},
  };
  ExpectLineCounts(cases);
}

// A line longer than a block is shown in pieces of 2048 bytes, and counts once for each: a line
// end right behind a piece (LF or CR LF) ends its line without another one.
TEST(LineCount, EveryPieceOfALongLineCounts) {
  auto x = [](size_t n) { return std::string(n, 'x'); };
  const LineCountCase cases[] = {
      {x(2047) + "\n", 1},        {x(2048) + "\n", 1},      {x(2047) + "\r\n", 1},
      {x(2048) + "\r\n", 1},      {x(2049) + "\n", 2},      {x(4096), 2},
      {x(4097), 3},               {x(2048) + "\r", 2},      {"a\n" + x(5000) + "\nb\n", 5},
      {x(300000) + "\n", 147},
  };
  ExpectLineCounts(cases);
}

// The percentage counts the pieces shown: a text of long lines is not at 100% while pages of
// their pieces still follow.
TEST(LineCount, PercentOfATextShownInPieces) {
  struct Case {
    size_t width;
    std::string eol;
    std::vector<int> percents;  // on its pages before the last
  };
  // A heading line (a text's first bytes hold a line end), then 30 long lines.
  const Case cases[] = {
      {4096, "\r\n", {38, 76}},  // 61 lines shown: 23 and 46 of them on the first pages
      {2049, "\n", {38, 76}},     // 61
      {2047, "\r\n", {75}},      // 31: every line in one piece
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ReadFixture f;
    std::string text = "Long lines" + c.eol;
    for (int i = 1; i <= 30; ++i) text += Numbered(i, c.width) + c.eol;
    WriteFile(f.Path("VIEW.TXT"), text);
    for (size_t i = 0; i < c.percents.size(); ++i) f.Answer("More? ", "\r");
    EXPECT_TRUE(f.View("VIEW.TXT"));
    size_t at = 0;
    for (int percent : c.percents) {
      at = f.sent().find("(VIEW.TXT " + std::to_string(percent) + "%)", at);
      ASSERT_NE(at, std::string::npos) << percent << "%\n" << f.sent().substr(f.sent().size() - 300);
      ++at;
    }
    EXPECT_EQ(f.sent().find("(VIEW.TXT 100%)"), std::string::npos);
  }
}

// The percentage on each page is that of the whole file's lines, however far the count had to
// go for it: to the end of a small file, only some way into a big one.
TEST(LineCount, PercentOfEveryPage) {
  struct Case {
    int lines;
    std::vector<int> percents;  // on the first pages
  };
  const Case cases[] = {
      {30, {77}},                   // 23 of 30 lines
      {5000, {1, 1, 2, 2, 3, 3}},   // 23, 46, ... 138 of 5000
      {10000, {1, 1, 1, 1, 2, 2}},  // counted in more than one read
      {200000, {1, 1, 1, 1, 1, 1}}, // the count stops long before the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReadFixture f;
    WriteFile(f.Path("VIEW.TXT"), File(c.lines, 20, "\r\n", 0));
    for (size_t i = 0; i < c.percents.size(); ++i) f.Answer("More? ", "\r");
    EXPECT_TRUE(f.View("VIEW.TXT"));
    size_t at = 0;
    for (int percent : c.percents) {
      at = f.sent().find("(VIEW.TXT " + std::to_string(percent) + "%)", at);
      ASSERT_NE(at, std::string::npos) << percent << "%\n" << f.sent().substr(f.sent().size() - 300);
      ++at;
    }
  }
}

// A match far into the file: the found page holds the 11 lines before the matching line and the
// 11 after it, whatever the line ends and however many blocks the find passed over (with
// 200-character lines the 11 lines before the match lie in two blocks).
TEST(FindInText, FoundPageAfterManyBlocks) {
  for (const std::string eol : {"\r\n", "\n"}) {
    for (size_t width : {size_t{20}, size_t{75}, size_t{200}}) {
      ReadFixture f;
      std::string text;
      for (int i = 1; i <= 1000; ++i) text += (i == 900 ? "needle " : "") + Numbered(i, width) + eol;
      const std::string out = FindInFile(f, text, "NEEDLE");
      const std::string page = FoundPage(out);
      size_t at = 0;
      for (int n = 889; n <= 911; ++n) {
        const std::string shown = Numbered(n, width).substr(0, n == 900 ? 72 : 79);
        at = page.find((n == 900 ? "NEEDLE " : "") + shown, at);
        ASSERT_NE(at, std::string::npos) << eol.size() << " " << width << " " << n << "\n" << page;
      }
      EXPECT_EQ(page.find("Line 888 "), std::string::npos) << page;
      EXPECT_EQ(page.find("Line 912 "), std::string::npos) << page;
      EXPECT_EQ(page.find("NEEDLE"), page.rfind("NEEDLE")) << page;
      EXPECT_EQ(out.find("Searched to the end"), std::string::npos);
    }
  }
}

// What a find compares: each line on its own, its bytes below 32 as blanks, upper case. A text
// that only occurs across a line end is not found.
TEST(FindInText, WhatCountsAsAMatch) {
  struct Case {
    std::string name;
    std::string line900, line901;
    std::string search;
    bool found;
  };
  const Case cases[] = {
      {"lower case in the file", "find the needle here", "", "NEEDLE", true},
      {"tab shown as a blank", "alpha\tbeta", "", "ALPHA BETA", true},
      {"across an LF", "the end", "of it", "END OF", false},
      {"across the line end, text to the end", "ab", "cd", "AB CD", false},
      {"escape byte as a blank", "x\x1by", "", "X Y", true},
  };
  for (const std::string eol : {"\r\n", "\n"}) {
    for (const Case& c : cases) {
      ReadFixture f;
      std::string text;
      for (int i = 1; i <= 1000; ++i)
        text += (i == 900 ? c.line900 : i == 901 && !c.line901.empty() ? c.line901 : Numbered(i, 30)) + eol;
      const std::string out = FindInFile(f, text, c.search);
      EXPECT_EQ(out.find("Searched to the end of VIEW.TXT... Redisplay this file? ") ==
                    std::string::npos,
                c.found)
          << c.name << " / " << eol.size();
      if (c.found) {
        EXPECT_NE(FoundPage(out).find(c.search), std::string::npos) << c.name;
      }
    }
  }
}

// The text being shown is open close-on-exec: a child started meanwhile never gets it.
TEST(OpenedText, IsCloseOnExec) {
  ReadFixture f;
  WriteFile(f.Path("VIEW.TXT"), "text\r\n");
  DisplayFile file;
  ASSERT_TRUE(file.Open(f.Path("VIEW.TXT"), true));
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != std::filesystem::path(f.Path("VIEW.TXT"))) continue;
    ++found;
    EXPECT_NE(fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(found, 1);
}

// Every byte of the text reaches the caller, in order: a last line without a line end, a CR
// that is no part of a line end (a blank), a line longer than a 2048-byte block (shown in
// pieces of a block each, and the display goes on behind it), in CR LF and LF text.
TEST(TextView, EveryByteIsShown) {
  struct Case {
    const char* name;
    std::string text;                 // with "|" for the line end
    std::vector<std::string> shown;   // the lines the caller gets, in order, one after the other
  };
  const std::string a79(79, 'a'), b79(79, 'b'), c79(79, 'c');
  const Case cases[] = {
      {"last line without a line end", "one|two", {"one", "two"}},
      {"lone CR", "abc\rdef|next|", {"abc def", "next"}},
      {"line longer than a block", "first|" + std::string(2000, 'a') + std::string(1000, 'b') + "|after|",
       {"first", a79, b79, "after"}},
      {"line of exactly one block", "first|" + std::string(2048, 'c') + "|after|", {"first", c79, "after"}},
      {"all of it, no last line end",
       "first|" + std::string(3000, 'a') + "|lone\rCR|the end", {"first", a79, a79, "lone CR", "the end"}},
  };
  for (const std::string eol : {"\r\n", "\n"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(eol.size()));
      ReadFixture f;
      std::string text;
      for (char ch : c.text) text += ch == '|' ? eol : std::string(1, ch);
      WriteFile(f.Path("VIEW.TXT"), text);
      EXPECT_TRUE(f.View("VIEW.TXT"));
      std::string expected = "\r\n";
      for (const std::string& line : c.shown) expected += line + "\r\n";
      EXPECT_NE(f.sent().find(expected), std::string::npos) << f.sent();
    }
  }
}

// The lines a caller is shown of `text`, from the rules alone: lines end at LF; a line longer
// than a 2048-byte block (with its line end) comes in pieces of a block, a LF or CR LF right
// behind a piece ending it; bytes below 32 show as blanks, trailing blanks go; then the columns
// of the view.
std::vector<std::string> ShownLines(const std::string& text, size_t colStart, size_t colCount) {
  std::vector<std::string> lines;
  for (size_t pos = 0, n = text.size(); pos < n;) {
    size_t lf = text.find('\n', pos);
    std::string line;
    if (lf != std::string::npos && lf - pos + 1 <= 2048) {
      line = text.substr(pos, lf - pos);
      pos = lf + 1;
    } else if (lf == std::string::npos && n - pos <= 2048) {
      line = text.substr(pos);
      pos = n;
    } else {
      line = text.substr(pos, 2048);
      pos += 2048;
      if (text.compare(pos, 1, "\n") == 0) pos += 1;
      else if (text.compare(pos, 2, "\r\n") == 0) pos += 2;
    }
    for (char& c : line) c = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(colStart - 1 < line.size() ? line.substr(colStart - 1, colCount) : "");
  }
  return lines;
}

// Texts of every kind of line: CR LF and LF ends, tabs, escapes, lone CRs and other control
// bytes, trailing blanks, bytes from 127 up, empty lines, lines about the width of the view and
// about a block long, in any order, over several 64 KB reads, ending with a line end or without
// one. Half of them have no control byte but their line ends.
std::vector<std::string> MixedTexts() {
  const std::vector<std::string> controls = {"\t", "\x1b[31m", "\r", "\x04"};
  std::vector<std::string> pieces = {
      "word", "Another Word", " ", "  ", "\x7f", "\xff\xb0", "12345", std::string(78, 'a'),
      std::string(79, 'b'), std::string(80, 'c'), std::string(131, 'd'), std::string(2045, 'e'),
      std::string(2047, 'f'), std::string(2048, 'g'), std::string(3000, 'h')};
  const char* const lastLines[] = {"", "last line without an end ", "last line\r", "the last line"};
  std::vector<std::string> texts;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    if (seed == 5) pieces.insert(pieces.end(), controls.begin(), controls.end());
    std::mt19937 random(seed);
    std::string text = "A text begins with a line end in its first block\r\n";
    while (text.size() < 300000) {
      int parts = static_cast<int>(random() % 4);
      for (int i = 0; i < parts; ++i) text += pieces[random() % pieces.size()];
      // Mostly plain short lines, as most texts are.
      if (random() % 3 == 0) text += "Line " + std::to_string(text.size()) + " of plain text";
      unsigned end = random() % 8;
      text += end == 0 ? "\n" : end == 1 ? " \r\n" : "\r\n";
    }
    texts.push_back(text + lastLines[seed % 4]);
  }
  // Plain CR LF lines, one of them across the boundary of a 64 KB read.
  std::string plain;
  for (int i = 0; plain.size() < 200000; ++i) plain += "Line " + std::to_string(i) + " of the file\r\n";
  texts.push_back(plain);
  // Reads of plain CR LF text with lines of 79 and 80 characters (the view's width and one
  // more), and now and then a read with one irregular line.
  std::string mostly;
  const std::string odd[] = {"a blank at the end ", "a\ttab", "a lone\rCR", "", "\x01 control"};
  for (int i = 0; mostly.size() < 400000; ++i) {
    if (i % 1500 == 777) mostly += odd[(i / 1500) % 5] + (i % 3000 == 777 ? "\n" : "\r\n");
    std::string line = "Line " + std::to_string(i);
    line.resize(i % 7 == 0 ? 79 : i % 7 == 1 ? 80 : line.size(), 'x');
    mostly += line + "\r\n";
  }
  texts.push_back(mostly);
  // Plain CR LF lines with 8-bit bytes (box drawing, 0xFF) in some of them.
  std::string eight;
  for (int i = 0; eight.size() < 200000; ++i)
    eight += "Line " + std::to_string(i) + (i % 5 == 0 ? " \xc4\xc4\xff\xb3 8-bit" : " of the file") + "\r\n";
  texts.push_back(eight);
  return texts;
}

// A non-stop display sends each line as the rules make it, in ANSI colour or without, in either
// view, to a terminal of CP437 or of UTF-8, and leaves the local window showing the last of them.
TEST(TextView, NonStopShowsEveryLine) {
  int textNumber = 0;
  for (const std::string& text : MixedTexts()) {
    ++textNumber;
    for (char graphics : {'N', 'Y'}) {
      for (int view = 0; view < 3; ++view) {
        const bool right = view == 1, utf8 = view == 2;
        SCOPED_TRACE("text " + std::to_string(textNumber) + " graphics " + graphics + (right ? " right" : " left") +
                     (utf8 ? " utf8" : ""));
        ReadFixture f;
        f.pcboard.graphics = graphics;
        f.sp.platform.settings.utf8 = utf8;
        WriteFile(f.Path("VIEW.TXT"), text);
        if (right) f.Answer("More? ", ">\r");
        f.Answer("More? ", "NS\r");
        EXPECT_TRUE(f.View("VIEW.TXT"));
        std::vector<std::string> lines = ShownLines(text, right ? 54 : 1, right ? 132 : 79);
        ASSERT_GT(lines.size(), 23u);
        std::string prefix = graphics == 'Y' ? "\x1b[0;36;40m" : "";
        std::string expected;
        for (size_t i = 23; i < lines.size(); ++i) expected += prefix + lines[i] + "\r\n";
        if (utf8) expected = Cp437ToUtf8(expected);
        const std::string& out = f.sent();
        size_t prompt = out.rfind("More? ");
        ASSERT_NE(prompt, std::string::npos);
        size_t at = out.find(expected, prompt);
        ASSERT_NE(at, std::string::npos) << "the display after NS differs";
        // What follows the prompt's answer up to the lines is only the prompt's erasing.
        EXPECT_LT(at - prompt, 100u);
        // The local window: the last lines, each cut at column 80, one row above the other, up
        // to the row where what followed the display begins.
        auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
        auto windowShowsTheEnd = [&](int row) {
          for (int r = row; r >= 1; --r) {
            const std::string& line = lines[lines.size() - 1 - static_cast<size_t>(row - r)];
            if (trimmed(f.screen().RowText(r)) != trimmed(line.substr(0, 80))) return false;
          }
          return true;
        };
        bool shown = false;
        for (int row = 23; row >= 12 && !shown; --row) shown = windowShowsTheEnd(row);
        EXPECT_TRUE(shown) << "the local window does not end with the last lines";
      }
    }
  }
}

// On a telnet connection the non-stop display in colour gives the caller what it gives any other
// line, each 0xFF of the text doubled once, whether its lines go out one by one or a read at a
// time; on a raw socket the same bytes as they are.
TEST(TextView, NonStopInColourOnTelnetDoublesEachIacOnce) {
  const std::vector<std::string> texts = MixedTexts();
  for (size_t t : {size_t{0}, texts.size() - 1}) {
    for (bool telnet : {true, false}) {
      SCOPED_TRACE("text " + std::to_string(t + 1) + (telnet ? " telnet" : " raw"));
      test::SessionFixture f;
      WriteFile(f.Path("VIEW.TXT"), texts[t]);
      Session& s = f.NewSession(true);
      int sv[2];
      ASSERT_TRUE(test::SessionFixture::PutCallerOnSocket(s, telnet, sv));
      std::string got;
      std::atomic<bool> prompted{false};
      std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) {
          got.append(buf, static_cast<size_t>(n));
          if (got.find("More? ") != std::string::npos) prompted = true;
        }
      });
      // The caller answers the first page's prompt with NS once it has reached him.
      bool answered = false;
      f.sp.clock->onWait = [&] {
        if (answered) return;
        s.plat.line->SendPending();
        for (int i = 0; i < 2000 && !prompted; ++i) usleep(1000);
        answered = prompted && write(sv[1], "NS\r", 3) == 3;
        usleep(10000);
      };
      DisplayFile file;
      ASSERT_TRUE(file.Open(f.Path("VIEW.TXT"), false));
      f.Catch([&] { ShowTextFile(s, file); });
      s.plat.line->Close();
      shutdown(sv[0], SHUT_WR);
      reader.join();
      close(sv[0]);
      close(sv[1]);
      std::string expected;
      const std::vector<std::string> lines = ShownLines(texts[t], 1, 79);
      for (size_t i = 23; i < lines.size(); ++i) expected += "\x1b[0;36;40m" + lines[i] + "\r\n";
      std::string sent;
      if (telnet) TelnetDecoder::Escape(expected, sent);
      else sent = expected;
      EXPECT_NE(got.find(sent), std::string::npos) << got.size() << " bytes";
    }
  }
}

// Keys still stop a non-stop display: Ctrl-X or Ctrl-K typed while it runs ends it within a
// read of the file (64 KB), and other keys typed meanwhile are taken one after each line.
TEST(TextView, KeysStopANonStopDisplay) {
  std::string text;
  for (int i = 1; i <= 20000; ++i) text += "Line " + std::to_string(i) + " of the file\r\n";
  for (const std::string keys : {"\x18", "\x0b", "abc\x18"}) {
    SCOPED_TRACE(testing::PrintToString(keys));
    ReadFixture f;
    WriteFile(f.Path("VIEW.TXT"), text);
    f.Answer("More? ", "NS\r");
    // Typed once the display has shown line 3000 (after NS is answered).
    auto answer = f.sp.clock->onWait;
    f.sp.clock->onWait = [&f, answer, keys, typed = false]() mutable {
      answer();
      if (!typed && f.answers.empty()) f.line().Type(keys, "Line 3000 of the file\r\n");
      typed = typed || f.answers.empty();
    };
    EXPECT_TRUE(f.View("VIEW.TXT"));
    const std::string& out = f.sent();
    size_t last = out.rfind("Line ");
    ASSERT_NE(last, std::string::npos);
    int shown = std::atoi(out.c_str() + last + 5);
    EXPECT_GE(shown, 3000);
    EXPECT_LT(shown, 3000 + 65536 / 20) << "the display went on after the key";
    // Every line up to the last one shown came, in order.
    EXPECT_NE(out.find("Line 2999 of the file\r\nLine 3000 of the file\r\nLine 3001 of the file\r\n"),
              std::string::npos);
  }
}

// The context of a found page goes on from the page on screen without a gap (for a caller with
// or without ANSI colour), and context lines keep what lies beyond column 79 when the match
// switches to the right-hand view.
TEST(FindInText, ContextFollowsThePageOnScreen) {
  // 120 characters: the line's number at column 1 and again at column 100.
  auto wide = [](int n) {
    std::string tag = "L" + std::to_string(n) + "#";
    std::string line = tag + std::string(99 - tag.size(), '.') + tag;
    return line + std::string(120 - line.size(), '-');
  };
  for (char graphics : {'N', 'Y'}) {
    SCOPED_TRACE(graphics);
    ReadFixture f;
    f.pcboard.graphics = graphics;
    std::string text;
    for (int i = 1; i <= 100; ++i) text += wide(i) + (i == 30 ? "needle" : "") + "\r\n";
    // F at the first prompt, after lines 1-23; the match in line 30, column 121.
    const std::string page = FoundPage(FindInFile(f, text, "NEEDLE"));
    size_t at = 0;
    for (int n = 19; n <= 41; ++n) {
      at = page.find("L" + std::to_string(n) + "#-", at);
      ASSERT_NE(at, std::string::npos) << n << "\n" << page;
    }
  }
}

// Lines passed over by a find count toward the line limit: a match beyond it is never reached.
TEST(FindInText, LineLimitStopsAFind) {
  struct Case {
    int needleAt;
    bool found;
  };
  for (const Case c : {Case{150, false}, Case{60, true}}) {
    ReadFixture f;
    f.config.Set(8, "100");
    WriteFile(f.Path("VIEW.TXT"), File(300, 30, "\r\n", c.needleAt));
    f.Answer("More? ", "F\r");
    f.Answer("none? ", "NEEDLE\r");
    if (c.found) f.Answer("More? ", "Q\r");
    EXPECT_TRUE(f.View("VIEW.TXT"));
    const std::string& out = f.sent();
    EXPECT_EQ(out.find("the NEEDLE") != std::string::npos, c.found) << c.needleAt;
    if (!c.found) {
      EXPECT_NE(out.find("Maximum of 100 lines per individual file reached."), std::string::npos);
      EXPECT_EQ(out.find("Redisplay this file?"), std::string::npos);
    }
  }
}

TEST(HexDump, PartsOfEveryLength) {
  unsigned char bytes[24];
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(0xF0 + i);
  for (int n = 1; n <= 24; ++n) {
    std::string expect = " ";
    for (int i = 0; i < n; ++i) {
      static const char kDigits[] = "0123456789ABCDEF";
      expect += kDigits[bytes[i] >> 4];
      expect += kDigits[bytes[i] & 15];
      if (i % 4 == 3) expect += ' ';
    }
    if (n < 24) expect.resize(55, ' ');
    EXPECT_EQ(HexPart(bytes, n), expect) << n;
  }
  unsigned char chars[24] = {0, 1, 9, 10, 13, 26, 27, 31, 32, 'A', 'z', 126, 127, 128, 176, 255};
  EXPECT_EQ(CharPart(chars, 16), std::string("........ Az~\x7f\x80\xb0\xff"));
}

}  // namespace
}  // namespace kx
