// The UTF-8 layer of the caller's line: every CP437 glyph as iconv's IBM437 gives it, typed
// UTF-8 back to CP437, escape sequences untouched.
#include "platform/line_utf8.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include "platform/scripted.h"

namespace kx {
namespace {

std::string Iconv(const std::string& in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size(), room = out.size();
  char* dst = out.data();
  EXPECT_NE(iconv(cd, &src, &left, &dst, &room), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - room);
  return out;
}

TEST(Utf8Line, EveryHighByteIsItsIbm437Glyph) {
  for (int b = 0x80; b < 0x100; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Cp437ToUtf8(one), Iconv(one, "IBM437", "UTF-8")) << b;
  }
  // Control bytes and text below 0x80 pass as they are: an ANSI colour and a cursor move.
  const std::string ansi = "\x1b[1;31;40m\r\n\x07\x1b[2J\x1b[13D abc~";
  EXPECT_EQ(Cp437ToUtf8(ansi), ansi);
  EXPECT_EQ(Cp437ToUtf8("\xC4\xC4"), "\u2500\u2500");
}

TEST(Utf8Line, TypedUtf8BecomesCp437) {
  struct Case {
    const char* what;
    std::string typed;
    std::string cp437;
  } cases[] = {
      {"accented letters", "caf\u00e9 \u00fc", "caf\x82 \x81"},
      {"box and block", "\u2500\u2588", "\xC4\xDB"},
      {"an arrow key's sequence", "\x1b[A\r", "\x1b[A\r"},
      {"no glyph (euro, emoji): dropped", "a\u20ac\U0001F600b", "ab"},
      {"malformed and overlong: dropped", "a\xC3z\x80\xC1\x81" "b", "azb"},
  };
  for (const Case& c : cases) {
    // Fed one byte at a time, as they arrive: sequences cross reads.
    std::string out;
    Utf8Decoder d;
    for (char ch : c.typed) d.Feed(static_cast<unsigned char>(ch), out);
    EXPECT_EQ(out, c.cp437) << c.what;
  }
  // The way back agrees with iconv for every glyph.
  for (int b = 0x80; b < 0x100; ++b) {
    std::string out;
    Utf8Decoder d;
    for (char ch : Iconv(std::string(1, static_cast<char>(b)), "IBM437", "UTF-8")) {
      d.Feed(static_cast<unsigned char>(ch), out);
    }
    EXPECT_EQ(out, std::string(1, static_cast<char>(b))) << b;
  }
}

TEST(Utf8Line, LayerConvertsBothWaysAndKeepsTheRawLine) {
  auto inner = std::make_unique<ScriptedLine>();
  ScriptedLine* raw = inner.get();
  std::unique_ptr<CallerLine> line = MakeUtf8Line(std::move(inner));
  ASSERT_EQ(line->Open(0, 0, 0, false), 0x1954);
  line->Send("\x1b[0m\xC4\xB3");
  EXPECT_EQ(raw->sent, "\x1b[0m\u2500\u2502");
  raw->hangUpWhenDone = false;
  raw->Type("\u00e9\r");
  std::string got;
  while (line->ByteWaiting()) got += static_cast<char>(line->ReadByte());
  EXPECT_EQ(got, "\x82\r");
  EXPECT_EQ(&line->Raw(), raw);
  line->Raw().Send("\xFF\xC4");  // a transfer's bytes are not converted
  EXPECT_EQ(raw->sent.substr(raw->sent.size() - 2), "\xFF\xC4");
}

}  // namespace
}  // namespace kx
