// The rules the seed's kinds keep, held by today's kinds too: the same members in a ZIP, a 7z, a
// tar.gz, a CAB and a lone .gz (a tar.xz and a lone .xz where a rule needs a decoder that takes
// memory), made by the real packers, one row of a table a kind: the download allowance, the
// status after a failed decode and its dump, the decoder's memory limit, self-extractors, twins in
// different directories, and the smaller rules of the listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/viewer/commands/caller_fixture.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::CommandOutput;
using test::ReadFile;
using test::WriteFile;
using test::view::ReadFixture;
using test::view::Shell;

std::string Plain(const std::string& sent) {
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(sent, ansi, "");
}

// Bytes that look random, the same in every run: a damaged archive then fails at the same place.
std::string NoiseBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A text that packs to almost nothing.
std::string RepeatedLines(size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) out += "the same line of text, over and over again\r\n";
  return out;
}

// How a kind is made from files in SRC: {A} is the archive, {F} the files (a lone compressed
// file takes the first only).
struct Kind {
  const char* label;
  const char* pack;
};
constexpr Kind kZip{"ZIP", "zip -q {A} {F}"};
constexpr Kind k7z{"7Z", "7zz a -bso0 -bsp0 {A} {F}"};
constexpr Kind kTgz{"TGZ", "tar czf {A} {F}"};
constexpr Kind kCab{"CAB", "gcab -c -z {A} {F}"};
constexpr Kind kLoneGz{"GZ", "{ gzip -c {F} > {A}; }"};

std::string Command(const Kind& k, const std::string& archive, const std::string& files) {
  std::string c = k.pack;
  c.replace(c.find("{A}"), 3, archive);
  const std::string first = files.substr(0, files.find(' '));
  c.replace(c.find("{F}"), 3, std::string(k.label) == kLoneGz.label ? first : files);
  return c;
}

// A board with reading and the flag archive on (C:\FLAGS\MYFILES1.ZIP, five members, named on
// the flag line), the caller's daily allowance 1000 K.
struct KindFixture : ReadFixture {
  KindFixture() {
    config.Set(12, "5").Set(15, "0").Set(18, "1");
    fs::create_directories(Path("FLAGS"));
  }
  std::string FlagArchive() const { return Path("FLAGS/MYFILES1.ZIP"); }
};

// ---------------------------------------------------------------------------------------------
// The daily download allowance

