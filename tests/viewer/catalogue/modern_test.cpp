// Archives of today's kinds (7z, RAR, tar and its compressors, CAB, lone compressed files): the
// reader beside the reference lister and its member bytes beside the reference extractor, the
// listing as a caller sees it, the choice of reader by name and by content, and the hostile
// cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <zlib.h>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/modern.h"
#include "viewer/commands/decode.h"
#include "viewer/commands/extract.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::CommandOutput;
using test::ReadFile;
using test::WriteFile;
using test::view::NumberedLines;
using test::view::ReadFixture;
using test::view::Shell;

std::string Samples() { return std::string(KX_SOURCE_DIR) + "/tests/data/samples/modern/"; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a command line (redirections and all) in a directory; the test fails when it fails.
void Make(const std::string& dir, const std::string& command) { Shell(dir, "{ " + command + "; }"); }

// A member's bytes as `bsdtar -xOf` gives them; false when it cannot extract the member.
bool Reference(const std::string& archive, const std::string& member, std::string& out) {
  out.clear();
  FILE* p = popen(("bsdtar -xOf " + Quoted(archive) + " " + Quoted(member) + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return false;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return pclose(p) == 0;
}



// The files every made archive holds: lower-case names, a long name, a path, text and binary.
void MakeTree(const std::string& dir) {
  Make(dir, "mkdir -p sub/dir pkg-1.0 && printf 'hello world\\r\\nline two\\r\\n' > readme.txt"
             " && printf 'pkg readme\\n' > pkg-1.0/README"
             " && printf 'deep\\n' > sub/dir/deep.txt"
             " && printf 'a name longer than twelve\\n' > 'a long member name.text'"
             " && head -c 70000 /dev/urandom > BIN.DAT"
             " && TZ=UTC touch -t 200102030405.06 readme.txt BIN.DAT");
}

// ---------------------------------------------------------------------------------------------
// The reader beside bsdtar

struct Record {
  CatalogueRecord rec;
  RecordOutcome outcome;
};

// Every record of the directory walk over the file's bytes.
std::vector<Record> Walk(const std::string& bytes, const std::string& viewedName) {
  MemorySource src(bytes);
  WalkState walk;
  walk.fileLength = static_cast<int64_t>(bytes.size());
  walk.archiveName = viewedName;
  walk.decoderMemoryLimit = int64_t{256} << 20;
  std::vector<Record> out;
  if (!kModernReader.setUp(src, walk)) return out;
  for (int i = 0; i < 1000; ++i) {
    Record r{CatalogueRecord{}, kModernReader.step(src, walk, out.emplace_back().rec)};
    out.back().outcome = r.outcome;
    if (r.outcome == RecordOutcome::kNoRecord || r.outcome == RecordOutcome::kEndMarker) break;
    if (walk.endReached) break;
    walk.position = walk.nextRecord;
  }
  return out;
}

std::string Decode(const std::string& bytes, const CatalogueRecord& rec,
                   DecodeOutcome* outcome = nullptr, int64_t memoryLimit = int64_t{256} << 20) {
  MemorySource src(bytes);
  MemberToDecode m;
  m.ordinal = rec.ordinal;
  m.listedSize = rec.uncompressedSize;
  m.memoryLimit = memoryLimit;
  std::string out, text;
  const DecodeOutcome o = DecodeMember(
      src, m, [&out](const char* b, size_t n) { out.append(b, n); return true; }, text);
  if (outcome) *outcome = o;
  return out;
}

// One line of `bsdtar -tvf`: type, size, the date as shown, the name.
struct Listed {
  char type;
  int64_t size;
  std::string month, day, yearOrTime, name;
};

std::vector<Listed> Bsdtar(const std::string& archive) {
  static const std::regex line(R"(^(\S)\S*\s+\d+\s+\S+\s+\S+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\S+) (.*)$)");
  std::vector<Listed> out;
  std::istringstream in(CommandOutput("bsdtar -tvf " + Quoted(archive) + " 2>/dev/null"));
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    std::string name = m[6];
    const size_t arrow = name.find(" -> ");
    if (m[1] == "l" && arrow != std::string::npos) name = name.substr(0, arrow);
    out.push_back({m[1].str()[0], std::stoll(m[2]), m[3], m[4], m[5], name});
  }
  return out;
}

// The record's DOS stamp in bsdtar's words: month, day, and the year or hh:mm.
bool SameDate(const CatalogueRecord& rec, const Listed& l) {
  // DOS dates start in 1980: a time before it is no date.
  if (l.yearOrTime.find(':') == std::string::npos && std::stoi(l.yearOrTime) < 1980)
    return rec.dosDate == 0 && rec.dosTime == 0;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int month = (rec.dosDate >> 5) & 15, day = rec.dosDate & 31;
  const int year = 1980 + (rec.dosDate >> 9);
  if (month < 1 || month > 12 || l.month != kMonths[month - 1] || std::to_string(day) != l.day)
    return false;
  if (l.yearOrTime.find(':') == std::string::npos) return std::to_string(year) == l.yearOrTime;
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", rec.dosTime >> 11, (rec.dosTime >> 5) & 63);
  return l.yearOrTime == hhmm;
}

TEST(TodaysKinds, EveryArchiveReadsAsBsdtarListsAndExtractsIt) {
  test::TempDir dir;
  MakeTree(dir.path());
  const std::string members = "readme.txt BIN.DAT pkg-1.0 sub 'a long member name.text'";
  Shell(dir.path(), "7zz a -bso0 -bsp0 T.7z " + members);
  Shell(dir.path(), "7zz a -bso0 -bsp0 -ms=off -mx=9 OPEN.7z " + members);
  Shell(dir.path(), "tar cf T.TAR " + members);
  Shell(dir.path(), "tar czf FOO.TAR.GZ " + members);
  Shell(dir.path(), "tar cjf T.TBZ " + members);
  Shell(dir.path(), "tar cJf T.TXZ " + members);
  Shell(dir.path(), "tar --zstd -cf T.TZS " + members);
  Shell(dir.path(), "tar -I lz4 -cf T.TL4 " + members);
  Shell(dir.path(), "bsdtar -cZf T.TAZ " + members);
  Shell(dir.path(), "bsdtar --lzip -cf T.TLZ " + members);
  std::vector<std::string> archives;
  for (const char* made : {"T.7z", "OPEN.7z", "T.TAR", "FOO.TAR.GZ", "T.TBZ", "T.TXZ", "T.TZS",
                           "T.TL4", "T.TAZ", "T.TLZ"}) {
    archives.push_back(dir.File(made));
  }
  for (const char* sample :
       {"rar4_binary.rar", "rar4_solid_like.rar", "rar4_encrypted_data.rar", "rar5_solid.rar",
        "rar5_win32.rar", "rar5_symlink.rar", "rar5_encrypted.rar", "rar5_sfx.exe", "cab_lzx.cab",
        "cab_cp932_names.cab", "7z_encrypted_partly.7z", "7z_symlink.7z"}) {
    archives.push_back(Samples() + sample);
  }
  int decoded = 0;
  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    const std::string bytes = ReadFile(archive);
    ASSERT_FALSE(bytes.empty());
    std::vector<Listed> expected = Bsdtar(archive);
    std::erase_if(expected, [](const Listed& l) { return l.type == 'd'; });
    ASSERT_FALSE(expected.empty());
    const std::vector<Record> got = Walk(bytes, "X");
    std::vector<const CatalogueRecord*> records;
    for (const Record& r : got) {
      if (r.outcome == RecordOutcome::kRecord) records.push_back(&r.rec);
    }
    ASSERT_EQ(records.size(), expected.size());
    const bool nonAscii = archive.find("cp932") != std::string::npos;
    bool anyEncrypted = false;
    for (size_t i = 0; i < expected.size(); ++i) {
      const CatalogueRecord& rec = *records[i];
      const Listed& l = expected[i];
      SCOPED_TRACE(l.name);
      if (nonAscii) {
        for (char c : rec.name) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << rec.name;
        EXPECT_NE(rec.name.find('_'), std::string::npos);
      } else {
        EXPECT_EQ(rec.name, l.name);
      }
      EXPECT_EQ(rec.uncompressedSize, l.type == '-' ? l.size : rec.uncompressedSize);
      EXPECT_TRUE(SameDate(rec, l)) << l.month << " " << l.day << " " << l.yearOrTime;
      EXPECT_EQ(rec.unreadableMethod, l.type != '-');
      // RAR keeps a CRC-32 and a packed size per member, and our reader reads them; the other
      // kinds show neither (libarchive keeps 7z's and CAB's checksums to itself).
      const bool rar = fs::path(archive).filename().string().rfind("rar", 0) == 0;
      if (!rar) EXPECT_TRUE(rec.noCrc);
      if (rar && l.type == '-' && !rec.encrypted) EXPECT_FALSE(rec.noCrc);
      const bool plainTar = archive.size() > 6 && archive.substr(archive.size() - 6) == "/T.TAR";
      EXPECT_EQ(rec.noCompressedSize, !rar && !plainTar);
      anyEncrypted = anyEncrypted || rec.encrypted;
      if (l.type != '-' || rec.encrypted || nonAscii) continue;
      DecodeOutcome outcome;
      const std::string member = Decode(bytes, rec, &outcome);
      std::string reference;
      // bsdtar reads on through the archive: it may give the member whole and then fail on a
      // later one, or fail on the member's own CRC after giving its bytes (which we refuse).
      if (Reference(archive, l.name, reference)) EXPECT_EQ(outcome, DecodeOutcome::kDone);
      if (outcome != DecodeOutcome::kDone) continue;
      EXPECT_TRUE(member == reference) << "the bytes differ";
      if (!rec.noCrc) {
        EXPECT_EQ(rec.crc32, crc32(0, reinterpret_cast<const Bytef*>(member.data()),
                                   static_cast<uInt>(member.size())));
      }
      ++decoded;
    }
    EXPECT_EQ(anyEncrypted, archive.find("encrypted") != std::string::npos);
  }
  EXPECT_GT(decoded, 50);
}

// A lone compressed file is one member, named after the file less the compressor's extension,
// its size counted and its bytes those the compressor's own tool gives back.
TEST(TodaysKinds, LoneCompressedFilesAreOneMember) {
  test::TempDir dir;
  MakeTree(dir.path());
  Make(dir.path(), "gzip -c readme.txt > README.GZ && bzip2 -c BIN.DAT > DATA.BZ2"
                    " && xz -c readme.txt > NOTES.XZ && zstd -q -c readme.txt > R.ZST"
                    " && bsdtar -c --format=raw -Z -f OLD.Z readme.txt"
                    " && bsdtar -c --format=raw --lzip -f R.LZ BIN.DAT"
                    " && gzip -c readme.txt > TEXT.DOC");
  struct Case {
    const char* file;
    const char* member;
    const char* method;
    const char* source;
  };
  const Case cases[] = {
      {"README.GZ", "README", "  gzip  ", "readme.txt"}, {"DATA.BZ2", "DATA", " bzip2  ", "BIN.DAT"},
      {"NOTES.XZ", "NOTES", "   xz   ", "readme.txt"},   {"R.ZST", "R", "  zstd  ", "readme.txt"},
      {"OLD.Z", "OLD", "compress", "readme.txt"},       {"R.LZ", "R", "  lzip  ", "BIN.DAT"},
      {"TEXT.DOC", "TEXT.DOC", "  gzip  ", "readme.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = ReadFile(dir.File(c.file));
    const std::string source = ReadFile(dir.File(c.source));
    const std::vector<Record> got = Walk(bytes, c.file);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].outcome, RecordOutcome::kRecord);
    EXPECT_EQ(got[0].rec.name, c.member);
    EXPECT_EQ(got[0].rec.methodText, c.method);
    EXPECT_EQ(got[0].rec.uncompressedSize, static_cast<int64_t>(source.size()));
    EXPECT_TRUE(got[0].rec.noCompressedSize);
    EXPECT_TRUE(Decode(bytes, got[0].rec) == source);
  }
  // Bytes of no compressor and no archive kind are not one.
  const std::string plain = "just some text\r\n";
  MemorySource text(plain);
  EXPECT_FALSE(IsModernArchive(text, int64_t{256} << 20));
}

