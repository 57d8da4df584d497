// What bounds an in-process decode: memory bombs in the headers and in the filters end at once
// with one line and under the limit (in the sanitizer build too), a damaged gzip member is
// refused as any damaged member is, a file that starts with zero blocks is no empty archive,
// RAR's CRCs are checked, and a ZIP twin read is the twin listed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <regex>

#include <zlib.h>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/modern.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;
using test::view::ReadFixture;

// Runs a command line (redirections and all) in a directory; the test fails when it fails.
void Shell(const std::string& dir, const std::string& command) {
  test::view::Shell(dir, "{ " + command + "; }");
}

std::string Plain(const std::string& sent) {
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(sent, ansi, "");
}

std::string Le(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

uint32_t Crc(const std::string& b) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(b.data()), static_cast<uInt>(b.size())));
}

// A tar header block (ustar), its checksum filled in.
std::string TarHeader(const std::string& name, int64_t size, char type = '0') {
  std::string h(512, '\0');
  auto put = [&h](size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  auto octal = [](int64_t v, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<long long>(v));
    return std::string(text);
  };
  put(0, name);
  put(100, octal(0644, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size, 12));
  put(136, octal(1000000000, 12));
  put(148, std::string(8, ' '));
  h[156] = type;
  put(257, std::string("ustar\0" "00", 8));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, octal(sum, 7));
  return h;
}

std::string Padded(std::string data) {
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A 7z number: the leading one bits of the first byte count the bytes that follow.
std::string SevenZipNumber(uint64_t v) {
  for (int extra = 0; extra < 8; ++extra) {
    const int bits = 7 * (extra + 1);
    if (v < (uint64_t{1} << bits)) {
      const auto mask = static_cast<unsigned>((0xFF00u >> extra) & 0xFF);
      std::string out(1, static_cast<char>(mask | static_cast<unsigned>(v >> (8 * extra))));
      return out + Le(v, extra);
    }
  }
  return "\xFF" + Le(v, 8);
}

// A 7z whose header is packed with LZMA (xz's raw LZMA1 stream of `header`): a small file that
// libarchive unpacks and parses before any entry.
std::string SevenZipWithPackedHeader(const std::string& dir, const std::string& header) {
  WriteFile(dir + "/HEADER", header);
  Shell(dir, "xz --format=raw --lzma1=preset=6,dict=1MiB -c HEADER > HEADER.LZ");
  const std::string packed = ReadFile(dir + "/HEADER.LZ");
  const std::string props = std::string("\x5D", 1) + Le(1 << 20, 4);  // lc 3, lp 0, pb 2
  std::string next = "\x17";                                          // an encoded header
  next += std::string("\x06", 1) + SevenZipNumber(0) + SevenZipNumber(1) + "\x09" +
          SevenZipNumber(packed.size()) + std::string("\0", 1);
  next += std::string("\x07\x0B", 2) + SevenZipNumber(1) + std::string("\0", 1) +
          SevenZipNumber(1) + "\x23\x03\x01\x01" + SevenZipNumber(props.size()) + props +
          "\x0C" + SevenZipNumber(header.size()) + std::string("\0", 1);
  next += std::string("\0", 1);
  const std::string start = Le(packed.size(), 8) + Le(next.size(), 8) + Le(Crc(next), 4);
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc(start), 4) + start + packed + next;
}

// The bombs, made at test time.
std::string GzipLayers(const std::string& dir, const std::string& inner, int layers) {
  WriteFile(dir + "/LAYER", inner);
  for (int i = 0; i < layers; ++i) Shell(dir, "gzip -n -c LAYER > LAYER.GZ && mv LAYER.GZ LAYER");
  return ReadFile(dir + "/LAYER");
}

std::string SmallTar() {
  return TarHeader("HELLO.TXT", 12) + Padded("hello there\n") + std::string(1024, '\0');
}

