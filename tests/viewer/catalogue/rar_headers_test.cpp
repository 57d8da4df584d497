// The RAR block header walk: names, packed sizes and encryption of the file headers in order,
// service headers passed over, and an end at the first thing that does not hold together.
#include "viewer/catalogue/rar_headers.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/support.h"
#include "viewer/catalogue/modern.h"

namespace kx {
namespace {

// The lengths are given because each signature ends in a zero byte, which would be lost if the
// literal were read as a C string.
const std::string kRar4Sig("Rar!\x1a\x07\x00", 7);
const std::string kRar5Sig("Rar!\x1a\x07\x01\x00", 8);

// Low byte first. Bits above the sixteenth are dropped, so callers must keep values within 0xFFFF.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// Seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02. The loop tests at its end so that zero still gives one byte.
std::string Vint(uint64_t v) {
  std::string out;
  do {
    out.push_back(static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
    v >>= 7;
  } while (v != 0);
  return out;
}

// A RAR 5 block: CRC-32, size, then type, flags, extra size and data size as the flags say,
// the type's own fields and the extra area; the data follow.
std::string Rar5Block(uint64_t type, const std::string& own, const std::string& extra = "",
                      const std::string& data = "", bool badCrc = false) {
  std::string fields = Vint(type);
  // Bit 0 announces an extra area and bit 1 data; each size field is written only if its bit is
  // set, so an empty string leaves no trace in the header.
  uint64_t flags = (extra.empty() ? 0 : 1) | (data.empty() ? 0 : 2);
  fields += Vint(flags);
  if (!extra.empty()) fields += Vint(extra.size());
  if (!data.empty()) fields += Vint(data.size());
  fields += own + extra;
  // The size counts neither itself nor the CRC. The CRC covers the size and the header but not the
  // data, so badCrc spoils just the header check.
  const std::string sized = Vint(fields.size()) + fields;
  return U32(test::Crc32(sized) ^ (badCrc ? 1 : 0)) + sized + data;
}

std::string Rar5FileFields(const std::string& name, uint64_t fileFlags = 0) {
  // file flags, unpacked size, attributes, [mtime], [CRC], compression, host OS, name
  return Vint(fileFlags) + Vint(100) + Vint(0x20) + std::string(fileFlags & 0x02 ? 4 : 0, 't') +
         std::string(fileFlags & 0x04 ? 4 : 0, 'c') + Vint(0) + Vint(1) + Vint(name.size()) + name;
}

// The record's size counts its type and data but not itself: type 2 with "h" gives the bytes 2, 2,
// 'h'.
std::string Rar5Record(uint64_t type, const std::string& data) {
  const std::string body = Vint(type) + data;
  return Vint(body.size()) + body;
}

std::string Rar5Main() { return Rar5Block(1, Vint(0)); }

// A RAR 4 block: CRC-16, type, flags, size, then the rest of its header; the data follow.
std::string Rar4Block(int type, unsigned flags, const std::string& rest, const std::string& data = "") {
  // The size covers the whole header, hence 7 for the CRC (2), type (1), flags (2) and the size
  // itself (2). Data are not counted.
  const std::string tail = std::string(1, static_cast<char>(type)) + U16(flags) + U16(7 + rest.size()) + rest;
  return U16(test::Crc32(tail) & 0xFFFF) + tail + data;
}

std::string Rar4File(const std::string& name, unsigned flags, const std::string& data,
                     uint32_t highPacked = 0) {
  std::string rest = U32(data.size()) + U32(100) + std::string(1, '\3') + U32(0x12345678) + U32(0) +
                     std::string(1, '\x1d') + std::string(1, '\x33') + U16(name.size()) + U32(0x20);
  // The high halves of the packed and unpacked sizes go between the fixed fields and the name, and
  // only under flag 0x100.
  if (flags & 0x100) rest += U32(highPacked) + U32(0);
  return Rar4Block(0x74, flags | 0x8000, rest + name, data);
}

std::string Rar4Main(unsigned flags = 0) { return Rar4Block(0x73, flags, std::string(6, '\0')); }
std::string Rar4End() { return Rar4Block(0x7b, 0x4000, ""); }

struct Seen {
  std::string name;
  int64_t packed;
  bool encrypted;
  bool directory;
  // Wider than the 32-bit CRC, so that -1 cannot equal a real one, 0xFFFFFFFF included.
  int64_t crc = -1;  // -1: none known
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen;
// without it a failed comparison would print raw bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.name << " packed " << s.packed << (s.encrypted ? " encrypted" : "")
      << (s.directory ? " directory" : "") << " crc " << s.crc;
}

std::vector<Seen> WalkAll(const std::string& bytes) {
  MemorySource src(bytes);
  RarHeaderWalker walker(src);
  std::vector<Seen> out;
  // One header object serves every call, so a value left over from the previous file would show up
  // in the next entry.
  RarFileHeader h;
  while (walker.Next(src, h)) {
    out.push_back({h.name, h.packedSize, h.encrypted, h.directory, h.crcKnown ? int64_t{h.crc32} : -1});
  }
  EXPECT_FALSE(walker.Next(src, h));  // once ended, it stays so
  return out;
}

TEST(RarHeaders, FileHeadersInOrderWithTheirPackedSizeAndEncryption) {
  // Of the extra records, only type 1 is expected to mark a file as encrypted; types 2 and 3 are
  // not. sub/b.txt carries a CRC field yet is expected without a known CRC, while c.txt gives its
  // four 'c' bytes, 0x63636363. The file after the end block must not appear.
  const std::string rar5 =
      kRar5Sig + Rar5Main() + Rar5Block(2, Rar5FileFields("a.txt"), "", "12345") +
      Rar5Block(3, Rar5FileFields("CMT"), "", "a comment") +
      Rar5Block(2, Rar5FileFields("sub/b.txt", 0x04), Rar5Record(1, std::string(20, 'k')) + Rar5Record(2, "h"),
                std::string(16, 'x')) +
      Rar5Block(2, Rar5FileFields("sub", 0x01)) +
      Rar5Block(2, Rar5FileFields("c.txt", 0x02 | 0x04), Rar5Record(3, "t"), "zz") +
      Rar5Block(5, Vint(0)) + Rar5Block(2, Rar5FileFields("after.end"), "", "y");
  // The 0x7a block has four bytes of data, which must be skipped to reach the next header. Flag
  // 0x04 marks an encrypted file, and 0xE0 a directory. Backslashes stay in the names as stored.
  const std::string rar4 = kRar4Sig + Rar4Main() + Rar4File("A.TXT", 0, "abc") +
                           Rar4Block(0x7a, 0x8000, U32(4) + std::string(15, '\0') + U16(3) + U32(0) + "CMT", "note") +
                           Rar4File("DIR\\B.TXT", 0x04, std::string(32, 'e')) +
                           Rar4File("DIR", 0xE0, "") + Rar4End() + Rar4File("AFTER", 0, "x");
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Seen> expected;
  };
  // After "MZ" the search must go on past the false signature, whose following bytes make no valid
  // block, to the real one. In the encrypted cases the file header is written in plain, so listing
  // it would show that the walk had not stopped.
  const Case cases[] = {
      {"RAR 5", rar5,
       {{"a.txt", 5, false, false}, {"sub/b.txt", 16, true, false}, {"sub", 0, false, true},
        {"c.txt", 2, false, false, 0x63636363}}},
      {"RAR 4", rar4,
       {{"A.TXT", 3, false, false, 0x12345678},
        {"DIR\\B.TXT", 32, true, false, 0x12345678},
        {"DIR", 0, false, true, 0x12345678}}},
      {"a self-extractor, a false signature in its program",
       "MZ" + std::string(5000, '\x90') + kRar5Sig + "\xff\xff\xff\xff" + std::string(3000, '\0') + rar5,
       {{"a.txt", 5, false, false}, {"sub/b.txt", 16, true, false}, {"sub", 0, false, true},
        {"c.txt", 2, false, false, 0x63636363}}},
      {"a signature after the start of a file that is no program", "junk" + rar4, {}},
      {"RAR 5 headers encrypted",
       kRar5Sig + Rar5Main() + Rar5Block(4, Vint(0) + Vint(0) + std::string(17, 's')) +
           Rar5Block(2, Rar5FileFields("hidden"), "", "1"),
       {}},
      {"RAR 4 headers encrypted", kRar4Sig + Rar4Main(0x80) + Rar4File("HIDDEN", 0, "1"), {}},
  };
  for (const Case& c : cases) {
    // Names the case in any failure, including one from the check inside WalkAll.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkAll(c.bytes), c.expected);
  }
}

// Whatever does not hold together ends the walk there: what came before stands.
TEST(RarHeaders, TheWalkEndsAtTheFirstInconsistency) {
  const std::string first = Rar5Block(2, Rar5FileFields("first"), "", "1234");
  const std::vector<Seen> justFirst{{"first", 4, false, false}};
  const std::vector<Seen> justFirst4{{"first", 4, false, false, 0x12345678}};
  std::string nameTooLong = Rar5FileFields("x");
  // With a one-letter name the length is the last byte but one. 0x7f claims 127 bytes and still
  // takes one byte, and Rar5Block computes the CRC afterwards, so the name length alone is wrong.
  nameTooLong[nameTooLong.size() - 2] = 0x7f;  // the name's length, past the header
  // Built by hand, since Vint never needs more than ten bytes for 64 bits.
  std::string elevenByteVint(10, '\x80');
  elevenByteVint += '\x01';
  // A data size of 2^64 - 1: ten bytes, more than 64 bits' worth.
  const std::string hugeData = Vint(2) + Vint(2) + std::string(9, '\xff') + '\x7f' + Rar5FileFields("h");
  // Rar5Block takes the data size from real data, so this block is put together here, with a
  // correct CRC so that the checksum is not what stops the walk.
  const std::string hugeBlock = [&] {
    const std::string sized = Vint(hugeData.size()) + hugeData;
    return U32(test::Crc32(sized)) + sized;
  }();
  std::string badRar4 = Rar4File("b", 0, "1");
  badRar4[0] ^= 1;
  // High half 0x80000000 and low half 1 make 2^63 + 1, more than a signed 64-bit offset can hold.
  const std::string largeRar4 = Rar4File("HUGE", 0x100, "d", 0x80000000u);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Seen> expected;
  };
  // A file whose header is whole is still listed when its data are cut off; the walk ends after
  // it. The header cut short keeps nine bytes: the CRC, the size and four bytes of fields.
  const Case cases[] = {
      {"a bad CRC", kRar5Sig + Rar5Main() + first + Rar5Block(2, Rar5FileFields("b"), "", "1", true), justFirst},
      {"a name past its header", kRar5Sig + Rar5Main() + first + Rar5Block(2, nameTooLong), justFirst},
      {"a vint of 11 bytes", kRar5Sig + Rar5Main() + first + Rar5Block(2, elevenByteVint + Rar5FileFields("v")), justFirst},
      {"a data size past 64 bits", kRar5Sig + Rar5Main() + first + hugeBlock, justFirst},
      {"an extra record past its area",
       kRar5Sig + Rar5Main() + first + Rar5Block(2, Rar5FileFields("e"), Vint(9) + Vint(1)), justFirst},
      {"the data run past the end", kRar5Sig + Rar5Main() + first.substr(0, first.size() - 2), justFirst},
      {"a header cut short", kRar5Sig + Rar5Main() + first + first.substr(0, 9), justFirst},
      {"RAR 4: a bad CRC", kRar4Sig + Rar4Main() + Rar4File("first", 0, "1234") + badRar4, justFirst4},
      {"RAR 4: a packed size past what an offset holds", kRar4Sig + Rar4Main() + Rar4File("first", 0, "1234") + largeRar4,
       justFirst4},
      {"RAR 4: a name past its header",
       kRar4Sig + Rar4Main() + Rar4File("first", 0, "1234") +
           Rar4Block(0x74, 0x8000, U32(0) + U32(0) + std::string(11, '\0') + U16(200) + U32(0) + "n"),
       justFirst4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkAll(c.bytes), c.expected);
  }
}

TEST(RarHeaders, NamesMatchLibarchivesWithItsSeparators) {
  RarFileHeader h;
  h.name = "DIR\\B.TXT";
  h.nameExact = true;
  EXPECT_TRUE(RarNameMatches(h, "DIR/B.TXT"));
  EXPECT_FALSE(RarNameMatches(h, "DIR/C.TXT"));
  // The stored name has no trailing slash, but one in the other name must not prevent a match.
  h.name = "dir";
  EXPECT_TRUE(RarNameMatches(h, "dir/"));
  h.name = "caf\x82";  // a code page name: libarchive gives other bytes for it
  // With nameExact false, differing bytes are no mismatch here: 0x82 stands against the UTF-8 pair
  // 0xC3 0xA9.
  h.nameExact = false;
  EXPECT_TRUE(RarNameMatches(h, "caf\xc3\xa9"));
}

// A RAR 5 member with a file-version record: libarchive names its entry "bin/2to3;1", and the
// walk names it so too, so that the listing keeps the header's packed size.
TEST(RarHeaders, FileVersionRecordNamesTheEntryAsLibarchiveDoes) {
  const std::string data = "#!/bin/sh\n";
  // file flags, unpacked size, attributes, compression (stored), host OS, name
  const std::string own = Vint(0) + Vint(data.size()) + Vint(0x20) + Vint(0) + Vint(1) +
                          Vint(8) + "bin/2to3";
  const std::string rar = kRar5Sig + Rar5Main() +
                          Rar5Block(2, own, Rar5Record(4, Vint(0) + Vint(1)), data) +
                          Rar5Block(5, Vint(0));
  const auto packed = static_cast<int64_t>(data.size());
  EXPECT_EQ(WalkAll(rar), (std::vector<Seen>{{"bin/2to3;1", packed, false, false}}));

  MemorySource src(rar);
  WalkState walk;
  walk.fileLength = static_cast<int64_t>(rar.size());
  walk.decoderMemoryLimit = int64_t{64} << 20;
  ASSERT_TRUE(kModernReader.setUp(src, walk));
  CatalogueRecord rec;
  ASSERT_EQ(kModernReader.step(src, walk, rec), RecordOutcome::kRecord);
  EXPECT_EQ(rec.name, "bin/2to3;1");
  EXPECT_FALSE(rec.noCompressedSize);
  EXPECT_EQ(rec.compressedSize, packed);
}

}  // namespace
}  // namespace kx