TEST(TodaysKinds, NamesInCp437) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xc3\xa9.txt", "caf\x82.txt"},           // é is in CP437
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", "__.txt"},  // Japanese is not
      {"\x95\\\x82\xbe.txt", "_\\__.txt"},          // code-page bytes, not UTF-8
      {"\xc0\xaf", "__"},                           // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(NameInCp437(c.stored), c.shown) << c.stored;
}

// ---------------------------------------------------------------------------------------------
// What the caller sees

std::string Plain(const std::string& sent) {
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(sent, ansi, "");
}

// The member lines of the first listing.
std::vector<std::string> MemberLines(const std::string& sent) {
  std::vector<std::string> out;
  std::istringstream in(Plain(sent));
  bool inList = false;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.find('\xc4') != std::string::npos) {
      if (inList) break;
      inList = true;
      continue;
    }
    if (inList) out.push_back(l);
  }
  return out;
}

// A caller views the sample under the name `file`: `command` (when given), then Q at the view
// prompt. Returns what the caller saw, without colour.
std::string ViewSample(ReadFixture& f, const char* sample, const char* file,
                       const std::string& command) {
  fs::copy_file(Samples() + sample, f.Path(file));
  if (!command.empty()) f.Answer("View command", command);
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View(file));
  const std::string out = Plain(f.sent());
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  return out;
}