// Ten million files declared in a 7z header that packs to a few KB.
std::string ManyFiles7z(const std::string& dir) {
  constexpr uint64_t kFiles = 10'000'000;
  std::string header = std::string("\x01\x05", 2) + SevenZipNumber(kFiles);
  header += "\x0E" + SevenZipNumber((kFiles + 7) / 8) + std::string((kFiles + 7) / 8, '\xFF');
  std::string names(1, '\0');
  names.reserve(1 + kFiles * 4);
  for (uint64_t i = 0; i < kFiles; ++i) names.append("a\0\0\0", 4);
  header += "\x11" + SevenZipNumber(names.size()) + names;
  header += std::string("\0\0", 2);
  return SevenZipWithPackedHeader(dir, header);
}

// A tar in xz whose member declares a sparse map of 20 million entries.
std::string SparseMapTxz(const std::string& dir) {
  constexpr int kEntries = 20'000'000;
  auto record = [](const std::string& kv) {
    // "<length> key=value\n", the length counting its own digits.
    const std::string body = " " + kv + "\n";
    size_t total = body.size() + 1;
    while (std::to_string(total).size() + body.size() != total) ++total;
    return std::to_string(total) + body;
  };
  const std::string pax = record("GNU.sparse.major=1") + record("GNU.sparse.minor=0") +
                          record("GNU.sparse.name=SPARSE.BIN") + record("GNU.sparse.realsize=1");
  std::string map = std::to_string(kEntries) + "\n";
  map.reserve(map.size() + static_cast<size_t>(kEntries) * 4);
  for (int i = 0; i < kEntries; ++i) map += "0\n0\n";
  std::string tar = TarHeader("PaxHeader", static_cast<int64_t>(pax.size()), 'x') + Padded(pax);
  tar += TarHeader("SPARSE.BIN", static_cast<int64_t>(Padded(map).size())) + Padded(map);
  tar += std::string(1024, '\0');
  WriteFile(dir + "/SPARSE.TAR", tar);
  Shell(dir, "xz -c SPARSE.TAR > SPARSE.TXZ");
  return ReadFile(dir + "/SPARSE.TXZ");
}

// A 7z whose one member is a symbolic link with a 1 GB body: 7zz packs a sparse file, its
// attributes are made a link's in the (unpacked) header.
std::string LinkBody7z(const std::string& dir) {
  Shell(dir, "truncate -s 1G LINK && chmod 644 LINK && 7zz a -bso0 -bsp0 -mhc=off L.7Z LINK");
  std::string bytes = ReadFile(dir + "/L.7Z");
  const std::string regular = Le(0x81A48020u, 4), link = Le(0xA1FF8020u, 4);
  uint64_t offset = 0;
  for (int i = 7; i >= 0; --i) offset = (offset << 8) | static_cast<unsigned char>(bytes[12 + i]);
  offset += 32;
  const size_t at = bytes.find(regular, offset);
  EXPECT_NE(at, std::string::npos) << "no regular file's attributes in the header";
  if (at == std::string::npos) return bytes;
  bytes.replace(at, 4, link);
  const std::string next = bytes.substr(offset);
  bytes.replace(28, 4, Le(Crc(next), 4));
  bytes.replace(8, 4, Le(Crc(bytes.substr(12, 20)), 4));
  return bytes;
}

// The most this process has held in memory so far.
int64_t PeakResident() {
  struct rusage use = {};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<int64_t>(use.ru_maxrss) * 1024;
}

