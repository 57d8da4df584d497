// Archives made by the real packers (and the DOS samples), read by the directory readers and
// compared member by member with the listing of each format's reference tool: lhasa v, unzip -v,
// arj v, arc v and nomarch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/archive_builder.h"
#include "tests/support/support.h"
#include "viewer/catalogue/arc_pak.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/zip.h"

namespace kx {
namespace {

// One member as a listing shows it; crc -1 when the tool shows none.
struct Listed {
  std::string name;
  int64_t size = 0, packed = 0;
  long crc = -1;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.name << " " << l.size << "/" << l.packed << " crc " << std::hex << l.crc
            << std::dec;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool Installed(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// Each reference tool's listing, one Listed per member line.
using Parser = std::vector<Listed> (*)(const std::string&);

std::vector<Listed> Matches(const std::string& out, const std::regex& line,
                            void (*take)(const std::smatch&, Listed&)) {
  std::vector<Listed> all;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    Listed x;
    take(m, x);
    all.push_back(x);
  }
  return all;
}

std::vector<Listed> FromLhasa(const std::string& out) {
  // ... PACKED SIZE RATIO METHOD CRC STAMP(12) NAME; a directory's name ends with "/", a
  // symbolic link's name is followed by " -> " and its target.
  static const std::regex line(R"( (\d+) +(\d+) +\S+ (-\w\w.-) ([0-9a-f]{4}) .{12} (.*?)( -> .*)?$)");
  return Matches(out, line, [](const std::smatch& m, Listed& x) {
    x = {m[5], std::stoll(m[2]), std::stoll(m[1]), std::stol(m[4], nullptr, 16)};
  });
}

std::vector<Listed> FromUnzip(const std::string& out) {
  // Length Method Size Cmpr Date Time CRC-32 Name
  static const std::regex line(R"(^ *(\d+) +\S+ +(\d+) +\S+ +\S+ +\S+ +([0-9a-f]{8})  (.*)$)");
  return Matches(out, line, [](const std::smatch& m, Listed& x) {
    x = {m[4], std::stoll(m[1]), std::stoll(m[2]), std::stol(m[3], nullptr, 16)};
  });
}

std::vector<Listed> FromZipinfo(const std::string& out) {
  // zipinfo -l: mode version host size type compressed method date time name. Its compressed
  // size counts the 12 bytes in front of a password-locked member's data (unzip -v leaves them
  // out).
  static const std::regex line(R"(^[-dlrwxs]\S* +\d+\.\d +\S+ +(\d+) +\S+ +(\d+) +\S+ +\S+ +\S+ (.*)$)");
  return Matches(out, line, [](const std::smatch& m, Listed& x) {
    x = {m[3], std::stoll(m[1]), std::stoll(m[2])};
  });
}

std::vector<Listed> FromArj(const std::string& out) {
  // "001) name", then "rev host original compressed ratio ..."
  std::vector<Listed> all;
  static const std::regex name(R"(^\d{3,}\) (.*)$)"), sizes(R"(^ *\d+ +\S+ +(\d+) +(\d+) )");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, name)) {
      all.push_back({m[1]});
    } else if (!all.empty() && all.back().size == 0 && std::regex_search(l, m, sizes)) {
      all.back().size = std::stoll(m[1]);
      all.back().packed = std::stoll(m[2]);
    }
  }
  return all;
}

std::vector<Listed> FromArc(const std::string& out) {
  // Name Length Stowage SF Size-now Date(3) Time CRC
  static const std::regex line(R"(^(\S+) +(\d+) +\S+ +\S+ +(\d+) +.{9}  +\S+ +([0-9a-f]{4})$)");
  return Matches(out, line, [](const std::smatch& m, Listed& x) {
    x = {m[1], std::stoll(m[2]), std::stoll(m[3]), std::stol(m[4], nullptr, 16)};
  });
}