// 1.5 MB of random data is refused past a 1000 K allowance from every kind, whatever the kind
// records of its compressed size. A member counted by its uncompressed size (no compressed size
// of its own) counts with what it added to the flag archive once it is in: two texts of 700 KB
// that pack to almost nothing both get in.
TEST(EveryKind, DownloadAllowance) {
  struct Case {
    Kind kind;
    const char* archive;
    bool oneMember;  // a lone compressed file: nothing to pick out of it
  };
  const Case cases[] = {{kZip, "T.ZIP", false},
                        {k7z, "T.7Z", false},
                        {kTgz, "T.TGZ", false},
                        {kCab, "T.CAB", false},
                        {kLoneGz, "RAND.GZ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.label);
    KindFixture f;
    WriteFile(f.Path("SRC/RAND.BIN"), NoiseBytes(1500000));
    WriteFile(f.Path("SRC/TEXT1.TXT"), RepeatedLines(16000));
    WriteFile(f.Path("SRC/TEXT2.TXT"), RepeatedLines(16001));
    f.Pack({}, Command(c.kind, c.archive, "RAND.BIN TEXT1.TXT TEXT2.TXT"), c.archive);
    f.Answer("View command", "F RAND.BIN\r");
    if (!c.oneMember) {
      f.Answer("View command", "F TEXT1.TXT\r");
      f.Answer("View command", "F TEXT2.TXT\r");
    }
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    const std::string out = Plain(f.sent());
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    if (c.oneMember) {
      EXPECT_NE(out.find("RAND.GZ contains one file, creating new file is unnecessary."),
                std::string::npos) << out;
      EXPECT_FALSE(fs::exists(f.FlagArchive()));
      continue;
    }
    EXPECT_NE(out.find("Flagging RAND.BIN would cause MYFILES1.ZIP to exceed your remaining daily\r\n"
                       "download byte allowance of 1024000 bytes. RAND.BIN was not flagged."),
              std::string::npos) << out;
    const std::string held = CommandOutput("unzip -Z1 '" + f.FlagArchive() + "'");
    EXPECT_EQ(held.find("RAND.BIN"), std::string::npos) << held;
    EXPECT_NE(held.find("TEXT1.TXT"), std::string::npos) << out;
    EXPECT_NE(held.find("TEXT2.TXT"), std::string::npos) << out;
    EXPECT_LT(fs::file_size(f.FlagArchive()), 1024000u);
  }
}

// ---------------------------------------------------------------------------------------------
// A member whose decode fails

// The hexadecimal bytes of the dump that follows "Non-ASCII file detected", in order.
std::string DumpedBytes(const std::string& out) {
  std::string bytes;
  const size_t start = out.find("Non-ASCII file detected");
  if (start == std::string::npos) return bytes;
  std::istringstream in(out.substr(out.find('\n', start) + 1));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    l = l.substr(l.find_last_of('\r') == std::string::npos ? 0 : l.find_last_of('\r') + 1);
    if (l.size() < 55 || l[0] != ' ') break;
    std::string hex;
    for (char ch : l.substr(0, 55))
      if (ch != ' ') hex += ch;
    if (hex.empty() || hex.size() % 2 != 0 ||
        hex.find_first_not_of("0123456789ABCDEF") != std::string::npos)
      break;
    for (size_t i = 0; i < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The brief listing's "Other Information" of a member, from the last brief listing shown.
std::string BriefStatus(const std::string& out, const std::string& member) {
  const size_t header = out.rfind("File Name      Length     Other Information");
  if (header == std::string::npos) return "(no brief listing)";
  std::istringstream in(out.substr(header));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind(member + " ", 0) == 0 && l.size() > 24) return l.substr(24);
  }
  return "(not listed)";
}

// A member damaged where its data are (cut short, or overwritten where its kind checks a CRC)
// is never marked "File has been read"; where its dump has begun, the dump shows the bytes
// decoded and none that the member lacks.
TEST(EveryKind, FailedDecodeIsNotRead) {
  struct Case {
    Kind kind;
    const char* archive;
    const char* member;
    bool cut;              // cut short at 60 %; otherwise 64 bytes overwritten there
    bool dumped;           // the display begins before the failure shows
    const char* line;      // what the caller is told
    const char* status;    // in the brief listing afterwards
  };
  const Case cases[] = {
      {kZip, "T.ZIP", "DUMP.BIN", false, false, "Error extracting file! (2)", "None"},
      {k7z, "T.7Z", "DUMP.BIN", false, true, "Error extracting DUMP.BIN: T.7Z is damaged.", "None"},
      {kTgz, "T.TGZ", "DUMP.BIN", true, true, "Error extracting DUMP.BIN: T.TGZ is damaged.",
       "None"},
      {kCab, "T.CAB", "DUMP.BIN", true, true, "Error extracting DUMP.BIN: T.CAB is damaged.",
       "None"},
      // A lone compressed file is decoded whole to learn its size: the damage shows at once.
      {kLoneGz, "DUMP.GZ", "DUMP", true, false, "Activity not allowed on DUMP",
       "Activity not allowed"},
  };
  // 600023 bytes: the length mod 24 is 23, so a dump that took that for the bytes of a short
  // last line would show blanks the member does not hold.
  const std::string member = NoiseBytes(600023);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.label);
    KindFixture f;
    WriteFile(f.Path("SRC/DUMP.BIN"), member);
    WriteFile(f.Path("SRC/SMALL.TXT"), "small\r\n");
    f.Pack({}, Command(c.kind, c.archive, "DUMP.BIN SMALL.TXT"), c.archive);
    std::string bytes = ReadFile(f.Path(c.archive));
    const size_t at = bytes.size() * 6 / 10;
    if (c.cut) {
      bytes.resize(at);
    } else {
      bytes.replace(at, 64, std::string(64, '\x55'));
    }
    WriteFile(f.Path(c.archive), bytes);
    f.Answer("View command", std::string("R ") + c.member + "\r");
    if (c.dumped) f.Answer("More? ", "NS\r");
    f.Answer("View command", "B\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    const std::string out = Plain(f.sent());
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find(c.line), std::string::npos) << out.substr(out.size() - std::min<size_t>(out.size(), 3000));
    EXPECT_EQ(BriefStatus(out, c.member), c.status);
    if (!c.dumped) continue;
    const std::string shown = DumpedBytes(out);
    EXPECT_GT(shown.size(), 65536u);
    EXPECT_LT(shown.size(), member.size());
    // Past the damage a decoder may give bytes that are not the member's (a 7z's CRC tells only
    // at the end); before it, and for a member cut short, they are the member's own.
    if (c.cut) EXPECT_TRUE(member.compare(0, shown.size(), shown) == 0) << "a byte the member lacks";
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// ---------------------------------------------------------------------------------------------
// The decoder's memory limit

// With decoder_mb = 1 a member whose decoder needs more is refused with a line that says so, in
// the viewer's own mode too; where the listing itself would need it (xz holds its dictionary for
// the whole stream), the file is. Decoders that need little read under the same limit.
TEST(EveryKind, DecoderMemoryLimit) {
  struct Case {
    const char* label;
    const char* pack;  // BIG.TXT, about 2.6 MB of text, into the archive
    const char* archive;
    const char* member;
    const char* line;  // nullptr: the member reads
  };
  const Case cases[] = {
      {"ZIP LZMA", "7zz a -bso0 -bsp0 -tzip -mm=LZMA T.ZIP BIG.TXT", "T.ZIP", "BIG.TXT",
       "BIG.TXT needs more than the 1 MB of memory allowed for unpacking."},
      {"7Z", "7zz a -bso0 -bsp0 T.7Z BIG.TXT", "T.7Z", "BIG.TXT",
       "BIG.TXT needs more than the 1 MB of memory allowed for unpacking."},
      {"TXZ", "tar cJf T.TXZ BIG.TXT", "T.TXZ", "BIG.TXT",
       "T.TXZ cannot be read: it needs more memory than this board allows"},
      {"XZ", "{ xz -c BIG.TXT > BIG.XZ; }", "BIG.XZ", "BIG",
       "BIG.XZ cannot be read: it needs more memory than this board allows"},
      {"TGZ", "tar czf T.TGZ BIG.TXT", "T.TGZ", "BIG.TXT", nullptr},
      {"CAB", "gcab -c -z T.CAB BIG.TXT", "T.CAB", "BIG.TXT", nullptr},
      {"GZ", "{ gzip -c BIG.TXT > BIG.GZ; }", "BIG.GZ", "BIG", nullptr},
  };
  std::string text;
  for (int i = 1; i <= 200000; ++i) text += "line " + std::to_string(i) + " of the text\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KindFixture f;
    f.sp.platform.settings.decoderMemory = int64_t{1} << 20;
    WriteFile(f.Path("SRC/BIG.TXT"), text);
    f.Pack({}, c.pack, c.archive);
    const bool listed = c.line == nullptr || std::string(c.line).find(c.member) == 0;
    if (listed) {
      f.Answer("View command", std::string("R ") + c.member + "\r");
      if (c.line == nullptr) f.Answer("More? ", "Q\r");
      f.Answer("View command", "Q\r");
    }
    EXPECT_TRUE(f.View(c.archive));
    const std::string out = Plain(f.sent());
    if (c.line == nullptr) {
      EXPECT_NE(out.find("line 23 of the text\r\n"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// ---------------------------------------------------------------------------------------------
// Self-extractors

std::string Samples() { return std::string(KX_SOURCE_DIR) + "/tests/data/samples/modern/"; }

// A program's first bytes ("MZ", then nothing) of a given length, for an archive to follow.
std::string Stub(size_t length) { return "MZ" + std::string(length - 2, '\0'); }

// An EXE that holds a ZIP, a 7z, a RAR or a CAB lists the archive it carries and reads its
// members; one that holds a kind no self-extractor is made of (a tar.gz) is a plain file.
TEST(EveryKind, SelfExtractors) {
  struct Case {
    const char* label;
    std::string (*make)(ReadFixture& f);  // the self-extractor's bytes
    const char* member;                    // listed; nullptr: shown as a plain file
    const char* text;                      // what reading the member shows
  };
  const Case cases[] = {
      {"ZIP",
       [](ReadFixture& f) {
         Shell(f.Path("SRC"), "zip -q T.ZIP README.TXT B.TXT && cat /usr/bin/unzipsfx T.ZIP > T.EXE"
                              " && zip -q -A T.EXE");
         return ReadFile(f.Path("SRC/T.EXE"));
       },
       "README.TXT", "hello from the self-extractor"},
      // libarchive looks for a 7z from 160 KB into a program on: 7-Zip's own stubs are longer.
      {"7Z",
       [](ReadFixture& f) {
         Shell(f.Path("SRC"), "7zz a -bso0 -bsp0 T.7Z README.TXT B.TXT");
         return Stub(0x28000) + ReadFile(f.Path("SRC/T.7Z"));
       },
       "README.TXT", "hello from the self-extractor"},
      {"RAR 4",
       [](ReadFixture&) { return Stub(0x11000) + ReadFile(Samples() + "rar4_binary.rar"); },
       "DOM_DATA.BIN", nullptr},  // random_data.bin, cut to its last 12
      // Its one member has a name of two dots, no DOS name: listed, not read.
      {"RAR 5", [](ReadFixture&) { return ReadFile(Samples() + "rar5_sfx.exe"); },
       "TEST.TXT.TXT", nullptr},
      {"CAB",
       [](ReadFixture& f) {
         Shell(f.Path("SRC"), "gcab -c -z T.CAB README.TXT B.TXT");
         return Stub(0x11000) + ReadFile(f.Path("SRC/T.CAB"));
       },
       "README.TXT", "hello from the self-extractor"},
      {"TGZ",
       [](ReadFixture& f) {
         Shell(f.Path("SRC"), "tar czf T.TGZ README.TXT B.TXT");
         return Stub(0x11000) + ReadFile(f.Path("SRC/T.TGZ"));
       },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KindFixture f;
    WriteFile(f.Path("SRC/README.TXT"), "hello from the self-extractor\r\n");
    WriteFile(f.Path("SRC/B.TXT"), "b\r\n");
    WriteFile(f.Path("SETUP.EXE"), c.make(f));
    if (c.text != nullptr) f.Answer("View command", std::string("R ") + c.member + "\r");
    if (c.member != nullptr) f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("SETUP.EXE"));
    const std::string out = Plain(f.sent());
    const size_t listed = out.find(" File Name ");
    if (c.member == nullptr) {
      EXPECT_EQ(listed, std::string::npos) << out.substr(0, 2000);
      EXPECT_NE(out.find("Non-ASCII file detected - File displayed in HEX mode"), std::string::npos);
      continue;
    }
    EXPECT_NE(listed, std::string::npos) << out.substr(0, 2000);
    if (listed == std::string::npos) continue;  // the other rows still run
    const std::string name = c.member;
    EXPECT_NE(out.find(std::string(12 - std::min<size_t>(12, name.size()), ' ') + name + "  "),
              std::string::npos) << out;
    if (c.text != nullptr) EXPECT_NE(out.find(c.text), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// ---------------------------------------------------------------------------------------------
// Twins: one name in different directories

// a/README.TXT, b/README.TXT and c/readme.txt list as three README.TXT rows. The name alone
// names none of them: the caller is shown their paths, and a path answer names one, which is
// then read as its kind reads a member with a path (a ZIP refuses it, today's kinds read it).
// The flag archive holds one README.TXT.
TEST(EveryKind, TwinsAreNamedByTheirPaths) {
  struct Case {
    Kind kind;
    const char* archive;
    bool pathsRefused;
  };
  const Case cases[] = {{kZip, "T.ZIP", true},
                        {k7z, "T.7Z", false},
                        {kTgz, "T.TGZ", false},
                        {kCab, "T.CAB", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.label);
    KindFixture f;
    WriteFile(f.Path("SRC/a/README.TXT"), "the readme of a\r\n");
    WriteFile(f.Path("SRC/b/README.TXT"), "the readme of b\r\n");
    WriteFile(f.Path("SRC/c/readme.txt"), "the readme of c\r\n");
    f.Pack({}, Command(c.kind, c.archive, "a/README.TXT b/README.TXT c/readme.txt"), c.archive);
    f.Answer("View command", "R README.TXT\r");
    f.Answer("to read", "B/README.TXT\r");
    f.Answer("View command", "F C/README.TXT\r");
    f.Answer("View command", "F A/README.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.archive));
    const std::string out = Plain(f.sent());
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find(std::string("README.TXT is in ") + c.archive +
                       " 3 times; name the one you want by its path:\r\n"
                       "    A/README.TXT\r\n    B/README.TXT\r\n    C/README.TXT\r\n"),
              std::string::npos) << out;
    const std::string pathRefusal =
        std::string("Activity not allowed, README.TXT contains a path in ") + c.archive;
    if (c.pathsRefused) {
      EXPECT_EQ(out.find("the readme of"), std::string::npos) << out;
      EXPECT_NE(out.find(pathRefusal), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(out.find(pathRefusal), std::string::npos) << out;
    EXPECT_NE(out.find("the readme of b\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("the readme of a"), std::string::npos) << out;
    EXPECT_NE(out.find("README.TXT has already been added to MYFILES1.ZIP"), std::string::npos)
        << out;
    EXPECT_EQ(CommandOutput("unzip -p '" + f.FlagArchive() + "' README.TXT"), "the readme of c\r\n");
  }
}

// ---------------------------------------------------------------------------------------------
// The listing's smaller rules

// A name stored as UTF-8 shows in CP437 and reads, from a ZIP that flags it so as from today's
// kinds; a board whose free memory refuses a ZIP read refuses theirs too.
TEST(EveryKind, NamesAndMemoryAsForAZip) {
  const std::string utf8 = "CAF\xc3\x89.TXT";  // CAFÉ.TXT
  const std::string cp437 = "CAF\x90.TXT";
  struct Case {
    const char* label;
    const char* pack;
    const char* archive;
  };
  const Case cases[] = {
      {"ZIP", "7zz a -bso0 -bsp0 -tzip T.ZIP CAF*.TXT OTHER.TXT", "T.ZIP"},
      {"7Z", "7zz a -bso0 -bsp0 T.7Z CAF*.TXT OTHER.TXT", "T.7Z"},
      {"TGZ", "tar czf T.TGZ CAF*.TXT OTHER.TXT", "T.TGZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    {
      KindFixture f;
      WriteFile(f.Path("SRC/" + utf8), "un caf\xc3\xa9\r\nau lait\r\n");
      WriteFile(f.Path("SRC/OTHER.TXT"), "other\r\n");
      f.Pack({}, c.pack, c.archive);
      f.Answer("View command", "R " + cp437 + "\r");
      f.Answer("View command", "Q\r");
      EXPECT_TRUE(f.View(c.archive));
      const std::string out = Plain(f.sent());
      EXPECT_NE(out.find("    " + cp437 + "  None"), std::string::npos) << out;
      EXPECT_NE(out.find("un caf\xc3\xa9\r\nau lait\r\n"), std::string::npos) << out;
      EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
    }
    KindFixture g;
    g.sp.platform.settings.memoryFree = 100000;
    WriteFile(g.Path("SRC/" + utf8), "text\r\n");
    WriteFile(g.Path("SRC/OTHER.TXT"), "other\r\n");
    g.Pack({}, c.pack, c.archive);
    g.Answer("View command", "R OTHER.TXT\r");
    g.Answer("View command", "Q\r");
    EXPECT_TRUE(g.View(c.archive));
    EXPECT_NE(Plain(g.sent()).find("Insufficient memory for (R)ead"), std::string::npos);
  }
}

// Past the 500-member cap the totals cover the 500 members listed: where the kind records no
// compressed size per member, the archive's size would stand for more than them, and the
// column stays blank; a ZIP's figure is its 500 members' own.
TEST(EveryKind, TotalsPastTheCap) {
  for (const Kind& kind : {kZip, k7z, kTgz}) {
    SCOPED_TRACE(kind.label);
    KindFixture f;
    std::string files;
    size_t listedBytes = 0;
    for (int i = 1; i <= 501; ++i) {
      const std::string name = "M" + std::to_string(1000 + i) + ".TXT";
      const std::string body = "member " + std::to_string(i) + "\r\n";
      WriteFile(f.Path("SRC/" + name), body);
      files += (files.empty() ? "" : " ") + name;
      if (i <= 500) listedBytes += body.size();
    }
    const std::string archive = std::string("T.") + kind.label;
    f.Pack({}, Command(kind, archive, files), archive);
    f.Answer("More? ", "NS\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(archive));
    const std::string out = Plain(f.sent());
    const size_t at = out.find("(" + archive + ")");
    EXPECT_NE(at, std::string::npos) << out.substr(out.size() - std::min<size_t>(out.size(), 2000));
    if (at == std::string::npos) continue;  // the other rows still run
    const std::string totals = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
    EXPECT_EQ(totals.substr(0, 7), "   " + std::to_string(listedBytes)) << totals;
    const std::string compressed = totals.substr(18, 7);
    if (kind.label == kZip.label) {
      EXPECT_NE(compressed, std::string(7, ' ')) << totals;
    } else {
      EXPECT_EQ(compressed, std::string(7, ' ')) << totals;
    }
  }
}

}  // namespace
}  // namespace kx