// Each bomb: the one line, the prompt, nothing left behind, and never more memory than the
// limit (and what the sanitizers keep beside it).
TEST(DecodeBounds, MemoryBombsEndAtOnceUnderTheLimit) {
  struct Case {
    const char* file;
    std::function<std::string(const std::string&)> make;
  };
  const Case cases[] = {
      {"REC.GZ", [](const std::string& d) { return GzipLayers(d, SmallTar(), 10); }},
      {"THREE.TGZ", [](const std::string& d) { return GzipLayers(d, SmallTar(), 3); }},
      {"MANY.7Z", ManyFiles7z},
      {"SPARSE.TXZ", SparseMapTxz},
      {"LINK.7Z", LinkBody7z},
  };
  constexpr int64_t kLimit = int64_t{16} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReadFixture f;
    f.sp.platform.settings.decoderMemory = kLimit;
    WriteFile(f.Path(c.file), c.make(f.Path("SRC")));
    const int64_t before = PeakResident();
    f.Answer("View command", "Q\r");
    f.View(c.file);
    const std::string out = Plain(f.sent());
    EXPECT_NE(out.find(std::string(c.file) +
                       " cannot be read: it needs more memory than this board allows"),
              std::string::npos)
        << out;
    EXPECT_LT(PeakResident() - before, 2 * kLimit);
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// Two compressors inside each other are read; the third is refused above.
TEST(DecodeBounds, TwoGzipLayersAreRead) {
  ReadFixture f;
  WriteFile(f.Path("TWO.TGZ"), GzipLayers(f.Path("SRC"), SmallTar(), 2));
  f.Answer("View command", "R HELLO.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TWO.TGZ"));
  EXPECT_NE(f.sent().find("hello there"), std::string::npos) << Plain(f.sent());
}

// ---------------------------------------------------------------------------------------------
// Damaged members

// A board where F packs into C:\WORK\FLAG1.ZIP.
void FlaggingOn(ReadFixture& f) {
  f.config.Set(4, "C:\\WORK\\").Set(12, "5").Set(14, "C:\\WORK\\FLAG@NODE@.ZIP").Set(18, "1");
}