std::vector<Listed> FromNomarch(const std::string& out) {
  // name TAB method TAB packed original date time CRC
  static const std::regex line(R"(^(\S+) *\t.*\t +(\d+) +(\d+) +\S+ +\S+ +([0-9A-F]{4})$)");
  return Matches(out, line, [](const std::smatch& m, Listed& x) {
    x = {m[1], std::stoll(m[3]), std::stoll(m[2]), std::stol(m[4], nullptr, 16)};
  });
}

// What our reader lists, in the form the reference tool shows it.
std::vector<Listed> OurListing(const std::string& bytes, int kind, bool withCrc) {
  MemorySource src(bytes);
  WalkState walk;
  walk.fileLength = src.Length();
  if (kind == kKindExe) {
    const EmbeddedArchive found = FindEmbeddedArchive(src);
    kind = found.kind;
    walk.position = found.start;
  }
  const ArchiveReader* reader = ReaderOfKind(kind);
  if (!reader || !reader->setUp(src, walk)) return {};
  std::vector<Listed> all;
  for (int i = 0; i < kMaxMembers; ++i) {
    ++walk.recordsRead;
    CatalogueRecord rec;
    const RecordOutcome got = reader->step(src, walk, rec);
    if (got == RecordOutcome::kNoRecord || got == RecordOutcome::kEndMarker) break;
    if (got == RecordOutcome::kSkip) {
      --walk.recordsRead;
    } else {
      Listed x{rec.name, rec.uncompressedSize, rec.compressedSize, -1};
      std::replace(x.name.begin(), x.name.end(), '\\', '/');
      // lhasa shows an all-capitals name of a packer without letter case in lower case.
      if (kind == kKindLzh && rec.caselessName &&
          x.name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
        for (char& c : x.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (withCrc) x.crc = kind == kKindZip ? static_cast<long>(rec.crc32) : rec.crc16;
      all.push_back(x);
    }
    if (walk.endReached) break;
    walk.position = walk.nextRecord;
  }
  return all;
}

class RealArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"lhasa", "jlha", "zip", "unzip", "unzipsfx", "arj", "arc", "nomarch"}) {
      if (!Installed(p)) GTEST_SKIP() << p << " not installed";
    }
    const std::string d = dir.path();
    test::WriteFile(d + "/READ.ME", "read me first\r\n");
    test::WriteFile(d + "/low.txt", "lower case\n");
    test::WriteFile(d + "/MixCase.Txt", "mixed\n");
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i) + " of a text\n";
    test::WriteFile(d + "/long.txt", text);
    std::filesystem::create_directories(d + "/sub/deep");
    test::WriteFile(d + "/sub/deep/f.txt", "deep\n");
    ASSERT_TRUE(Sh("head -c 3000 /dev/urandom > random.bin"));
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(Sh("head -c 2000 /dev/urandom > X" + std::to_string(i) + ".BIN"));
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Sh("head -c 50 /dev/urandom > S" + std::to_string(i) + ".BIN"));
  }

  bool Sh(const std::string& command) {
    const std::string full = "cd '" + dir.path() + "' && { " + command + "; } > /dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }

  struct Case {
    std::string file;
    std::string make;  // shell command in the directory; empty: the file is there already
    int kind;
    std::string reference;  // the reference listing command, {} = the file
    Parser parse;
    bool crc = true;
  };

  // Makes the archive, lists it both ways, compares. Returns whether they are identical.
  void Compare(const Case& c) {
    SCOPED_TRACE(c.file);
    if (!c.make.empty()) {
      ASSERT_TRUE(Sh(c.make)) << c.make;
    }
    const std::string path = c.file.starts_with("/") ? c.file : dir.path() + "/" + c.file;
    std::string reference = c.reference;
    reference.replace(reference.find("{}"), 2, "'" + path + "'");
    const std::vector<Listed> theirs = c.parse(Output(reference + " 2>/dev/null"));
    const std::vector<Listed> ours = OurListing(test::ReadFile(path), c.kind, c.crc);
    ASSERT_FALSE(theirs.empty()) << reference;
    EXPECT_EQ(ours, theirs);
  }

  test::TempDir dir;
};

