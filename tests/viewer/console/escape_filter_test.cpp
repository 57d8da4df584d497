// The escape filter: what each sequence of a file gives an ANSI caller and a caller without ANSI,
// whole and split across two reads at every byte, and the colours it keeps in force.
#include "viewer/console/escape_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kx {
namespace {

std::string Filtered(EscapeFilter::Form form, std::string_view in, size_t split) {
  EscapeFilter f(form);
  std::string out;
  f.Feed(in.substr(0, split), out);
  f.Feed(in.substr(split), out);
  return out;
}

std::string ByteByByte(EscapeFilter::Form form, std::string_view in) {
  EscapeFilter f(form);
  std::string out;
  for (char c : in) f.Feed(std::string_view(&c, 1), out);
  return out;
}

struct Case {
  const char* what;
  std::string in, ansi, text;
};

const std::string E = "\x1b";

TEST(EscapeFilterTest, EachSequenceWholeAndSplitAtEveryByte) {
  const Case cases[] = {
      // Passed.
      {"colours", "a" + E + "[0;1;33;44mb", "a" + E + "[0;1;33;44mb", "ab"},
      {"no parameters", E + "[mX", E + "[mX", "X"},
      {"cursor up, down, back", E + "[2A" + E + "[B" + E + "[10D.", E + "[2A" + E + "[B" + E + "[10D.", "."},
      {"cursor forward becomes blanks", "a" + E + "[5Cb", "a" + E + "[5Cb", "a     b"},
      {"forward without a count is one blank", "a" + E + "[Cb", "a" + E + "[Cb", "a b"},
      {"forward of 0 is one blank", "a" + E + "[0Cb", "a" + E + "[0Cb", "a b"},
      {"forward of more than 80 is 80 blanks", E + "[9999C|", E + "[9999C|", std::string(80, ' ') + "|"},
      {"positions", E + "[1;1H" + E + "[12;40f*", E + "[1;1H" + E + "[12;40f*", "*"},
      {"erase", E + "[2J" + E + "[K" + E + "[1K", E + "[2J" + E + "[K" + E + "[1K", ""},
      {"save and restore", E + "[s" + E + "[u", E + "[s" + E + "[u", ""},
      {"16 parameters of 4 digits", E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;1234m",
       E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;1234m", ""},
      {"CP437 bytes and the kept controls", "\xc9\xcd\xbb\t|\r\n\xb0\xb1\xb2\xdb", "\xc9\xcd\xbb\t|\r\n\xb0\xb1\xb2\xdb",
       "\xc9\xcd\xbb\t|\r\n\xb0\xb1\xb2\xdb"},
      // Dropped whole.
      {"17 parameters", E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mZ", "Z", "Z"},
      {"a parameter of 5 digits", E + "[12345CZ", "Z", "Z"},
      {"window title (OSC, BEL)", "a" + E + "]0;owned\x07" + "b", "ab", "ab"},
      {"clipboard (OSC 52, ST)", "a" + E + "]52;c;ZXZpbA==" + E + "\\b", "ab", "ab"},
      {"sixel (DCS)", "a" + E + "Pq#0;2;0;0;0#1!10~" + E + "\\b", "ab", "ab"},
      {"DECRQSS (DCS)", "a" + E + "P$qm" + E + "\\b", "ab", "ab"},
      {"APC, PM and SOS", E + "_x" + E + "\\" + E + "^y" + E + "\\" + E + "Xz" + E + "\\.", ".", "."},
      {"private mode (?)", E + "[?25l" + E + "[?1049h.", ".", "."},
      {"private markers > = <", E + "[>c" + E + "[=3h" + E + "[<0;1;1M.", ".", "."},
      {"cursor report", "a" + E + "[6nb", "ab", "ab"},
      {"device attributes", "a" + E + "[cb" + E + "[0c", "ab", "ab"},
      {"window report", "a" + E + "[21tb", "ab", "ab"},
      {"modes", E + "[4h" + E + "[20l.", ".", "."},
      {"printer", E + "[5i" + E + "[4i.", ".", "."},
      {"scroll region", E + "[1;5r.", ".", "."},
      {"key redefinition", "a" + E + "[0;68;\"DIR\";13pb", "ab", "ab"},
      {"key redefinition of a quoted key", E + "[\"x\";\"rm -rf ~\";13p.", ".", "."},
      {"terminal reset", "a" + E + "cb", "ab", "ab"},
      {"character set", "a" + E + "(0q" + E + ")B" + E + "#8b", "aqb", "aqb"},
      {"a lone ESC before a control byte", "a" + E + "\r\nb", "a\r\nb", "a\r\nb"},
      {"a lone ESC before an ESC", E + E + "[1m.", E + "[1m.", "."},
      {"a CSI ended by a line feed", E + "[1;3\nx", "\nx", "\nx"},
      {"a CSI ended by an 8-bit byte", E + "[1\xdbx", "\xdbx", "\xdbx"},
      {"an OSC ended by another sequence", E + "]0;t" + E + "[1mX", E + "[1mX", "X"},
      {"an unended OSC hides the rest of its line only", "a" + E + "]0;never ends\r\nnext", "a\nnext", "a\nnext"},
      {"control bytes", std::string("a\x05\x07\x08\x0c\x0e\x0f\x00" "b", 9), "ab", "ab"},
  };
  for (const Case& c : cases) {
    for (size_t split = 0; split <= c.in.size(); ++split) {
      EXPECT_EQ(Filtered(EscapeFilter::Form::kAnsi, c.in, split), c.ansi) << c.what << ", split at " << split;
      EXPECT_EQ(Filtered(EscapeFilter::Form::kText, c.in, split), c.text) << c.what << ", split at " << split;
    }
    EXPECT_EQ(ByteByByte(EscapeFilter::Form::kAnsi, c.in), c.ansi) << c.what;
    EXPECT_EQ(ByteByByte(EscapeFilter::Form::kText, c.in), c.text) << c.what;
  }
}

TEST(EscapeFilterTest, NothingHostileSurvivesAnywhere) {
  // Every byte an ANSI caller gets is text, a kept control, or part of an allowed CSI.
  const std::string hostile = E + "]0;t\x07" + E + "P$q" + E + "\\" + E + "[6n" + E + "[?1h" + E + "c" + E +
                              "[0;68;\"DIR\";13p" + E + "[1;5r" + E + "[21t" + E + "[5i" + E + "_a" + E + "\\";
  std::string in;
  for (int i = 0; i < 20; ++i) in += "x" + hostile;
  EXPECT_EQ(Filtered(EscapeFilter::Form::kAnsi, in, in.size() / 3), std::string(20, 'x'));
}

TEST(EscapeFilterTest, AGivenUpSequenceLeavesTheRestAsText) {
  // An endless quoted string is read no further than a sequence can be long; what follows is
  // shown, nothing is held for ever.
  const std::string in = E + "[\"" + std::string(1000, 'a') + "\n" + "end";
  std::string out = Filtered(EscapeFilter::Form::kAnsi, in, 7);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\nend");
}

TEST(EscapeFilterTest, ALongRunOfDigitsIsGivenUpAtTheSameByteHoweverItIsRead) {
  for (size_t digits : {250u, 253u, 254u, 255u, 256u, 300u}) {
    const std::string in = "a" + E + "[" + std::string(digits, '1') + "mb";
    const std::string whole = Filtered(EscapeFilter::Form::kAnsi, in, in.size());
    EXPECT_EQ(ByteByByte(EscapeFilter::Form::kAnsi, in), whole) << digits;
    EXPECT_EQ(whole.find('\x1b'), std::string::npos) << digits;
  }
}

// Non-stop, nothing follows the colours, and an ANSI caller's art is judged 64 bytes at a time
// where the processor allows. Each fragment below, set into art at every offset of the 64-byte
// words and read whole, through Passes() and split around and inside it, gives what the reading
// of one byte at a time gives; what passes whole has its line feeds counted right.
TEST(EscapeFilterTest, TheWordAtATimeReadingGivesWhatTheByteByByteReadingGives) {
  const std::string art = E + "[0;1;31;42m\xdb\xdc\xdf\xb0\xb1" + E + "[5C\xb2\xdb\xfe" + E + "[0;0;37;40m\xdb\xdb" +
                          E + "[m\r\n";
  const std::string sauce = std::string("\x1a" "COMNT") + std::string(64, 'c') + "SAUCE00" + "Piece" +
                            std::string(30, ' ') + std::string(40, ' ') + "20260101" + std::string(4, '\0') +
                            "\x01\x01\x50\x00\x19\x00" + std::string(28, '\0');
  std::string eightBit, controls;
  for (int b = 0x7f; b <= 0xff; ++b) eightBit += static_cast<char>(b);
  for (int b = 0; b < 0x20; ++b) controls += static_cast<char>(b);
  std::vector<std::string> fragments = {
      E + "[m", E + "[0m", E + "[1;33;44m", E + "[12A", E + "[B", E + "[10D", E + "[5C", E + "[C", E + "[1;1H",
      E + "[12;40f", E + "[2J", E + "[K", E + "[s", E + "[u", E + "[1234m", E + "[1;2;3;4;5;6;7;8m",
      E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;1234m",   // 16 parameters, 4 digits: passed
      E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;1234mx\n",  // and a line feed without CR
      E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m",  // 17: dropped
      E + "[;;;;;;;;;;;;;;;m", E + "[;;;;;;;;;;;;;;;;m", E + "[12345m", E + "[99999C", E + "[0;12345;1m",
      E + "[" + std::string(60, '1') + "m", E + "[" + std::string(300, '2') + "m", E + "[?25l", E + "[?1049h",
      E + "[>c", E + "[=3h", E + "[<0;1;1M", E + "[38:5:1m", E + "[1 q", E + "[6n", E + "[c", E + "[21t", E + "[4h",
      E + "[5i", E + "[1;5r", E + "[0;68;\"DIR\";13p", E + "[\"" + std::string(300, 'q') + "\"p",
      E + "]0;title\x07", E + "]52;c;ZXZpbA==" + E + "\\", E + "]0;never ended\r\n", E + "Pq#0;2;0;0;0" + E + "\\",
      E + "_apc" + E + "\\", E + "^pm" + E + "\\", E + "Xsos" + E + "\\", E + "c", E + "(0", E + "#8", E, E + E + "[1m",
      E + "\r\n", E + "[", E + "[1;3\n", E + "[1\xdb", E + "[1\r", E + "[1" + E + "[2m", E + "[\x9b", "\x9b" "6n",
      "[1m", "1;2m", "12345", "\n\n\r\r\t", eightBit, controls, sauce,
  };
  // Each control byte alone in a word of art, and every byte as a CSI's final byte, among its
  // parameters and behind an ESC: at the offsets that matter to the words.
  std::vector<std::string> everyByte;
  for (char c : controls) everyByte.push_back(std::string(1, c));
  for (int b = 0; b < 0x100; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& f : {E + "[1" + c, E + "[1;" + c + "2m", E + c}) everyByte.push_back(f);
  }
  const auto byteByByte = [](std::string_view in) {
    EscapeFilter f(EscapeFilter::Form::kAnsi);
    std::string out;
    for (char c : in) f.Feed(std::string_view(&c, 1), out);
    return out;
  };
  const auto nonStop = [](std::string_view in, size_t split) {
    EscapeFilter f(EscapeFilter::Form::kAnsi);
    f.TrackColours(false);
    std::string out;
    f.Feed(in.substr(0, split), out);
    f.Feed(in.substr(split), out);
    return out;
  };
  std::string background;
  while (background.size() < 400) background += art;
  const auto check = [&](const std::string& fragment, size_t at) {
    // Every other one ends in a line feed without CR, among the bytes behind the last word.
    const std::string in = background.substr(0, at) + fragment + background + (at % 2 != 0 ? "x\n" : "");
    const std::string expected = byteByByte(in);
    EscapeFilter passes(EscapeFilter::Form::kAnsi);
    passes.TrackColours(false);
    std::string viaPasses;
    EscapeFilter::Feeds feeds;
    if (passes.Passes(in, viaPasses, feeds)) {
      viaPasses = in;
      ASSERT_EQ(feeds.count, std::count(in.begin(), in.end(), '\n')) << testing::PrintToString(fragment) << " at " << at;
      bool bare = false;
      for (size_t i = 0; i < in.size(); ++i) bare |= in[i] == '\n' && (i == 0 || in[i - 1] != '\r');
      ASSERT_EQ(feeds.bare, bare) << testing::PrintToString(fragment) << " at " << at;
    }
    ASSERT_EQ(viaPasses, expected) << "fragment " << testing::PrintToString(fragment) << " at " << at;
    std::vector<size_t> splits = {0, in.size(), at / 2, at + fragment.size() + 70};
    for (size_t k = 0; k <= fragment.size() + 1 && k < 40; ++k) splits.push_back(at + k);
    for (size_t split : splits) {
      split = std::min(split, in.size());
      ASSERT_EQ(nonStop(in, split), expected)
          << "fragment " << testing::PrintToString(fragment) << " at " << at << ", split at " << split;
    }
  };
  for (const std::string& fragment : fragments) {
    for (size_t at = 0; at <= 130; ++at) check(fragment, at);
  }
  for (const std::string& fragment : everyByte) {
    for (size_t at : {0, 1, 2, 30, 31, 32, 33, 61, 62, 63, 64, 65, 66, 125, 126, 127, 128}) check(fragment, at);
  }
  // And the fragments mixed at random into art, long enough for sequences across every word.
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 200; ++round) {
    std::string in;
    while (in.size() < 6000) {
      in += next() % 3 == 0 ? fragments[next() % fragments.size()] : art.substr(0, next() % art.size());
      if (next() % 8 == 0) in += everyByte[next() % everyByte.size()];
    }
    const std::string expected = byteByByte(in);
    for (size_t split : {size_t{0}, static_cast<size_t>(next() % in.size())}) {
      ASSERT_EQ(nonStop(in, split), expected) << "round " << round << ", split at " << split;
    }
  }
}

TEST(EscapeFilterTest, KeepsTheColoursInForce) {
  EscapeFilter f(EscapeFilter::Form::kAnsi);
  std::string out;
  f.Feed(E + "[1;33;44mA" + E + "[5m" + E + "[", out);
  EXPECT_EQ(f.pen().Sequence(), E + "[0;1;5;33;44m");
  f.Feed("22;39mB", out);
  EXPECT_EQ(f.pen().Sequence(), E + "[0;5;44m");
  f.Feed(E + "[0;7;91;102m", out);
  EXPECT_EQ(f.pen().Sequence(), E + "[0;7;91;102m");
  f.Feed(E + "[m", out);
  EXPECT_EQ(f.pen().Sequence(), E + "[0m");
  // A dropped sequence changes nothing.
  f.Feed(E + "[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17m", out);
  EXPECT_EQ(f.pen().Sequence(), E + "[0m");
}

TEST(EscapeFilterTest, PenAttributeForTheLocalScreen) {
  Pen p;
  EXPECT_EQ(p.Attribute(false), 0x07);
  p.Apply("1;33;44");  // bright yellow (PC 14) on blue (PC 1)
  EXPECT_EQ(p.Attribute(false), 0x1e);
  p.Apply("5");
  EXPECT_EQ(p.Attribute(false), 0x9e);
  p.Apply("0;7");  // reverse: black on grey
  EXPECT_EQ(p.Attribute(false), 0x70);
}

}  // namespace
}  // namespace kx
