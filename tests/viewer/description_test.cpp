// [view] description: the description an archive carries, above its first listing, for each
// kind the real packers make; the one an ANSI caller gets and the one another gets; and the
// descriptions that cannot be used, left out with one line in the caller log.
#include <gtest/gtest.h>

#include <string>

#include "tests/viewer/commands/caller_fixture.h"

namespace kx {
namespace {

using test::view::ReadFixture;

const std::string E = "\x1b";
const char* const kHeader = " Length   Method    Size     Date    Time    File Name      Other Information";

struct DescriptionFixture : ReadFixture {
  explicit DescriptionFixture(char graphics = 'N') {
    pcboard.graphics = graphics;
    sp.platform.settings.viewDescription = true;
    Answer("View command", "L\r");
    Answer("View command", "Q\r");
  }
  std::string Log() const { return test::ReadFile(Path("CALLER1")); }
  // What came before the first column header, from the first line of the description on.
  std::string Above(const std::string& first) const {
    const size_t header = sent().find(kHeader);
    const size_t at = sent().find(first);
    if (header == std::string::npos || at == std::string::npos || at > header) return {};
    return sent().substr(at, header - at);
  }
};

const std::string kDiz = "ART PACK 2026\r\ntwelve pieces\r\n";

TEST(Description, AboveTheFirstListingOfEveryKind) {
  const struct {
    const char* archive;
    const char* command;
  } kinds[] = {
      {"TEST.ZIP", "zip -q TEST.ZIP README.TXT FILE_ID.DIZ"},
      {"TEST.LZH", "jlha a0q TEST.LZH README.TXT FILE_ID.DIZ"},
      {"TEST.ARJ", "arj a -e -y TEST.ARJ README.TXT FILE_ID.DIZ"},
      {"TEST.7Z", "7zz a -bso0 -bsp0 TEST.7Z README.TXT FILE_ID.DIZ"},
      {"TEST.TGZ", "tar czf TEST.TGZ README.TXT FILE_ID.DIZ"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.archive);
    DescriptionFixture f;
    f.Pack({{"README.TXT", "read me\r\n"}, {"FILE_ID.DIZ", kDiz}}, kind.command, kind.archive);
    EXPECT_TRUE(f.View(kind.archive));
    EXPECT_EQ(f.Above("ART PACK"), kDiz + "\r\n");
    // Once: the L listing that follows has none, and the member is listed like any other.
    EXPECT_EQ(f.Count("ART PACK"), 1u);
    EXPECT_EQ(f.Count(kHeader), 2u);
    EXPECT_EQ(f.Count("FILE_ID.DIZ"), 2u);
  }
}

TEST(Description, TheAnsiOneForAnAnsiCallerAndTheTextForAnother) {
  const std::string ans = E + "[1;33mCOLOUR" + E + "[5CPACK" + E + "]0;title\x07\r\n\x1a" + "SAUCE00";
  for (char graphics : {'Y', 'N'}) {
    SCOPED_TRACE(graphics);
    DescriptionFixture f(graphics);
    f.Pack({{"FILE_ID.DIZ", "PLAIN PACK\r\n"}, {"FILE_ID.ANS", ans}, {"A.TXT", "a\r\n"}},
           "zip -q TEST.ZIP FILE_ID.DIZ FILE_ID.ANS A.TXT", "TEST.ZIP");
    EXPECT_TRUE(f.View("TEST.ZIP"));
    if (graphics == 'Y') {
      const std::string shown = E + "[1;33mCOLOUR" + E + "[5CPACK\r\n" + E + "[0m";
      EXPECT_EQ(f.Above(E + "[1;33mCOLOUR").substr(0, shown.size()), shown);
      EXPECT_EQ(f.Count("PLAIN PACK"), 0u);
    } else {
      EXPECT_EQ(f.Above("PLAIN PACK"), "PLAIN PACK\r\n\r\n");
    }
    EXPECT_EQ(f.Count("title"), 0u);
    EXPECT_EQ(f.Count("SAUCE00"), 0u);
  }
  // Without a plain one, a caller without ANSI gets the ANSI one as text.
  DescriptionFixture f;
  f.Pack({{"FILE_ID.ANS", ans}, {"A.TXT", "a\r\n"}}, "zip -q TEST.ZIP FILE_ID.ANS A.TXT", "TEST.ZIP");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_EQ(f.Above("COLOUR"), "COLOUR     PACK\r\n\r\n");
}

TEST(Description, TwentyLinesAtMost) {
  DescriptionFixture f;
  std::string diz;
  for (int i = 1; i <= 30; ++i) diz += "line " + std::to_string(i) + "\r\n";
  f.Pack({{"DESC.SDI", diz}}, "zip -q TEST.ZIP DESC.SDI", "TEST.ZIP");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  const std::string above = f.Above("line 1\r\n");
  EXPECT_NE(above.find("line 20\r\n\r\n"), std::string::npos);
  EXPECT_EQ(above.find("line 21"), std::string::npos);
}

TEST(Description, OneThatCannotBeUsedIsLeftOutAndLogged) {
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    const char* command;
    const char* archive;
    const char* logged;  // "" when nothing is
  } cases[] = {
      {"over 16 KB", {{"FILE_ID.DIZ", std::string(16 * 1024 + 1, 'x')}}, "zip -q T.ZIP FILE_ID.DIZ", "T.ZIP",
       "FILE_ID.DIZ of T.ZIP not shown: over 16 KB"},
      {"encrypted", {{"FILE_ID.DIZ", kDiz}}, "zip -q -P secret T.ZIP FILE_ID.DIZ", "T.ZIP",
       "FILE_ID.DIZ of T.ZIP not shown: encrypted"},
      {"encrypted 7z", {{"FILE_ID.DIZ", kDiz}}, "7zz a -bso0 -bsp0 -psecret T.7Z FILE_ID.DIZ", "T.7Z",
       "FILE_ID.DIZ of T.7Z not shown: encrypted"},
      {"a link", {{"TARGET.TXT", kDiz}}, "ln -s TARGET.TXT FILE_ID.DIZ && tar czf T.TGZ FILE_ID.DIZ TARGET.TXT",
       "T.TGZ", "FILE_ID.DIZ of T.TGZ not shown"},
      {"not at the top", {{"SUB/FILE_ID.DIZ", kDiz}}, "zip -q T.ZIP SUB/FILE_ID.DIZ", "T.ZIP", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DescriptionFixture f;
    f.Pack(c.files, c.command, c.archive);
    EXPECT_TRUE(f.View(c.archive));
    EXPECT_EQ(f.Count("ART PACK"), 0u);
    EXPECT_EQ(f.Count("xxxxxxxx"), 0u);
    if (*c.logged) EXPECT_NE(f.Log().find(c.logged), std::string::npos) << f.Log();
  }
}

TEST(Description, OfAnArchiveOpenedInsideAnother) {
  DescriptionFixture f;
  f.sp.platform.settings.viewNested = true;
  f.answers.clear();
  f.Answer("View command", "R INNER.ZIP\r");
  f.Answer("View command", "Q\r");
  f.Answer("View command", "Q\r");
  f.Pack({{"FILE_ID.DIZ", kDiz}, {"A.TXT", "a\r\n"}}, "zip -q INNER.ZIP FILE_ID.DIZ A.TXT", "INNER.ZIP");
  std::filesystem::rename(f.Path("INNER.ZIP"), f.Path("SRC/INNER.ZIP"));
  f.Pack({{"OUTER.TXT", "o\r\n"}}, "zip -q OUTER.ZIP INNER.ZIP OUTER.TXT", "OUTER.ZIP");
  EXPECT_TRUE(f.View("OUTER.ZIP"));
  EXPECT_EQ(f.Count("ART PACK"), 1u);
  const size_t inner = f.sent().find("OUTER.ZIP > INNER.ZIP");
  ASSERT_NE(inner, std::string::npos) << f.sent();
  EXPECT_NE(f.sent().find(kDiz + "\r\n" + kHeader, inner), std::string::npos);
}

TEST(Description, NoneWithoutTheKey) {
  ReadFixture f;
  f.pcboard.graphics = 'N';
  f.Answer("View command", "Q\r");
  f.Pack({{"README.TXT", "read me\r\n"}, {"FILE_ID.DIZ", kDiz}}, "zip -q TEST.ZIP README.TXT FILE_ID.DIZ", "TEST.ZIP");
  EXPECT_TRUE(f.View("TEST.ZIP"));
  EXPECT_EQ(f.sent().find("ART PACK"), std::string::npos);
}

}  // namespace
}  // namespace kx
