// Archives inside archives ([view] nested = yes): a member that holds an archive opens in place,
// from each outer kind into each inner kind the real packers make, its members read and flagged
// there beside what the reference extractor gives; the limits (depth, an archive that holds
// itself, the bad inputs), the board's own file at any depth, and no copy left at any end.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

#include "tests/support/archive_builder.h"
#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/nested.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::BuildZip;
using test::CommandOutput;
using test::ReadFile;
using test::WriteFile;
using test::ZipMember;
using test::view::ReadFixture;
using test::view::Shell;

constexpr const char* kNotes = "These are the notes.\r\nSecond line of them.\r\n";

std::string Plain(const std::string& sent) {
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(sent, ansi, "");
}

// What bsdtar extracts of `member` from `archive` (Linux paths).
std::string Extracted(const std::string& archive, const std::string& member) {
  return CommandOutput("bsdtar -xOf '" + archive + "' '" + member + "' 2>/dev/null");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A board where archives open in place, with reading and a flag archive (C:\FLAGS\FLAG1.ZIP).
struct NestFixture : ReadFixture {
  explicit NestFixture(bool nested = true) {
    sp.platform.settings.viewNested = nested;
    config.Set(12, "5").Set(14, "C:\\FLAGS\\FLAG@NODE@.ZIP");
    fs::create_directories(Path("FLAGS"));
  }
  std::string Out() const { return Plain(sent()); }
  // No copy of ours is left in the work directory (the node's flag list file may be).
  bool WorkEmpty() const {
    for (const auto& e : fs::directory_iterator(Path("WORK"))) {
      if (e.path().filename().string().rfind("KXTMP", 0) == 0) return false;
    }
    return true;
  }
};

// Levels L1.ZIP (outermost) to Ln.ZIP, each holding the next; the last holds NOTES.TXT. In SRC,
// L1.ZIP moved to C:\.
void MakeLevels(NestFixture& f, int n) {
  WriteFile(f.Path("SRC/NOTES.TXT"), kNotes);
  std::string command = "zip -q L" + std::to_string(n) + ".ZIP NOTES.TXT";
  for (int i = n - 1; i >= 1; --i) {
    command += " && zip -q L" + std::to_string(i) + ".ZIP L" + std::to_string(i + 1) + ".ZIP";
  }
  f.Pack({}, command, "L1.ZIP");
}

TEST(NestedArchives, EachOuterKindOpensEachInnerKind) {
  struct Case {
    const char* outer;
    const char* inner;
    const char* make;  // in SRC, with NOTES.TXT and OTHER.TXT there: the inner, then the outer
  };
  const Case cases[] = {
      {"OUTER.ZIP", "INNER.ZIP", "zip -q INNER.ZIP NOTES.TXT OTHER.TXT && zip -q OUTER.ZIP INNER.ZIP"},
      {"OUTER.ZIP", "INNER.7Z",
       "7zz a -bso0 -bsp0 INNER.7Z NOTES.TXT OTHER.TXT && zip -q OUTER.ZIP INNER.7Z"},
      {"OUTER.7Z", "INNER.TGZ",
       "tar czf INNER.TGZ NOTES.TXT OTHER.TXT && 7zz a -bso0 -bsp0 OUTER.7Z INNER.TGZ"},
      {"OUTER.ZIP", "INNER.LZH", "jlha aq INNER.LZH NOTES.TXT OTHER.TXT && zip -q OUTER.ZIP INNER.LZH"},
      {"OUTER.ZIP", "INNER.EXE",
       "zip -q I.ZIP NOTES.TXT OTHER.TXT && cat \"$(command -v unzipsfx)\" I.ZIP > INNER.EXE"
       " && zip -qA INNER.EXE && zip -q OUTER.ZIP INNER.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    NestFixture f;
    f.Pack({{"NOTES.TXT", kNotes}, {"OTHER.TXT", "other\r\n"}}, c.make, c.outer);
    f.Answer("View command", std::string("R ") + c.inner + "\r");
    f.Answer("View command", "R NOTES.TXT\r");
    f.Answer("View command", "F NOTES.TXT\r");
    f.Answer("View command", "B\r");
    f.Answer("View command", "C\r");
    f.Answer("View command", "Q\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.outer));
    const std::string out = f.Out();
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());

    // The reference: the inner archive as bsdtar takes it out of the outer, its member as
    // bsdtar takes it out of that.
    const std::string innerCopy = f.Path("SRC/reference");
    WriteFile(innerCopy, Extracted(f.Path(c.outer), c.inner));
    const std::string reference = Extracted(innerCopy, "NOTES.TXT");
    ASSERT_EQ(reference, kNotes);

    const size_t path = out.find(std::string(c.outer) + " > " + c.inner + "\r\n");
    ASSERT_NE(path, std::string::npos) << out;
    EXPECT_NE(out.find("(" + std::string(c.inner) + ")", path), std::string::npos);
    EXPECT_NE(out.find(reference, path), std::string::npos) << "the member read";
    // The other listings work on the inner archive too; each shows where it lies.
    EXPECT_NE(out.find("NOTES.TXT          44   Flagged for download"), std::string::npos)
        << out;
    EXPECT_EQ(Count(out, std::string(c.outer) + " > " + c.inner + "\r\n"), 2u);
    EXPECT_EQ(Extracted(f.Path("FLAGS/FLAG1.ZIP"), "NOTES.TXT"), reference);
    EXPECT_NE(Extracted(f.Path("FLAGS/FLAG1.ZIP"), "FLAG1.INF")
                  .find("NOTES.TXT      Extracted from " + std::string(c.inner)),
              std::string::npos);
    // Q went back to the outer, listed again with the member read.
    const size_t back = out.find("(" + std::string(c.outer) + ")", path);
    ASSERT_NE(back, std::string::npos);
    const size_t line = out.rfind(c.inner, back);
    EXPECT_EQ(out.substr(line + strlen(c.inner), 20), "  File has been read");
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_TRUE(f.WorkEmpty());
  }
}

TEST(NestedArchives, FourLevelsOpenTheFifthIsRefusedAndQGoesBackLevelByLevel) {
  NestFixture f;
  MakeLevels(f, 9);
  for (int i = 2; i <= 6; ++i) f.Answer("View command", "R L" + std::to_string(i) + ".ZIP\r");
  for (int i = 0; i < 5; ++i) f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("L1.ZIP"));
  const std::string out = f.Out();
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  const size_t deepest = out.find("L1.ZIP > L2.ZIP > L3.ZIP > L4.ZIP > L5.ZIP\r\n");
  ASSERT_NE(deepest, std::string::npos) << out;
  const size_t refused = out.find("L6.ZIP: archives nested deeper than 4 are not opened\r\n");
  ASSERT_NE(refused, std::string::npos) << out;
  EXPECT_GT(refused, deepest);
  EXPECT_EQ(Count(out, "nested deeper"), 1u);
  // Back out: each Q lists the level above again, down to the board's file; the last Q ends.
  size_t at = refused;
  for (const char* totals : {"(L4.ZIP)", "(L3.ZIP)", "(L2.ZIP)", "(L1.ZIP)"}) {
    at = out.find(totals, at);
    ASSERT_NE(at, std::string::npos) << totals << "\n" << out;
  }
  EXPECT_EQ(Count(out, "(L1.ZIP)"), 2u);
  EXPECT_EQ(out.find("(L6.ZIP)"), std::string::npos);
  EXPECT_TRUE(f.WorkEmpty());
}

// The 4 bytes that, put behind bytes whose CRC-32 is `crc`, make the CRC-32 of the whole
// `target`: the register is walked back from the target to find each table entry taken.
std::string CrcPatch(uint32_t crc, uint32_t target) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  auto entryWithTop = [&](uint32_t top) {
    for (uint32_t i = 0; i < 256; ++i)
      if ((table[i] >> 24) == top) return i;
    return 0u;
  };
  uint32_t entries[4];
  uint32_t reg = target ^ 0xFFFFFFFFu;
  for (int k = 3; k >= 0; --k) {
    entries[k] = entryWithTop(reg >> 24);
    reg = (reg ^ table[entries[k]]) << 8;
  }
  std::string patch;
  reg = crc ^ 0xFFFFFFFFu;
  for (uint32_t entry : entries) {
    const auto byte = static_cast<uint8_t>((reg ^ entry) & 0xFF);
    patch += static_cast<char>(byte);
    reg = (reg >> 8) ^ table[(reg ^ byte) & 0xFF];
  }
  return patch;
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// SELF.ZIP, holding SELF.ZIP of its own size and CRC-32, as a zip quine holds itself: the inner
// ZIP (random bytes and a run of zeros) is grown until the outer, which deflates it, comes to the
// same size; the outer's 4-byte comment then gives it the inner's CRC-32.
std::string SelfHoldingZip() {
  std::mt19937 bytes(28);
  std::string random;
  for (int i = 0; i < 3000; ++i) random += static_cast<char>(bytes() & 0xFF);
  for (size_t zeros = 0; zeros < 4000; ++zeros) {
    const std::string inner = BuildZip({{"R.BIN", random}, {"Z.BIN", std::string(zeros, '\0')}});
    ZipMember member{"SELF.ZIP", RawDeflate(inner), 8};
    member.uncompressedSize = static_cast<int64_t>(inner.size());
    member.crc32 = test::Crc32(inner);
    std::string outer = BuildZip({member}, std::string(4, '\0'));
    if (outer.size() != inner.size()) continue;
    outer.resize(outer.size() - 4);
    outer += CrcPatch(test::Crc32(outer), test::Crc32(inner));
    if (test::Crc32(outer) == test::Crc32(inner)) return outer;
  }
  return {};
}

TEST(NestedArchives, AnArchiveThatHoldsItselfEndsWithOneLine) {
  NestFixture f;
  const std::string self = SelfHoldingZip();
  ASSERT_FALSE(self.empty());
  WriteFile(f.Path("SELF.ZIP"), self);
  f.Answer("View command", "R SELF.ZIP\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("SELF.ZIP"));
  const std::string out = f.Out();
  EXPECT_EQ(Count(out, "SELF.ZIP holds itself\r\n"), 1u) << out;
  EXPECT_EQ(out.find("SELF.ZIP > SELF.ZIP"), std::string::npos);
  EXPECT_TRUE(f.WorkEmpty());
}

TEST(NestedArchives, AHangUpAtDepthThreeLeavesNothingBehind) {
  NestFixture f;
  MakeLevels(f, 5);
  for (int i = 2; i <= 4; ++i) f.Answer("View command", "R L" + std::to_string(i) + ".ZIP\r");
  bool held = false;
  f.Answer("View command", "");  // no key: the caller hangs up at the prompt of L4.ZIP
  const auto answer = f.sp.clock->onWait;
  f.sp.clock->onWait = [&] {
    if (f.answers.size() == 1 && f.sent().find("(L4.ZIP)") != std::string::npos) {
      held = fs::exists(f.Path("WORK/KXTMP" + std::to_string(f.sp.platform.processId) +
                               "-00000003/L4.ZIP"));
      f.answers.clear();
    }
    answer();
  };
  EXPECT_TRUE(f.View("L1.ZIP"));
  EXPECT_TRUE(held) << "the copy of each open level is kept while it is open";
  EXPECT_NE(f.Out().find("L1.ZIP > L2.ZIP > L3.ZIP > L4.ZIP"), std::string::npos);
  EXPECT_TRUE(f.WorkEmpty());
}

TEST(NestedArchives, WithoutTheKeyAMemberArchiveIsNotOpened) {
  struct Case {
    bool nested;
    const char* readMode;
    const char* shown;
  };
  const Case cases[] = {
      {false, "1", " 504B0304 "},  // the hex dump
      {false, "2", "Invalid file type. Executable and Compressed files cannot be read..."},
      {true, "0", "Invalid file type. Only ASCII text files may be read..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    NestFixture f(c.nested);
    f.config.Set(19, c.readMode);
    f.Pack({{"NOTES.TXT", kNotes}}, "zip -q INNER.ZIP NOTES.TXT && zip -q OUTER.ZIP INNER.ZIP",
           "OUTER.ZIP");
    f.Answer("View command", "R INNER.ZIP\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("OUTER.ZIP"));
    const std::string out = f.Out();
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    EXPECT_EQ(out.find("(INNER.ZIP)"), std::string::npos);
    EXPECT_TRUE(f.WorkEmpty());
  }
}

TEST(NestedArchives, AWildcardWalkNamesTheArchiveAndGoesOn) {
  for (const char* readMode : {"1", "2"}) {
    SCOPED_TRACE(readMode);
    NestFixture f;
    f.config.Set(19, readMode);
    f.Pack({{"NOTES.TXT", kNotes}, {"A.TXT", "first\r\n"}},
           "zip -q INNER.ZIP NOTES.TXT && zip -q OUTER.ZIP A.TXT INNER.ZIP NOTES.TXT", "OUTER.ZIP");
    f.Answer("View command", "R *.*\r");
    for (int i = 0; i < 3; ++i) f.Answer("Read this file? ", "Y\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("OUTER.ZIP"));
    const std::string out = f.Out();
    const size_t line = out.find("INNER.ZIP is an archive: R INNER.ZIP opens it\r\n");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_NE(out.find(kNotes, line), std::string::npos) << "the walk went on";
    EXPECT_EQ(out.find("(INNER.ZIP)"), std::string::npos);
    EXPECT_TRUE(f.WorkEmpty());
  }
}

// A ZIP whose one member claims 10 GB in its Zip64 sizes.
std::string TenGigabyteMember() {
  ZipMember m{"ZEROS.BIN", RawDeflate(std::string(1 << 16, '\0')), 8};
  m.compressedSize = m.uncompressedSize = 0xFFFFFFFF;
  std::string extra = "\x01\x00\x10\x00";
  for (uint64_t v : {uint64_t{10} << 30, uint64_t{m.data.size()}}) {
    for (int i = 0; i < 8; ++i) extra += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  m.extra = extra;
  return BuildZip({m, {"NOTES.TXT", kNotes}});
}

// A ZIP whose end record claims 65535 members of three.
std::string MillionMembers() {
  std::string zip = BuildZip({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}});
  const size_t end = zip.size() - 22;
  for (size_t at : {end + 8, end + 10}) zip[at] = zip[at + 1] = '\xFF';
  return zip;
}

TEST(NestedArchives, BadInnerArchivesGetOneLineAndThePromptOfTheirLevel) {
  struct Case {
    const char* inner;
    const char* make;         // in SRC; "" when the builder's bytes below are the inner
    std::string bytes;
    const char* thenAnswer;   // at the inner prompt, or ""
    const char* line;
  };
  const Case cases[] = {
      {"CUT.ZIP", "zip -q FULL.ZIP NOTES.TXT OTHER.TXT && head -c 60 FULL.ZIP > CUT.ZIP", "", "",
       "CUT.ZIP cannot be listed: it is damaged or locked"},
      {"LOCKED.7Z", "7zz a -bso0 -bsp0 -psecret -mhe=on LOCKED.7Z NOTES.TXT", "", "",
       "LOCKED.7Z cannot be listed: it is damaged or locked"},
      {"CODED.ZIP", "zip -q -P secret CODED.ZIP NOTES.TXT", "", "R NOTES.TXT\r",
       "Activity not allowed on NOTES.TXT"},
      {"ZEROS.ZIP", "", TenGigabyteMember(), "R ZEROS.BIN\r",
       "ZEROS.BIN is larger than the 1048576 byte limit allowed."},
      // The members are walked, not counted from the claim: the three there are listed.
      {"MANY.ZIP", "", MillionMembers(), "", "(MANY.ZIP)       3 Files  0 in FLAG1.ZIP"},
      {"PLAIN.EXE", "{ printf 'MZ'; head -c 5000 /dev/zero; } > PLAIN.EXE", "", "",
       "Invalid file type. Executable and Compressed files cannot be read..."},
      {"LINK.TAR", "ln -s /etc/passwd PASSWD && tar cf LINK.TAR PASSWD", "", "R PASSWD\r",
       "Activity not allowed on PASSWD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    NestFixture f;
    f.config.Set(3, "1048576").Set(19, "2");
    if (!c.bytes.empty()) WriteFile(f.Path(std::string("SRC/") + c.inner), c.bytes);
    std::string make = *c.make ? std::string(c.make) + " && " : std::string();
    f.Pack({{"NOTES.TXT", kNotes}, {"OTHER.TXT", "other\r\n"}},
           make + "zip -q OUTER.ZIP " + c.inner, "OUTER.ZIP");
    f.Answer("View command", std::string("R ") + c.inner + "\r");
    if (*c.thenAnswer) f.Answer("View command", c.thenAnswer);
    f.Answer("View command", "Q\r");
    if (*c.thenAnswer) f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("OUTER.ZIP"));
    const std::string out = f.Out();
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    const size_t line = out.find(std::string(c.line) + "\r\n");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(Count(out, c.line), 1u);
    // The prompt of the level the caller is on follows.
    EXPECT_EQ(out.find("View command", line), out.find_first_not_of("\r\n", line + strlen(c.line)));
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_TRUE(f.WorkEmpty());
  }
}

TEST(NestedArchives, FlagAtAnyDepthNamesTheBoardsFile) {
  NestFixture f;
  MakeLevels(f, 3);
  f.Answer("View command", "R L2.ZIP\r");
  f.Answer("View command", "R L3.ZIP\r");
  f.Answer("View command", "FLAG\r");
  f.Answer("View command", "Q\r");
  f.Answer("View command", "Q\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("L1.ZIP"));
  EXPECT_EQ(f.session().flag.flagLine, "FLAG L1.ZIP ");
  EXPECT_NE(f.Out().find("L1.ZIP will be flagged for download"), std::string::npos) << f.Out();
  EXPECT_TRUE(f.WorkEmpty());
}

TEST(NestedArchives, SLeavesAllNestingForAnotherFile) {
  NestFixture f;
  f.config.Set(11, "1");
  f.host.Set(96, ".ZIP");
  f.confPaths[0] = "C:\\PCB\\DLPATH.LST";
  WriteFile(f.Path("PCB/DLPATH.LST"), "C:\\FILES\\\r\n");
  fs::create_directories(f.Path("FILES"));
  MakeLevels(f, 4);
  fs::rename(f.Path("L1.ZIP"), f.Path("FILES/L1.ZIP"));
  fs::copy_file(f.Path("SRC/L4.ZIP"), f.Path("FILES/OTHER.ZIP"));
  f.Answer("View command", "R L2.ZIP\r");
  f.Answer("View command", "R L3.ZIP\r");
  f.Answer("View command", "S OTHER\r");
  f.Answer("View command", "Q\r");
  f.Answer("Filename to View", "\r");
  EXPECT_TRUE(f.View("FILES\\L1.ZIP"));
  const std::string out = f.Out();
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  const size_t deep = out.find("L1.ZIP > L2.ZIP > L3.ZIP\r\n");
  ASSERT_NE(deep, std::string::npos) << out;
  const size_t other = out.find("(OTHER.ZIP)", deep);
  ASSERT_NE(other, std::string::npos) << out;
  EXPECT_EQ(out.find(" > ", other), std::string::npos) << "the other file is the board's own";
  EXPECT_EQ(out.find("(L2.ZIP)", other), std::string::npos) << "Q there ends the view";
  EXPECT_TRUE(f.WorkEmpty());
}

TEST(NestedArchives, ThePathLineIsCutFromTheLeft) {
  test::SessionFixture f;
  Session& s = f.NewSession();
  s.targetFile = "C:\\FILES\\OUTERMOST.ZIP";
  for (const char* name : {"SECOND12.ZIP", "THIRD123.ZIP", "FOURTH12.ZIP", "FIFTH123.ZIP"}) {
    s.levels.push_back(std::make_unique<ViewLevel>());
    s.levels.back()->name = name;
  }
  EXPECT_EQ(NestingPathLine(s),
            "OUTERMOST.ZIP > SECOND12.ZIP > THIRD123.ZIP > FOURTH12.ZIP > FIFTH123.ZIP");
  s.levels.back()->name = "FIFTH12345.Z";
  s.levels.push_back(std::make_unique<ViewLevel>());
  s.levels.back()->name = "SIXTH.7Z";
  const std::string cut = NestingPathLine(s);
  EXPECT_EQ(cut.size(), 79u);
  EXPECT_EQ(cut.substr(0, 3), "...");
  EXPECT_EQ(cut.substr(cut.size() - 11), " > SIXTH.7Z");
}

}  // namespace
}  // namespace kx