const std::string kSamples = std::string(KX_SOURCE_DIR) + "/tests/data/samples/lzh/";
const std::string kFiles = "READ.ME low.txt MixCase.Txt long.txt random.bin sub";

TEST_F(RealArchives, LzhEveryLevelAndTheDosSamples) {
  std::vector<Case> cases;
  for (const char* level : {"0", "1", "2"}) {
    const std::string name = std::string("LEVEL") + level + ".LZH";
    cases.push_back({name, std::string("jlha a") + level + "q " + name + " " + kFiles, kKindLzh,
                     "lhasa v {}", FromLhasa});
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSamples)) {
    const std::string p = entry.path().string();
    const std::string ext = entry.path().extension().string();
    if (ext == ".lzh" || ext == ".lzs") cases.push_back({p, "", kKindLzh, "lhasa v {}", FromLhasa});
    // The LArc self-extractor carries no "-lh" method: it is found by its header's checksum.
    if (ext == ".exe" || ext == ".com") cases.push_back({p, "", kKindExe, "lhasa v {}", FromLhasa});
  }
  for (const Case& c : cases) Compare(c);
}

// Level-2 headers of packers whose output the Debian tools cannot make, built by hand: each is
// listed as lhasa lists it.
TEST_F(RealArchives, LzhHandBuiltLevelTwoHeaders) {
  auto member = [](const std::string& name, const std::string& data, char system,
                   std::vector<std::string> more = {}) {
    test::LzhMember m{.data = data, .crc16 = test::LzhCrc16(data), .level = 2, .system = system,
                      .extended = {"\x01" + name}, .headerCrc = true};
    for (std::string& e : more) m.extended.push_back(std::move(e));
    return m;
  };
  const std::string linkMode = std::string("\x50") + "\xFF\xA1";  // Unix mode 0120777
  const std::string dirMode = std::string("\x50") + "\xED\x41";   // Unix mode 040755
  // OS-9/68k: every header size 2 bytes short.
  std::vector<test::LzhMember> os9 = {member("gpl2", "the licence\n", 'K'),
                                      member("readme", "read me\n", 'K', {"\x02" "subdir\xFF"})};
  for (test::LzhMember& m : os9) m.sizeShortBy = 2;
  test::WriteFile(dir.path() + "/OS9.LZH", test::BuildLzh(os9));
  // Atari: names in capitals, shown in lower case.
  test::WriteFile(dir.path() + "/ATARI.LZH", test::BuildLzh({member("GPL2", "the licence\n", 'a'),
                                                             member("README", "read me\n", 'a')}));
  // Unix: a directory, a link in it and a file.
  test::LzhMember directory = member("", "", 'U', {"\x02" "docs\xFF", dirMode});
  test::LzhMember link = member("notes|../NOTES.TXT", "", 'U', {"\x02" "docs\xFF", linkMode});
  directory.method = link.method = "-lhd-";
  test::WriteFile(dir.path() + "/UNIX.LZH",
                  test::BuildLzh({directory, link, member("NOTES.TXT", "notes\n", 'U')}));
  for (const char* file : {"OS9.LZH", "ATARI.LZH", "UNIX.LZH"}) {
    Compare({file, "", kKindLzh, "lhasa v {}", FromLhasa});
  }
}