std::string RandomBytes(size_t n) {
  std::string b(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

// One bit flipped in the stored (incompressible) data of a gzip member: the data still decode,
// only the trailer's CRC-32 tells. The member is refused as a damaged one is, nothing packed.
TEST(DecodeBounds, GzipCrcIsChecked) {
  struct Case {
    const char* file;
    const char* command;
    const char* request;  // a flag of the member, or (a lone file is flagged whole) a read
    size_t size;
  };
  const Case cases[] = {
      {"RAND.TGZ", "tar czf RAND.TGZ RAND.BIN README.TXT", "F RAND.BIN", 200000},
      {"RAND.GZ", "gzip -c RAND.BIN > RAND.GZ", "R RAND", 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string random = RandomBytes(c.size);
    ReadFixture f;
    FlaggingOn(f);
    f.Pack({{"RAND.BIN", random}, {"README.TXT", "read me\r\n"}}, std::string("{ ") + c.command + "; }",
           c.file);
    std::string bytes = ReadFile(f.Path(c.file));
    const size_t at = bytes.find(random.substr(c.size / 2, 32));
    ASSERT_NE(at, std::string::npos) << "the data are not stored as they are";
    bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x10);
    WriteFile(f.Path(c.file), bytes);
    f.Answer("View command", std::string(c.request) + "\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.file));
    const std::string out = Plain(f.sent());
    const std::string member = std::string(c.request).substr(2);
    EXPECT_NE(out.find("Error extracting " + member + ": " + c.file + " is damaged."),
              std::string::npos) << out;
    EXPECT_FALSE(fs::exists(f.Path("WORK/FLAG1.ZIP"))) << out;
    EXPECT_TRUE(fs::is_empty(f.Path("WORK")));
  }
}

// A RAR 4 block header: CRC-16 (the low half of the CRC-32) of what follows it.
std::string Rar4Block(int type, unsigned flags, const std::string& rest, uint32_t addSize = 0,
                      bool withAdd = false) {
  std::string body = std::string(1, static_cast<char>(type)) + Le(flags, 2);
  const size_t size = 7 + (withAdd ? 4 : 0) + rest.size();
  body += Le(size, 2) + (withAdd ? Le(addSize, 4) : std::string()) + rest;
  return Le(Crc(body) & 0xFFFF, 2) + body;
}

std::string Rar4Stored(const std::string& name, const std::string& data, uint32_t crc) {
  std::string file = Le(data.size(), 4) + std::string(1, '\2') + Le(crc, 4) + Le(0x2A210000, 4) +
                     std::string("\x14\x30", 2) + Le(name.size(), 2) + Le(0x20, 4) + name;
  const std::string block = Rar4Block(0x74, 0x8000, file, static_cast<uint32_t>(data.size()), true);
  // The member twice over, under a second name: a flag packs only from an archive of two.
  std::string second = block;
  second[second.size() - 1] = 'B';
  second.replace(0, 2, Le(Crc(second.substr(2)) & 0xFFFF, 2));
  return std::string("Rar!\x1a\x07\x00", 7) + Rar4Block(0x73, 0, std::string(6, '\0')) +
         block + data + second + data + Rar4Block(0x7b, 0x4000, "");
}

std::string Vint(uint64_t v) {
  std::string out;
  do {
    unsigned char byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v != 0);
  return out;
}

// A RAR 5 header: CRC-32 and size of what follows.
std::string Rar5Header(const std::string& body) {
  const std::string sized = Vint(body.size()) + body;
  return Le(Crc(sized), 4) + sized;
}

std::string Rar5Stored(const std::string& name, const std::string& data, uint32_t crc) {
  const std::string main = Rar5Header(Vint(1) + Vint(0) + Vint(0));
  auto file = [&](const std::string& named) {
    return Rar5Header(Vint(2) + Vint(0x02) + Vint(data.size()) + Vint(0x04) + Vint(data.size()) +
                      Vint(0x20) + Le(crc, 4) + Vint(0) + Vint(0) + Vint(named.size()) + named);
  };
  return std::string("Rar!\x1a\x07\x01\x00", 8) + main + file(name) + data + file("B.TXT") +
         data + Rar5Header(Vint(5) + Vint(0) + Vint(0));
}

// A stored RAR member whose data are not what its CRC-32 says is refused; with its own CRC it
// reads.
TEST(DecodeBounds, RarStoredMembersAreCheckedAgainstTheirCrc) {
  const std::string data = "stored text of the member\r\n";
  struct Case {
    const char* file;
    std::string bytes;
    bool good;
  };
  const Case cases[] = {
      {"GOOD4.RAR", Rar4Stored("A.TXT", data, Crc(data)), true},
      {"BAD4.RAR", Rar4Stored("A.TXT", data, Crc(data) ^ 1), false},
      {"GOOD5.RAR", Rar5Stored("A.TXT", data, Crc(data)), true},
      {"BAD5.RAR", Rar5Stored("A.TXT", data, Crc(data) ^ 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ReadFixture f;
    FlaggingOn(f);
    WriteFile(f.Path(c.file), c.bytes);
    f.Answer("View command", "F A.TXT\r");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View(c.file));
    const std::string out = Plain(f.sent());
    EXPECT_EQ(out.find(std::string("Error extracting A.TXT: ") + c.file + " is damaged.") ==
                  std::string::npos,
              c.good) << out;
    EXPECT_EQ(fs::exists(f.Path("WORK/FLAG1.ZIP")), c.good) << out;
  }
}

// Two members of one name whose central directory entries come in the other order than their
// local headers, packed with bzip2 (decoded in-process): FIRST's header comes first, SECOND's
// entry is listed first.
std::string ReversedTwins(ReadFixture& f, const std::string& name) {
  WriteFile(f.Path("SRC/FIRST"), "FIRST twin\r\n");
  WriteFile(f.Path("SRC/SECOND"), "SECOND twin\r\n");
  Shell(f.Path("SRC"), "bzip2 -kf FIRST SECOND");
  std::string locals, centrals;
  std::vector<std::string> central;
  for (const char* which : {"FIRST", "SECOND"}) {
    const std::string text = ReadFile(f.Path(std::string("SRC/") + which));
    const std::string packed = ReadFile(f.Path(std::string("SRC/") + which + ".bz2"));
    const std::string common = Le(46, 2) + Le(0, 2) + Le(12, 2) + Le(0, 2) + Le(0x5821, 2) +
                               Le(Crc(text), 4) + Le(packed.size(), 4) + Le(text.size(), 4) +
                               Le(name.size(), 2) + Le(0, 2);
    central.push_back("PK\x01\x02" + Le(0x031E, 2) + common + Le(0, 2) + Le(0, 2) + Le(0, 2) +
                      Le(0, 4) + Le(locals.size(), 4) + name);
    locals += "PK\x03\x04" + common + name + packed;
  }
  centrals = central[1] + central[0];
  return locals + centrals + "PK\x05\x06" + Le(0, 4) + Le(2, 2) + Le(2, 2) + Le(centrals.size(), 4) +
         Le(locals.size(), 4) + Le(0, 2);
}

// The member read is the member listed, and so is the description shown above the listing.
TEST(DecodeBounds, ZipTwinReadIsTheTwinListed) {
  ReadFixture f;
  WriteFile(f.Path("TWINS.ZIP"), ReversedTwins(f, "A.TXT"));
  f.Answer("View command", "C\r");
  f.Answer("View command", "R A.TXT\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TWINS.ZIP"));
  const std::string out = Plain(f.sent());
  char listed[24];
  std::snprintf(listed, sizeof listed, "CRC-32 = %08x", Crc("SECOND twin\r\n"));
  const size_t row = out.find("CRC-32 = ");
  ASSERT_NE(row, std::string::npos) << out;
  EXPECT_EQ(out.substr(row, 17), listed) << "the first row is the central directory's first";
  EXPECT_NE(out.find("SECOND twin"), std::string::npos) << out;
  EXPECT_EQ(out.find("FIRST twin"), std::string::npos) << out;

  ReadFixture d;
  d.sp.platform.settings.viewDescription = true;
  WriteFile(d.Path("TWINS.ZIP"), ReversedTwins(d, "FILE_ID.DIZ"));
  d.Answer("View command", "Q\r");
  EXPECT_TRUE(d.View("TWINS.ZIP"));
  const std::string described = Plain(d.sent());
  EXPECT_NE(described.find("SECOND twin"), std::string::npos) << described;
  EXPECT_EQ(described.find("FIRST twin"), std::string::npos) << described;
}

// ---------------------------------------------------------------------------------------------
// Files that start with zero blocks

// A disk image starts with zero blocks, which tar takes for the end of an empty archive: inside
// gzip it is a lone compressed file, on its own a plain file. An empty gzip is a lone file of
// no bytes.
TEST(DecodeBounds, ZeroStartIsNoEmptyArchive) {
  const std::string image = std::string(1024, '\0') + "an image of a disk that follows\r\n";
  {
    ReadFixture f;
    f.Pack({{"DISK", image}}, "{ gzip -c DISK > DISK.GZ; }", "DISK.GZ");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("DISK.GZ"));
    const std::string out = Plain(f.sent());
    EXPECT_NE(out.find("  gzip  "), std::string::npos) << out;
    EXPECT_NE(out.find(" DISK  None"), std::string::npos) << out;
    EXPECT_EQ(out.find("No files"), std::string::npos) << out;
  }
  {
    ReadFixture f;
    f.Pack({{"E", ""}}, "{ gzip -c E > EMPTY.GZ; }", "EMPTY.GZ");
    f.Answer("View command", "Q\r");
    EXPECT_TRUE(f.View("EMPTY.GZ"));
    const std::string out = Plain(f.sent());
    EXPECT_NE(out.find("      0    gzip  "), std::string::npos) << out;
    EXPECT_NE(out.find(" EMPTY  "), std::string::npos) << out;
  }
  {
    ReadFixture f;
    WriteFile(f.Path("DISKIMG.DAT"), image);
    f.View("DISKIMG.DAT");
    const std::string out = Plain(f.sent());
    EXPECT_EQ(out.find("No files"), std::string::npos) << out;
    EXPECT_EQ(out.find(" Length   Method"), std::string::npos) << "listed as an archive";
  }
}

}  // namespace
}  // namespace kx