TEST(TodaysKinds, SevenZipListingInTheNormalLayoutAndItsMembersRead) {
  ReadFixture f;
  MakeTree(f.Path("SRC"));
  Shell(f.Path("SRC"), "7zz a -bso0 -bsp0 TEST.7Z readme.txt BIN.DAT pkg-1.0 'a long member name.text'");
  f.Pack({}, "true", "TEST.7Z");
  f.Answer("View command", "R README\r");
  f.Answer("View command", "R README.TXT\r");
  f.Answer("View command", "C\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.7Z"));
  const std::string out = Plain(f.sent());
  if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
  const std::vector<std::string> lines = MemberLines(f.sent());
  ASSERT_EQ(lines.size(), 4u) << out;
  // Directory entries are left out: pkg-1.0/ holds nothing to read.
  EXPECT_EQ(lines[0].substr(0, 7), "  70000");
  EXPECT_EQ(lines[0].substr(9, 8), " 7-Zip  ");
  EXPECT_EQ(lines[0].substr(17, 8), "        ") << "no compressed size of its own";
  EXPECT_EQ(lines[0].substr(44, 12), "     BIN.DAT");
  EXPECT_EQ(lines[1].substr(44), "ER NAME.TEXT  Activity not allowed") << "cut to its last 12";
  EXPECT_EQ(lines[2].substr(44), "      README  None") << "a path is no refusal here";
  EXPECT_EQ(lines[3].substr(0, 7), "     23");
  std::tm local{};
  const std::time_t stamp = 981173106;  // 2001-02-03 04:05:06 UTC
  localtime_r(&stamp, &local);
  char date[16];
  std::strftime(date, sizeof date, "%m-%d-%y  %H:%M", &local);
  EXPECT_EQ(lines[3].substr(27, 15), date);
  // The totals' compressed figure is the archive's own size.
  const std::string size = std::to_string(fs::file_size(f.Path("TEST.7Z")));
  EXPECT_NE(out.find("  70060" + std::string(18 - size.size(), ' ') + size + "        (TEST.7Z)"),
            std::string::npos) << out;
  EXPECT_NE(out.find("pkg readme\r\n"), std::string::npos);
  EXPECT_NE(out.find("hello world\r\nline two\r\n"), std::string::npos);
  EXPECT_NE(out.find("no CRC"), std::string::npos);
  EXPECT_EQ(out.find("Error"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
}

// The reader by extension, and by content where the extension's reader finds nothing or the
// extension names no kind.
TEST(TodaysKinds, ReaderByNameAndByContent) {
  struct Case {
    const char* file;
    const char* command;
    const char* method;
    const char* member;
  };
  const Case cases[] = {
      {"PKG.TAR.GZ", "tar czf PKG.TAR.GZ readme.txt", " Tar.gz ", "README.TXT"},
      {"T.TGZ", "tar czf T.TGZ readme.txt", " Tar.gz ", "README.TXT"},
      {"T.TB2", "tar cjf T.TB2 readme.txt", "Tar.bz2 ", "README.TXT"},
      {"T.TAR", "tar cf T.TAR readme.txt", "  Tar   ", "README.TXT"},
      {"OLD.Z", "bsdtar -c --format=raw -Z -f OLD.Z readme.txt", "compress", "OLD"},
      {"OLD.LZ", "bsdtar -c --format=raw --lzip -f OLD.LZ readme.txt", "  lzip  ", "OLD"},
      {"SRC.AR", "tar cJf SRC.AR readme.txt", " Tar.xz ", "README.TXT"},
      {"README.GZ", "{ gzip -c readme.txt > README.GZ; }", "  gzip  ", "README"},
      {"NOTES.DOC", "7zz a -bso0 -t7z NOTES.DOC readme.txt", " 7-Zip  ", "README.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReadFixture f;
    MakeTree(f.Path("SRC"));
    f.Pack({}, c.command, c.file);
    f.Answer("View command", std::string("R ") + c.member + "\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.file));
    const std::vector<std::string> lines = MemberLines(f.sent());
    ASSERT_FALSE(lines.empty()) << Plain(f.sent());
    EXPECT_EQ(lines[0].substr(9, 8), c.method);
    EXPECT_EQ(lines[0].substr(44, 12), std::string(12 - strlen(c.member), ' ') + c.member);
    EXPECT_NE(f.sent().find("hello world\r\nline two\r\n"), std::string::npos) << Plain(f.sent());
  }
}

// RAR 4 and 5 and CAB from the real packers: a text member of each reads.
TEST(TodaysKinds, RarAndCabMembersRead) {
  struct Case {
    const char* sample;
    const char* file;
    const char* method;
    const char* member;
    const char* text;
  };
  const Case cases[] = {
      {"rar5_symlink.rar", "LINKS.RAR", " RAR5   ", "FILE.TXT", nullptr},
      {"rar4_binary.rar", "BIN.RAR", "  RAR   ", "RANDOM_DATA.BIN", nullptr},
      {"cab_lzx.cab", "LZX.CAB", "  CAB   ", "E8.BIN", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    ReadFixture f;
    const std::string out = ViewSample(f, c.sample, c.file, std::string("R ") + c.member + "\r");
    const std::vector<std::string> lines = MemberLines(f.sent());
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ(lines[0].substr(9, 8), c.method);
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// RAR keeps each member's packed size and, in RAR 5, its encryption in the file headers, which
// libarchive does not pass on: the listing shows them from there.
TEST(TodaysKinds, RarListsPackedSizesAndEncryptedMembers) {
  struct Case {
    const char* sample;
    const char* file;
    std::vector<std::string> lines;  // Size, name, status; spaces squeezed
  };
  const Case cases[] = {
      {"rar5_encrypted.rar", "LOCKED5.RAR",
       {"18 A.TXT None", "48 B.TXT Activity not allowed", "18 C.TXT None",
        "32 D.TXT Activity not allowed"}},
      {"rar4_encrypted_data.rar", "LOCKED4.RAR",
       {"32 FOO.TXT Activity not allowed", "32 BAR.TXT Activity not allowed"}},
      // (its member's name, with two dots, is no DOS name)
      {"rar5_sfx.exe", "SFX.EXE", {"3 TEST.TXT.TXT Activity not allowed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    ReadFixture f;
    const std::string out = ViewSample(f, c.sample, c.file, "");
    const std::vector<std::string> lines = MemberLines(f.sent());
    ASSERT_EQ(lines.size(), c.lines.size()) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
      static const std::regex spaces(" +");
      std::string got = std::regex_replace(lines[i].substr(17, 8) + " " + lines[i].substr(44), spaces, " ");
      EXPECT_EQ(got.substr(got.find_first_not_of(' ')), c.lines[i]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile archives

// Links are listed and refused, encrypted members are refused at once, no password is asked.
TEST(TodaysKinds, LinksAndEncryptedMembersAreRefused) {
  struct Case {
    const char* sample;
    const char* file;
    const char* member;
  };
  const Case cases[] = {
      {"7z_symlink.7z", "LINK.7Z", "SYMLINKFILE"},
      {"rar5_symlink.rar", "LINK.RAR", "SYMLINK.TXT"},
      {"rar4_encrypted_data.rar", "LOCKED4.RAR", "FOO.TXT"},
      {"rar5_encrypted.rar", "LOCKED5.RAR", "B.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    ReadFixture f;
    const std::string out = ViewSample(f, c.sample, c.file, std::string("R ") + c.member + "\r");
    EXPECT_NE(out.find(std::string("Activity not allowed on ") + c.member), std::string::npos)
        << out;
    EXPECT_EQ(out.find("assword"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// A tar link to a file outside the board is listed, never shown and never left behind.
TEST(TodaysKinds, LinkToOutsideTheBoardIsNeverShown) {
  ReadFixture f;
  test::TempDir outside;
  WriteFile(outside.File("USERS"), "CANARY-LINE\r\n");
  fs::create_symlink(outside.File("USERS"), f.Path("SRC/users.txt"));
  f.Pack({{"README.TXT", "readme\r\n"}}, "tar czf LINKS.TGZ users.txt README.TXT", "LINKS.TGZ");
  f.Answer("View command", "R USERS.TXT\r");
  f.Answer("View command", "R *.*\r");
  f.Answer("Read ", "Y\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("LINKS.TGZ"));
  const std::string out = Plain(f.sent());
  EXPECT_NE(out.find("Activity not allowed on USERS.TXT"), std::string::npos) << out;
  EXPECT_EQ(out.find("CANARY"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(outside.File("USERS")), "CANARY-LINE\r\n");
  EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
}

// A damaged archive: one clear line, the prompt, never a crash or a hang.
TEST(TodaysKinds, DamagedArchivesGetOneLine) {
  ReadFixture f;
  MakeTree(f.Path("SRC"));
  Make(f.Path("SRC"), "7zz a -bso0 -bsp0 T.7z readme.txt BIN.DAT && head -c 3000 T.7z > CUT.7Z"
                       " && head -c 1000000 /dev/urandom > BIG.DAT"
                       " && tar czf T.TGZ readme.txt BIG.DAT readme.txt && head -c 500000 T.TGZ > CUT.TGZ");
  {
    // Cut short in the second member: the first is listed, then the line.
    f.Pack({}, "true", "CUT.TGZ");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("CUT.TGZ"));
    const std::string out = Plain(f.sent());
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", out.c_str());
    const std::vector<std::string> lines = MemberLines(f.sent());
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[1].substr(44, 12), "     BIG.DAT");
    EXPECT_NE(out.find("CUT.TGZ is damaged; the rest of it cannot be listed."), std::string::npos)
        << out;
    EXPECT_NE(out.find("View command"), std::string::npos);
    EXPECT_EQ(out.find("gzip"), std::string::npos) << "libarchive's words are for the log";
  }
  {
    // The directory at the end of a 7z is gone: nothing can be listed, the view fails.
    ReadFixture g;
    fs::copy_file(f.Path("SRC/CUT.7Z"), g.Path("CUT.7Z"));
    g.Answer("View command", "Q\r");
    g.View("CUT.7Z");
    EXPECT_TRUE(MemberLines(g.sent()).empty());
  }
}

// 300 MB of zeros in a small .tgz, under a 100,000-byte member limit: refused before any of it is
// decoded, and the work directory stays empty.
TEST(TodaysKinds, HugeMemberUnderTheByteLimit) {
  ReadFixture f;
  f.config.Set(3, "100000");
  Make(f.Path("SRC"), "truncate -s 300M ZEROS.BIN && tar czf ZEROS.TGZ ZEROS.BIN && rm ZEROS.BIN");
  ASSERT_LT(fs::file_size(f.Path("SRC/ZEROS.TGZ")), 1000000u);
  f.Pack({}, "true", "ZEROS.TGZ");
  f.Answer("View command", "R ZEROS.BIN\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("ZEROS.TGZ"));
  const std::string out = Plain(f.sent());
  EXPECT_NE(out.find("314572800"), std::string::npos) << out;
  EXPECT_NE(out.find("ZEROS.BIN is larger than the 100000 byte limit allowed."), std::string::npos)
      << out;
  EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
}

// A member whose decoder needs more memory than the sysop allows is refused with a clear line.
TEST(TodaysKinds, DecoderMemoryLimit) {
  ReadFixture f;
  f.sp.platform.settings.decoderMemory = int64_t{1} << 20;
  Make(f.Path("SRC"), "head -c 3000000 /dev/urandom > BIG.DAT && printf 'small\\n' > SMALL.TXT"
                       " && 7zz a -bso0 -bsp0 -md=8m BIG.7Z BIG.DAT SMALL.TXT");
  f.Pack({}, "true", "BIG.7Z");
  f.Answer("View command", "R SMALL.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("BIG.7Z"));
  const std::string out = Plain(f.sent());
  EXPECT_NE(out.find("SMALL.TXT needs more than the 1 MB of memory allowed for unpacking."),
            std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
}

// A big text member is decoded as far as its display reads: its first page leaves a copy of a
// few blocks in the work directory, not the whole member, with art shown as art too (plain text
// is not decoded to its end to look for an art record there). A member whose data break off
// while it is shown gets its line after the display.
TEST(TodaysKinds, BigMemberIsDecodedAsItIsShown) {
  ReadFixture f;
  Make(f.Path("SRC"), "seq -f 'line %08g of the big text' 1 200000 > BIG.TXT"
                      " && tar cJf BIG.TXZ BIG.TXT && head -c $(( $(stat -c %s BIG.TXZ) / 2 )) BIG.TXZ > CUT.TXZ");
  fs::copy_file(f.Path("SRC/CUT.TXZ"), f.Path("CUT.TXZ"));
  for (bool art : {false, true}) {
    ReadFixture v;
    v.sp.platform.settings.viewArt = art;
    fs::copy_file(f.Path("SRC/BIG.TXZ"), v.Path("BIG.TXZ"));
    uintmax_t largest = 0;
    auto answer = v.sp.clock->onWait;
    v.sp.clock->onWait = [&] {
      for (const auto& e : fs::recursive_directory_iterator(v.Path("WORK"))) {
        if (e.is_regular_file()) largest = std::max(largest, e.file_size());
      }
      answer();
    };
    v.Answer("View command", "R BIG.TXT\r");
    v.Answer("More? ", "Q\r");
    v.Answer("View command", "Q\r");
    EXPECT_TRUE(v.View("BIG.TXZ"));
    std::string out = Plain(v.sent());
    EXPECT_NE(out.find("line 00000023 of the big text\r\n"), std::string::npos) << out;
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, 1000000u) << "the whole member was decoded for its first page, art " << art;
    EXPECT_TRUE(fs::is_empty(v.Path("WORK")));
  }

  ReadFixture g;
  fs::copy_file(f.Path("SRC/CUT.TXZ"), g.Path("CUT.TXZ"));
  g.Answer("View command", "R BIG.TXT\r");
  g.Answer("More? ", "NS\r");
  g.Answer("View command", "Q\r");
  EXPECT_TRUE(g.View("CUT.TXZ"));
  std::string out = Plain(g.sent());
  EXPECT_NE(out.find("line 00000100 of the big text\r\n"), std::string::npos) << out.substr(0, 3000);
  EXPECT_NE(out.find("Error extracting BIG.TXT: CUT.TXZ is damaged."), std::string::npos)
      << out.substr(out.size() - std::min<size_t>(out.size(), 3000));
  EXPECT_TRUE(fs::is_empty(g.Path("WORK")));
}

// The caller's answers, each typed once its prompt has been sent.
using Answers = std::vector<std::pair<std::string, std::string>>;

// A session on a copy of the file `made` has in SRC, its caller answering as given.
void Answering(ReadFixture& v, const ReadFixture& made, const std::string& file, const Answers& answers) {
  fs::copy_file(made.Path("SRC/" + file), v.Path(file));
  for (const auto& [prompt, keys] : answers) v.Answer(prompt, keys);
}

// What the regular files under a directory take on disk: their allocated blocks.
uintmax_t OnDisk(const std::string& dir) {
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uintmax_t>(st.st_blocks) * 512;
  }
  return total;
}

// An 8 MB text, BIG.TXT, packed behind a small member in a (solid) 7z, a .tgz and a .txz.
void MakeBigText(const std::string& dir) {
  Make(dir, "printf 'small\\n' > A.TXT && seq -f 'line %08g of the big text' 1 300000 > BIG.TXT"
            " && 7zz a -bso0 -bsp0 BIG.7Z A.TXT BIG.TXT && tar czf BIG.TGZ A.TXT BIG.TXT"
            " && tar cJf BIG.TXZ A.TXT BIG.TXT");
}

// A member's copy under reads that go only forward (non-stop) and then back: past what the copy
// holds, forward reads come straight from the decoder and the copy on disk grows no more; a read
// that goes back after all, or paging again past the copy, decodes from the member's start once
// more. Every read gives the member's own bytes.
TEST(TodaysKinds, ReadsGoOnPastTheCopyAndBackAgain) {
  ReadFixture f;
  MakeBigText(f.Path("SRC"));
  const std::string text = ReadFile(f.Path("SRC/BIG.TXT"));
  const int64_t size = static_cast<int64_t>(text.size());
  for (const char* archive : {"BIG.7Z", "BIG.TGZ", "BIG.TXZ"}) {
    SCOPED_TRACE(archive);
    fs::copy_file(f.Path(std::string("SRC/") + archive), f.Path(archive));
    const std::string bytes = ReadFile(f.Path(archive));
    MemberToDecode which;
    for (const Record& r : Walk(bytes, archive)) {
      if (r.rec.name == "BIG.TXT") which.ordinal = r.rec.ordinal;
    }
    ASSERT_GT(which.ordinal, 0);
    which.listedSize = size;
    which.memoryLimit = int64_t{256} << 20;
    const std::string path = f.Path("WORK/BIG.TXT");
    std::shared_ptr<GrowingCopy> copy = StartMemberCopy(
        *f.sp.platform.files, std::string("C:\\") + archive, static_cast<int64_t>(bytes.size()), which, path);
    DisplayFile file;
    ASSERT_TRUE(file.Open(path, true));
    file.GrowWith(copy);
    bool forward = false;
    file.ForwardOnlyWhile([&forward] { return forward; });
    std::string got;
    auto same = [&](int64_t at, size_t n) {
      got.resize(n);
      got.resize(file.ReadAt(at, got.data(), n));
      return got == text.substr(static_cast<size_t>(at), n);
    };
    EXPECT_TRUE(same(0, 2048));
    const uintmax_t paged = OnDisk(f.Path("WORK"));
    EXPECT_GT(paged, 0u);
    EXPECT_LT(paged, 1000000u);
    // Non-stop to the end, in overlapping reads.
    forward = true;
    uintmax_t most = 0;
    for (int64_t at = 2048; at < size; at += 200000) {
      ASSERT_TRUE(same(at, 262144)) << at;
      most = std::max(most, OnDisk(f.Path("WORK")));
    }
    EXPECT_LT(most, 1000000u) << "the copy grew while the reads went on";
    EXPECT_EQ(file.SendableFd(), -1) << "what is read is not all on the disk";
    // Back, still non-stop, in reads as small as the hex dump's; then paging again, far past the
    // copy, then back to the top.
    for (int64_t at = 1000000; at < 1200000; at += 24) ASSERT_TRUE(same(at, 24)) << at;
    EXPECT_TRUE(same(3000000, 100000));
    EXPECT_TRUE(same(3050000, 2048));
    forward = false;
    EXPECT_TRUE(same(5000000, 2048));
    EXPECT_TRUE(same(100, 2048));
    EXPECT_TRUE(same(size - 10, 100));
    EXPECT_FALSE(file.readError);
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(size));
    file.Close();
    copy.reset();
    fs::remove(path);
  }
}

// A big member shows as the plain file of its text does, byte for byte: pages, a page back, a
// find, the percentages, the prompts and non-stop to the end. The member's copy grows only with
// the pages shown, however far their percentage counts ahead, and not at all while non-stop goes
// on: the work directory never holds the whole member (but after a find deep into it).
TEST(TodaysKinds, BigMemberShowsAsItsTextWithoutAWholeCopy) {
  ReadFixture made;
  MakeBigText(made.Path("SRC"));
  const uintmax_t member = fs::file_size(made.Path("SRC/BIG.TXT"));
  // 120 pages (past the copy of the first one, while the percentage counts 100 times as far),
  // a page back, non-stop.
  Answers paged(120, {"More? ", "\r"});
  paged.insert(paged.end(), {{"More? ", "P\r"}, {"More? ", "NS\r"}});
  struct Script {
    const char* what;
    Answers answers;
    bool bounded;  // a find deep into the member keeps the copy it read
  } scripts[] = {
      {"a page, a page back, non-stop", {{"More? ", "\r"}, {"More? ", "P\r"}, {"More? ", "NS\r"}}, true},
      {"120 pages, a page back, non-stop", paged, true},
      {"a find deep in, a page back, non-stop",
       {{"More? ", "F\r"}, {"none? ", "LINE 00200000\r"}, {"More? ", "P\r"}, {"More? ", "NS\r"}}, false},
  };
  // The display: from the text's first line to its last.
  auto shown = [](const std::string& sent) {
    const size_t from = sent.find("line 00000001 of the big text");
    const std::string last = "line 00300000 of the big text\r\n";
    const size_t to = sent.rfind(last);
    return from == std::string::npos || to == std::string::npos ? std::string() : sent.substr(from, to + last.size() - from);
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    ReadFixture plain;
    Answering(plain, made, "BIG.TXT", script.answers);
    plain.View("BIG.TXT");
    const std::string expected = shown(plain.sent());
    ASSERT_FALSE(expected.empty());
    for (const char* archive : {"BIG.7Z", "BIG.TGZ", "BIG.TXZ"}) {
      SCOPED_TRACE(archive);
      ReadFixture v;
      Answering(v, made, archive, {{"View command", "R BIG.TXT\r"}});
      for (const auto& [prompt, keys] : script.answers) v.Answer(prompt, keys);
      v.Answer("View command", "Q\r");
      uintmax_t most = 0;
      v.line().onSend = [&] { most = std::max(most, OnDisk(v.Path("WORK"))); };
      EXPECT_TRUE(v.View(archive));
      EXPECT_TRUE(shown(v.sent()) == expected) << "the member's display differs from its text's";
      EXPECT_EQ(v.sent().find("Error"), std::string::npos);
      if (script.bounded) {
        EXPECT_LT(most, member / 4) << "the work directory held " << most << " bytes";
      }
      EXPECT_TRUE(fs::is_empty(v.Path("WORK")));
    }
  }
}

// Non-stop through a big member stopped half-way (Ctrl-K), then the member read again: its first
// pages, a page back and their percentages are the plain text's, and nothing is left behind.
TEST(TodaysKinds, BigMemberReadAgainAfterAStoppedNonStop) {
  ReadFixture made;
  MakeBigText(made.Path("SRC"));
  const Answers pages = {{"More? ", "\r"}, {"More? ", "\r"}, {"More? ", "P\r"}, {"More? ", "N\r"}};
  // From the display's first line to its last prompt.
  auto shown = [](const std::string& sent) {
    const size_t from = sent.rfind("line 00000001 of the big text");
    const size_t to = sent.rfind("More? ");
    return from == std::string::npos || to == std::string::npos || to < from ? std::string() : sent.substr(from, to - from);
  };
  ReadFixture plain;
  Answering(plain, made, "BIG.TXT", pages);
  plain.View("BIG.TXT");
  const std::string expected = shown(plain.sent());
  ASSERT_FALSE(expected.empty());
  for (const char* archive : {"BIG.7Z", "BIG.TGZ"}) {
    SCOPED_TRACE(archive);
    ReadFixture v;
    Answering(v, made, archive, {{"View command", "R BIG.TXT\r"}, {"More? ", "NS\r"}, {"View command", "R BIG.TXT\r"}});
    for (const auto& [prompt, keys] : pages) v.Answer(prompt, keys);
    v.Answer("View command", "Q\r");
    bool stopped = false;
    size_t looked = 0;  // the output before this has been looked at
    v.line().onSend = [&] {
      const std::string half = "line 00150000 of the big text";
      if (!stopped && v.sent().find(half, looked) != std::string::npos) {
        stopped = true;
        v.line().Type("\x0b");
      }
      looked = v.sent().size() - std::min(v.sent().size(), half.size());
    };
    EXPECT_TRUE(v.View(archive));
    EXPECT_TRUE(stopped);
    EXPECT_EQ(v.sent().find("line 00300000 of the big text"), std::string::npos) << "non-stop went on";
    EXPECT_TRUE(shown(v.sent()) == expected) << "the member read again differs from its text";
    EXPECT_EQ(v.sent().find("Error"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(v.Path("WORK")));
  }
}

// A big binary member's hex dump, non-stop, as the same member's out of a ZIP (brought out whole
// by its extractor), line for line; the copy of the one decoded as it is shown stays small.
TEST(TodaysKinds, BigBinaryMemberDumpsNonStopAsOutOfAZip) {
  ReadFixture made;
  Make(made.Path("SRC"), "head -c 2000000 /dev/urandom > BIN.DAT && printf '\\001\\002' >> BIN.DAT"
                         " && zip -q BIN.ZIP BIN.DAT && 7zz a -bso0 -bsp0 BIN.7Z BIN.DAT && tar czf BIN.TGZ BIN.DAT");
  const uintmax_t member = fs::file_size(made.Path("SRC/BIN.DAT"));
  // The dump, from its heading to the end.
  auto dumped = [](const std::string& sent) {
    const size_t from = sent.find("Non-ASCII file detected");
    return from == std::string::npos ? std::string() : sent.substr(from, sent.rfind("View command") - from);
  };
  std::string expected;
  for (const char* archive : {"BIN.ZIP", "BIN.7Z", "BIN.TGZ"}) {
    SCOPED_TRACE(archive);
    ReadFixture v;
    Answering(v, made, archive, {{"View command", "R BIN.DAT\r"}, {"More? ", "NS\r"}, {"View command", "Q\r"}});
    uintmax_t most = 0;
    int sends = 0;  // a send a dump line: the directory is looked at every 100th
    v.line().onSend = [&] {
      if (++sends % 100 == 0) most = std::max(most, OnDisk(v.Path("WORK")));
    };
    EXPECT_TRUE(v.View(archive));
    const std::string shown = dumped(v.sent());
    EXPECT_GT(shown.size(), 3 * member) << "the whole dump";
    if (expected.empty()) {
      expected = shown;
      continue;
    }
    EXPECT_TRUE(shown == expected) << "the dump differs from the ZIP member's";
    EXPECT_LT(most, member / 4) << "the work directory held " << most << " bytes";
    EXPECT_TRUE(fs::is_empty(v.Path("WORK")));
  }
}

// ZIP members of methods unzip cannot unpack are read by our own reader; the listing is as
// before.
TEST(TodaysKinds, ZipMembersOfEveryMethodRead) {
  for (const char* method : {"LZMA", "PPMd", "BZip2", "Deflate"}) {
    SCOPED_TRACE(method);
    ReadFixture f;
    f.Pack({{"README.TXT", NumberedLines(40)}},
           std::string("7zz a -bso0 -bsp0 -tzip -m0=") + method + " TEST.ZIP README.TXT",
           "TEST.ZIP");
    f.Answer("View command", "R README.TXT\r");
    f.Answer("More? ", "Q\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("TEST.ZIP"));
    const std::string out = Plain(f.sent());
    const std::vector<std::string> lines = MemberLines(f.sent());
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_EQ(lines[0].substr(9, 8), method == std::string("Deflate") ? " A-Norm " : "New\\Unk.");
    EXPECT_NE(out.find("Line 23 of the file\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error extracting"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

}  // namespace
}  // namespace kx