TEST_F(RealArchives, ZipZip64SelfExtractorsAndPasswords) {
  const std::string stub = "$(command -v unzipsfx)";
  // Sizes from 2 to 4 GB and above 4 GB, in the records a packer writes for them.
  std::string zip64Extra("\x01\x00\x10\x00", 4);
  for (uint64_t v : {uint64_t{6000000000}, uint64_t{5000000000}}) {
    for (int i = 0; i < 8; ++i) zip64Extra.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  test::WriteFile(dir.path() + "/BIG.ZIP",
                  test::BuildZip({{.name = "THREE.GB", .data = "x", .compressedSize = 3000000000,
                                   .uncompressedSize = 3100000000},
                                  {.name = "SIX.GB", .data = "y", .extra = zip64Extra,
                                   .compressedSize = 0xFFFFFFFF, .uncompressedSize = 0xFFFFFFFF}}));
  const Case cases[] = {
      {"PLAIN.ZIP", "zip -qr PLAIN.ZIP " + kFiles, kKindZip, "unzip -v {}", FromUnzip},
      {"FZ.ZIP", "zip -qr -fz FZ.ZIP " + kFiles, kKindZip, "unzip -v {}", FromUnzip},
      {"LOCKED.ZIP", "zip -q -P secret LOCKED.ZIP READ.ME long.txt", kKindZip, "zipinfo -l {}",
       FromZipinfo, false},
      {"SFX.EXE", "zip -q IN.ZIP " + kFiles + " && cat " + stub + " IN.ZIP > SFX.EXE && zip -qA SFX.EXE",
       kKindExe, "unzip -v {}", FromUnzip},
      {"SFXRAW.EXE", "zip -q IN2.ZIP " + kFiles + " && cat " + stub + " IN2.ZIP > SFXRAW.EXE", kKindExe,
       "unzip -v {}", FromUnzip},
      {"SFX64.EXE", "zip -q -fz IN3.ZIP " + kFiles + " && cat " + stub + " IN3.ZIP > SFX64.EXE", kKindExe,
       "unzip -v {}", FromUnzip},
      {"BIG.ZIP", "", kKindZip, "unzip -v {}", FromUnzip},
      {"BIG.ZIP", "", kKindZip, "zipinfo -l {}", FromZipinfo, false},
      {"FZ.ZIP", "", kKindZip, "zipinfo -l {}", FromZipinfo, false},
  };
  for (const Case& c : cases) Compare(c);
  // The password-locked members are known as such.
  const std::string locked = test::ReadFile(dir.path() + "/LOCKED.ZIP");
  MemorySource src(locked);
  WalkState walk;
  walk.fileLength = src.Length();
  ASSERT_TRUE(kZipReader.setUp(src, walk));
  CatalogueRecord rec;
  ASSERT_EQ(kZipReader.step(src, walk, rec), RecordOutcome::kRecord);
  EXPECT_TRUE(rec.encrypted);
}

TEST_F(RealArchives, ArjArcAndPak) {
  test::WriteFile(dir.path() + "/BIG.ARJ",
                  test::BuildArj({{.name = "THREE.GB", .data = "x", .uncompressedSize = 3000000000}}));
  test::WriteFile(dir.path() + "/BIG.ARC",
                  test::BuildArc({{.name = "THREE.GB", .data = "x", .uncompressedSize = 3000000000}}));
  const Case cases[] = {
      {"PLAIN.ARJ", "arj a PLAIN.ARJ READ.ME low.txt MixCase.Txt long.txt random.bin sub/deep/f.txt",
       kKindArj, "arj v {}", FromArj, false},
      {"LINUX.EXE", "arj a -je LINUX READ.ME long.txt && mv LINUX.exe LINUX.EXE || mv LINUX LINUX.EXE",
       kKindExe, "arj v {}", FromArj, false},
      {"BIG.ARJ", "", kKindArj, "arj v {}", FromArj, false},
      {"CASES.ARC", "touch EMPTY.DAT && arc a CASES.ARC READ.ME low.txt MixCase.Txt long.txt random.bin EMPTY.DAT", kKindArc,
       "arc v {}", FromArc},
      {"BIG.ARC", "", kKindArc, "arc v {}", FromArc},
      // Nine members of 2000 bytes and three of 50: the PAK end test must reach the last.
      {"MANY.PAK", "arc a MANY.ARC X?.BIN S?.BIN && mv MANY.ARC MANY.PAK", kKindPak,
       "nomarch -lvU {}", FromNomarch},
  };
  for (const Case& c : cases) Compare(c);
}

}  // namespace
}  // namespace kx
