// The directory readers on bytes: hand-built records for the exact edge cases (the archives of
// the real packers are compared with their tools' listings in real_archives_test.cpp).
#include <gtest/gtest.h>

#include "tests/support/archive_builder.h"
#include "viewer/catalogue/arc_pak.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/zip.h"

namespace kx {
namespace {

using test::ArcMember;
using test::ArjMember;
using test::LzhMember;
using test::ZipMember;

// The pass's walk, without the session: records until the end, as the catalogue pass moves.
struct WalkResult {
  // False when the reader's setUp refuses the bytes. No step is made then, so the fields below
  // keep their starting values.
  bool setUp = false;
  std::vector<CatalogueRecord> records;
  // Counts kSkip results. Such a record does not go into records and does not use up a place under
  // kMaxMembers.
  int skipped = 0;
  // What the last step returned. It names the reason for the end only when the reader itself
  // stopped with kNoRecord or kEndMarker; after endReached or the member limit it is still kRecord
  // or kSkip. It also stays kRecord when setUp failed, so tests check setUp or the records beside
  // it.
  RecordOutcome last = RecordOutcome::kRecord;
  // The state as the reader left it, so that tests can check what builds up over the whole walk:
  // newestMethod, avSeen, arcRunningTotal, endReached.
  WalkState walk;
};

// Runs one reader over bytes held in memory. The reader moves nothing itself: step reads at
// walk.position and leaves the place of the following header in walk.nextRecord, and the loop here
// takes that over before the next step.
WalkResult Walk(const ArchiveReader& reader, const std::string& bytes, int64_t start = 0,
                bool zipExtra = false) {
  MemorySource src(bytes);
  WalkResult r;
  // These fields must be filled in before setUp, which receives the same state and may already
  // work from them.
  r.walk.fileLength = src.Length();
  r.walk.position = start;
  r.walk.zipExtraMode = zipExtra;
  r.setUp = reader.setUp(src, r.walk);
  if (!r.setUp) return r;
  for (;;) {
    // Counted up before the step, so the reader sees the record in hand as already counted. The
    // two branches below that yield no member take it back, which keeps the count equal to the
    // number of records collected.
    ++r.walk.recordsRead;
    CatalogueRecord rec;
    r.last = reader.step(src, r.walk, rec);
    // Both outcomes stop the walk without adding the record. Tests tell them apart through r.last:
    // kEndMarker means the archive closed itself, kNoRecord that no valid header stood at the
    // position.
    if (r.last == RecordOutcome::kNoRecord || r.last == RecordOutcome::kEndMarker) {
      --r.walk.recordsRead;
      break;
    }
    if (r.last == RecordOutcome::kSkip) {
      --r.walk.recordsRead;
      ++r.skipped;
    } else {
      r.records.push_back(rec);
    }
    // Tested after the record is stored, so the member that reaches the limit is still kept. A
    // reader that sets endReached also hands over its last member first.
    if (r.walk.endReached || r.walk.recordsRead >= kMaxMembers) break;
    r.walk.position = r.walk.nextRecord;
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// ZIP

TEST(ZipReader, WalksTheCentralDirectory) {
  // No method is given for this member, and the builder's default reads back as " Stored ".
  ZipMember a{.name = "README.TXT", .data = "hello", .dosTime = test::DosTime(13, 45, 10),
              .dosDate = test::DosDate(1993, 7, 4)};
  // Method 8 keeps its compression level in flag bits 1 and 2; the value 2 sets bit 1 alone, which
  // gives " A-Xtra ".
  ZipMember b{.name = "SRC/MAIN.C", .data = "int main;", .method = 8, .flags = 2,
              .comment = "note"};
  WalkResult r = Walk(kZipReader, test::BuildZip({a, b}));
  ASSERT_TRUE(r.setUp);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].name, "README.TXT");
  EXPECT_EQ(r.records[0].uncompressedSize, 5);
  EXPECT_EQ(r.records[0].methodText, " Stored ");
  EXPECT_EQ(r.records[0].crc32, test::Crc32("hello"));
  EXPECT_EQ(r.records[0].dosDate, test::DosDate(1993, 7, 4));
  EXPECT_EQ(r.records[1].name, "SRC/MAIN.C");
  EXPECT_EQ(r.records[1].methodText, " A-Xtra ");
  EXPECT_EQ(r.records[1].commentLength, 4);
  // The end record behind the last header ends the walk.
  EXPECT_EQ(r.last, RecordOutcome::kNoRecord);
  // Method 8 sets this to 2, and the stored member before it has no say in the result.
  EXPECT_EQ(r.walk.newestMethod, 2);
  EXPECT_TRUE(r.records[0].typeText.empty()) << "zip-extra texts only in the zip-extra layout";
}

// The flags matter for method 8 only: 4 is " A-Fast ", 2 is " A-Xtra ", and 6, with both bits set,
// is " A-Xtra " too, so bit 1 decides before bit 2. Each text is eight characters wide, padding
// included, so the blanks are part of what is compared.
TEST(ZipReader, MethodTable) {
  struct Case {
    // Signed, as the reader's function takes it: a method field of 0xFFFF arrives as -1 and has to
    // end up as unknown.
    int16_t method;
    uint16_t flags;
    const char* text;
    // Expected third argument after the call: 0 for methods 0 to 6 in this table, 1 for an unknown
    // method, 2 for method 8.
    int newest;
  } cases[] = {
      {0, 0, " Stored ", 0}, {1, 0, " Shrunk ", 0}, {2, 0, "Reduced ", 0}, {5, 0, "Reduced ", 0},
      {6, 0, "Imploded", 0}, {8, 0, " A-Norm ", 2}, {8, 4, " A-Fast ", 2}, {8, 2, " A-Xtra ", 2},
      {8, 6, " A-Xtra ", 2}, {7, 0, "New\\Unk.", 1}, {9, 0, "New\\Unk.", 1},
      {12, 0, "New\\Unk.", 1}, {-1, 0, "New\\Unk.", 1},
  };
  for (const Case& c : cases) {
    // Reset for each case, since the function reports through a reference and a value from the
    // case before could hide a missing write.
    int newest = 0;
    EXPECT_EQ(ZipMethodText(c.method, c.flags, newest), c.text) << c.method << "/" << c.flags;
    EXPECT_EQ(newest, c.newest) << c.method;
  }
}

// The state has one newestMethod for the whole archive, and a later member overwrites an earlier
// one: methods 9, 8 end at 2, while 8, 9 end at 1. It is not a maximum.
TEST(ZipReader, LastMethodEightOrUnknownDecidesNewestMethod) {
  auto newestOf = [](std::vector<int16_t> methods) {
    std::vector<ZipMember> members;
    for (size_t i = 0; i < methods.size(); ++i) {
      members.push_back({.name = "F" + std::to_string(i), .data = "x", .method = methods[i]});
    }
    return Walk(kZipReader, test::BuildZip(members)).walk.newestMethod;
  };
  EXPECT_EQ(newestOf({9, 8}), 2);
  EXPECT_EQ(newestOf({8, 9}), 1);
  EXPECT_EQ(newestOf({0, 1, 2, 6}), 0);
}

// The host is the upper byte of the version field, found by dividing by 256. 0x0314 is 788, and
// 788 / 256 = 3, " Unix ". Taken as signed, 0xFF14 is -236, which divides to 0 and so gives
// "MS-DOS"; 0xFE00 is -512, which gives -2 and no known host. An unsigned division or a shift
// would change the 0xFF14 result.
TEST(ZipReader, ZipExtraTexts) {
  EXPECT_EQ(ZipHostText(0x0000), "MS-DOS");
  EXPECT_EQ(ZipHostText(0x0314), " Unix ");
  EXPECT_EQ(ZipHostText(0x0914), " CP/M ");
  EXPECT_EQ(ZipHostText(0x0A14), "Unkown");
  EXPECT_EQ(ZipHostText(0xFF14), "MS-DOS") << "the field divided as a signed number";
  EXPECT_EQ(ZipHostText(0xFE00), "Unkown");
  EXPECT_EQ(ZipTypeText(1), " Text ");
  EXPECT_EQ(ZipTypeText(0), "Binary");
  // The version is ten times the major number plus the minor: 20 splits into 2 and 0, 11 into 1
  // and 1.
  EXPECT_EQ(ZipMadeByText(20), "PKZip 2.0");
  EXPECT_EQ(ZipMadeByText(11), "PKZip 1.1");
  // Three answers are possible: version 11 with bit 13 (0x2000) has the mark, version 10 or a
  // clear bit reads "Not found", and version 20 gives nine blanks, the same width as the other
  // texts.
  EXPECT_EQ(ZipAvText(11, 0x2000), "-AV found");
  EXPECT_EQ(ZipAvText(11, 0), "Not found");
  EXPECT_EQ(ZipAvText(10, 0x2000), "Not found");
  EXPECT_EQ(ZipAvText(20, 0x2000), "         ");
}

TEST(ZipReader, AvMarkNeedsVersionElevenAndFlagBit13) {
  ZipMember av{.name = "A.EXE", .data = "x", .flags = 0x2000, .versionMadeBy = 11};
  ZipMember later{.name = "B.EXE", .data = "x", .flags = 0x2000, .versionMadeBy = 20};
  WalkResult r = Walk(kZipReader, test::BuildZip({av, later}), 0, true);
  // Set by the first member and still set after the second, which has the same flag but version 20
  // and shows blanks.
  EXPECT_TRUE(r.walk.avSeen);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].avText, "-AV found");
  EXPECT_EQ(r.records[0].madeByText, "PKZip 1.1");
  EXPECT_EQ(r.records[1].avText, "         ");
  EXPECT_FALSE(Walk(kZipReader, test::BuildZip({later})).walk.avSeen);
}

TEST(ZipReader, EndRecordWindows) {
  const std::string small = test::BuildZip({{.name = "A", .data = "a"}});
  MemorySource smallSrc(small);
  ASSERT_LT(small.size(), 4096u);
  // Without an archive comment the end record is the last 22 bytes of the file.
  EXPECT_EQ(FindZipEndRecord(smallSrc), static_cast<int64_t>(small.size()) - 22);

  // Makes the file much longer than the comments tested here, so the end record has to be found by
  // a search back from the end and not by reading a short file whole.
  const std::string bulk(20000, 'x');
  const std::string c5000 =
      test::BuildZip({{.name = "BIG", .data = bulk}}, std::string(5000, 'c'));
  MemorySource src5000(c5000);
  // The record lies 5000 comment bytes plus its own 22 before the end of the file.
  EXPECT_EQ(FindZipEndRecord(src5000), static_cast<int64_t>(c5000.size()) - 5022);
  EXPECT_TRUE(Walk(kZipReader, c5000).setUp);

  const std::string c10000 =
      test::BuildZip({{.name = "BIG", .data = bulk}}, std::string(10000, 'c'));
  // Here the record starts 10022 bytes before the end, which is out of the search's reach. The
  // function returns an empty result, and the reader's setUp then fails, so no step is made.
  MemorySource src10000(c10000);
  EXPECT_FALSE(FindZipEndRecord(src10000));
  EXPECT_FALSE(Walk(kZipReader, c10000).setUp);
}

TEST(ZipReader, CentralOffsetThatPointsNowhereIsNoRecord) {
  std::string bytes = test::BuildZip({{.name = "A", .data = "a"}});
  // The offset is a four-byte field at byte 16 of the 22-byte end record, low byte first, so size
  // - 6 is its lowest byte. With one-byte name and data, the fixed parts of 30, 46 and 22 bytes
  // make about a hundred bytes of file, and 0x7F (127) is past that.
  bytes[bytes.size() - 6] = '\x7F';  // central directory offset far beyond the file
  WalkResult r = Walk(kZipReader, bytes);
  // The end record itself is intact, so setUp succeeds; the missing directory shows up in the
  // first step.
  ASSERT_TRUE(r.setUp);
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, RecordOutcome::kNoRecord);
}

TEST(ZipReader, FiveHundredOneMembersStopAtFiveHundred) {
  std::vector<ZipMember> members;
  // Numbered from 1, so a member's name gives its place and "M500" proves that the last one kept
  // is the 500th.
  for (int i = 1; i <= 501; ++i) members.push_back({.name = "M" + std::to_string(i), .data = "x"});
  WalkResult r = Walk(kZipReader, test::BuildZip(members));
  EXPECT_EQ(r.records.size(), 500u);
  EXPECT_EQ(r.records.back().name, "M500");
}

// ---------------------------------------------------------------------------------------------
// LZH

TEST(LzhReader, LevelZeroHeaders) {
  // The stated size of 100 differs from the six data bytes on purpose: it shows that the two sizes
  // come from different header fields and that none is worked out from the data.
  LzhMember a{.name = "README.DOC", .data = "abcdef", .method = "-lh5-",
              .dosTime = test::DosTime(9, 5, 0), .dosDate = test::DosDate(1991, 12, 31),
              .crc16 = 0xBEEF, .uncompressedSize = 100};
  LzhMember b{.name = "X\\Y.TXT", .data = "zz"};
  WalkResult r = Walk(kLzhReader, test::BuildLzh({a, b}));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].methodText, " -lh5-  ");
  EXPECT_EQ(r.records[0].name, "README.DOC");
  EXPECT_EQ(r.records[0].compressedSize, 6);
  EXPECT_EQ(r.records[0].uncompressedSize, 100);
  EXPECT_EQ(r.records[0].crc16, 0xBEEF);
  // A backslash inside a level-0 name is kept as it is.
  EXPECT_EQ(r.records[1].name, "X\\Y.TXT");
  EXPECT_EQ(r.records[1].methodText, " -lh0-  ");
  // The last member ends one byte before the end: the closing zero is not read.
  EXPECT_TRUE(r.walk.endReached);
}

// The header levels as other packers write them: where the CRC, the name, the directory and the
// data start are in each.
TEST(LzhReader, HeaderLevels) {
  // An extended header is given to the builder as its type byte followed by its contents. Type 1
  // holds the file name, type 2 the directory, with 0xFF as the separator after each part.
  const std::string ext1 = "\x01" "NOTES.TXT";
  const std::string dir = std::string("\x02") + "SRC\xFFUTIL\xFF";
  struct Case {
    const char* what;
    LzhMember member;
    // The directory goes in front of the name with its 0xFF bytes turned into slashes, whichever
    // of the two headers comes first: the first level-2 case has the name before the directory. In
    // the file note case the name ends at the NUL; its string is built with the length 12, because
    // a plain literal would already stop there.
    const char* name;
    // Length of the data alone. A level-1 size field also counts the extended headers, which the
    // reader has to take off: MAIN.C must give 8 although a directory header lies before its data.
    int64_t compressed;
    uint16_t crc;
    // False for members marked 'U', whose names keep their case; true for the builder's default
    // system and for 'a'. The level-0 case expects true even though its extension area begins with
    // 'U'.
    bool caseless;
  } cases[] = {
      {"level 0 with an extension area (system mark and Unix data)",
       {.name = "A.TXT", .data = "abc", .crc16 = 0x1234, .extensionArea = std::string("U") + std::string(10, '\x7F')},
       "A.TXT", 3, 0x1234, true},
      {"level 0 name with a file note behind a NUL",
       {.name = std::string("B.TXT\0a note", 12), .data = "b", .crc16 = 7}, "B.TXT", 1, 7, true},
      {"level 1 with the directory in an extended header",
       {.name = "MAIN.C", .data = "12345678", .crc16 = 0xA33A, .level = 1, .extended = {dir}},
       "SRC/UTIL/MAIN.C", 8, 0xA33A, true},
      {"level 1 from a Unix packer, name in an extended header",
       {.name = "", .data = "x", .crc16 = 1, .level = 1, .system = 'U', .extended = {ext1, std::string("\x54") + "abcd"}},
       "NOTES.TXT", 1, 1, false},
      {"level 2",
       {.data = "hello world", .crc16 = 0xBEEF, .level = 2, .system = 'U', .extended = {ext1, dir}},
       "SRC/UTIL/NOTES.TXT", 11, 0xBEEF, false},
      {"level 2 from MS-DOS, padded",
       {.data = "hi", .crc16 = 2, .level = 2, .extended = {"\x01" "HI.TXT"}, .padded = true},
       "HI.TXT", 2, 2, true},
      {"level 2 from an Atari packer, which writes names in capitals only",
       {.data = "gpl", .crc16 = 3, .level = 2, .system = 'a', .extended = {"\x01" "GPL2"}},
       "GPL2", 3, 3, true},
      {"level 1 from an Atari packer",
       {.name = "GPL2", .data = "gpl", .crc16 = 4, .level = 1, .system = 'a'}, "GPL2", 3, 4, true},
  };
  for (const Case& c : cases) {
    // Placed behind each case with a CRC of its own, so a wrong header length or data size shows
    // up as a bad second record.
    LzhMember second{.name = "LAST.TXT", .data = "z", .crc16 = 0x5555};
    WalkResult r = Walk(kLzhReader, test::BuildLzh({c.member, second}));
    ASSERT_EQ(r.records.size(), 2u) << c.what;
    EXPECT_EQ(r.records[0].name, c.name) << c.what;
    EXPECT_EQ(r.records[0].compressedSize, c.compressed) << c.what;
    EXPECT_EQ(r.records[0].crc16, c.crc) << c.what;
    EXPECT_EQ(r.records[0].caselessName, c.caseless) << c.what;
    // The next header is found where the data ends.
    EXPECT_EQ(r.records[1].name, "LAST.TXT") << c.what;
    EXPECT_EQ(r.records[1].crc16, 0x5555) << c.what;
  }
}

TEST(LzhReader, SixtyFourBitSizesFromTheExtendedHeader) {
  // Type 0x42 holds two 64-bit sizes, compressed first and then uncompressed, each written low
  // byte first. 6000000000 is above 4294967295 and cannot fit the 32-bit field of the base header,
  // so the right answer can only come from here.
  std::string sizes = "\x42";
  for (uint64_t v : {uint64_t{5}, uint64_t{6000000000}}) {
    for (int i = 0; i < 8; ++i) sizes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // The literals are split after the type byte because a hex escape takes in every hex digit that
  // follows: "\x01BIG" would start with the single byte 0x1B.
  WalkResult r = Walk(kLzhReader, test::BuildLzh({{.data = "12345", .level = 2,
                                                   .extended = {"\x01" "BIG.DAT", sizes}}}));
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].compressedSize, 5);
  EXPECT_EQ(r.records[0].uncompressedSize, 6000000000);
}

TEST(LzhReader, MethodFamiliesAndLevels) {
  for (const char* method : {"-lh1-", "-lh7-", "-lz4-", "-lz5-", "-lzs-", "-pm0-", "-pm2-"}) {
    WalkResult r = Walk(kLzhReader, test::BuildLzh({{.name = "A", .data = "a", .method = method}}));
    ASSERT_EQ(r.records.size(), 1u) << method;
    // The five characters of the method are shown unchanged, with one blank in front and two
    // behind, eight in all.
    EXPECT_EQ(r.records[0].methodText, std::string(" ") + method + "  ");
  }
  WalkResult other = Walk(kLzhReader, test::BuildLzh({{.name = "A", .data = "a", .method = "-zz0-"}}));
  EXPECT_EQ(other.last, RecordOutcome::kNoRecord);
  // Level 3 and unknown levels are not read.
  for (int level : {3, 7}) {
    std::string bytes = test::BuildLzh({{.name = "A", .data = "a"}});
    // Byte 20 holds the header level in every LZH layout, so the reader can look at it before it
    // knows how to read the rest.
    bytes[20] = static_cast<char>(level);
    EXPECT_EQ(Walk(kLzhReader, bytes).last, RecordOutcome::kNoRecord) << level;
  }
}

// Extended-header sizes that make no sense end the chain; the walk always ends.
TEST(LzhReader, DamagedExtendedHeadersEndTheWalk) {
  // One extended header has a type byte and no contents; the other is so long that its size needs
  // the upper byte of the size field.
  for (const std::string& bad : {std::string("\x01"), std::string(300, '\x01')}) {
    std::string bytes = test::BuildLzh({{.name = "A", .data = "a", .level = 1, .extended = {bad}}});
    bytes[bytes.size() - 3] = '\x02';  // a next size of 2: too small for a header
    WalkResult r = Walk(kLzhReader, bytes);
    // Whether the damaged member is itself listed is left open. What counts is that the loop in
    // Walk comes to an end and finds no further members.
    EXPECT_LE(r.records.size(), 1u);
  }
}

// "-lhd-" records are members without data: a directory by its path with an empty name (as ZIP
// lists its directory entries), a symbolic link by its own name without the target.
TEST(LzhReader, DirectoriesAndLinksAreMembers) {
  // Type 0x50 holds the Unix mode, low byte first: FF A1 is 0xA1FF, which is 0120777 in octal. The
  // upper digits, 012, mark a symbolic link.
  const std::string linkMode = std::string("\x50") + "\xFF\xA1";  // Unix mode 0120777
  struct Case {
    const char* what;
    LzhMember member;
    // A level-0 directory name gets a slash only when it has no separator at its end: "SUB"
    // becomes "SUB/", "SUB\" stays. For a link, the text from the '|' on is the target and is cut
    // off, and the directory is still put in front: "up|../../etc/passwd" in SUB gives "SUB/up".
    const char* name;
    // True just for the cases that carry linkMode. The method "-lhd-" is the same for directories
    // and links, so the mode has to tell them apart.
    bool link;
  } cases[] = {
      {"level 0 directory", {.name = "SUB\\", .method = "-lhd-"}, "SUB\\", false},
      {"level 0 directory without a separator", {.name = "SUB", .method = "-lhd-"}, "SUB/", false},
      {"level 1 directory in an extended header",
       {.name = "", .method = "-lhd-", .level = 1, .extended = {"\x02" "SRC\xFFUTIL\xFF"}},
       "SRC/UTIL/", false},
      {"level 2 directory",
       {.method = "-lhd-", .level = 2, .system = 'U', .extended = {"\x02" "DOCS\xFF"}}, "DOCS/",
       false},
      {"level 2 link",
       {.method = "-lhd-", .level = 2, .system = 'U',
        .extended = {"\x01" "link|NOTES.TXT", linkMode}},
       "link", true},
      {"level 1 link inside a directory, to a path",
       {.name = "up|../../etc/passwd", .method = "-lhd-", .level = 1, .system = 'U',
        .extended = {"\x02" "SUB\xFF", linkMode}},
       "SUB/up", true},
  };
  for (const Case& c : cases) {
    LzhMember second{.name = "LAST.TXT", .data = "z", .crc16 = 0x5555};
    WalkResult r = Walk(kLzhReader, test::BuildLzh({c.member, second}));
    ASSERT_EQ(r.records.size(), 2u) << c.what;
    // The reader must return these as records; a kSkip would drop them from the list.
    EXPECT_EQ(r.skipped, 0) << c.what;
    EXPECT_EQ(r.records[0].name, c.name) << c.what;
    EXPECT_EQ(r.records[0].methodText, " -lhd-  ") << c.what;
    EXPECT_EQ(r.records[0].uncompressedSize, 0) << c.what;
    EXPECT_EQ(r.records[0].symbolicLink, c.link) << c.what;
    EXPECT_EQ(r.records[1].name, "LAST.TXT") << c.what;
    // The flag belongs to one record and must not carry over to the next member.
    EXPECT_FALSE(r.records[1].symbolicLink) << c.what;
  }
}

// The OS-9/68k packer stores a level-2 header size 2 bytes short of the extended headers that
// follow: the name is still read, and the next header found where the data ends.
TEST(LzhReader, Os9LevelTwoHeadersTwoBytesShort) {
  std::vector<LzhMember> members;
  for (const char* name : {"gpl2", "subdir/readme"}) {
    std::string n = name;
    // Splits at the slash: "subdir/readme" gives "readme" here and "subdir/" below. Without a
    // slash, find returns npos, and npos + 1 wraps round to 0, so the whole name is taken.
    std::vector<std::string> extended{"\x01" + n.substr(n.find('/') + 1)};
    if (n.find('/') != std::string::npos) extended.push_back("\x02" + n.substr(0, n.find('/') + 1));
    members.push_back({.data = "data of " + n, .level = 2, .system = 'K', .extended = extended,
                       .headerCrc = true, .sizeShortBy = 2});
  }
  WalkResult r = Walk(kLzhReader, test::BuildLzh(members));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].name, "gpl2");
  // "data of " is 8 characters and "gpl2" 4, which makes 12; the second member has 8 + 13 = 21.
  // Two bytes too many or too few would mean that the short header size had leaked into the data
  // size.
  EXPECT_EQ(r.records[0].compressedSize, 12);
  EXPECT_EQ(r.records[1].name, "subdir/readme");
  EXPECT_EQ(r.records[1].compressedSize, 21);
  EXPECT_TRUE(r.walk.endReached);
}

// ---------------------------------------------------------------------------------------------
// PAK and ARC

TEST(PakReader, MethodTable) {
  // Methods 5, 8 and 9 share one text, and everything tested from 12 up is unknown. Even 200 gets
  // a text here, while the ARC reader takes a method byte of 200 for the end of the archive.
  const std::pair<int, const char*> cases[] = {
      {1, "--------"}, {2, "  None  "}, {3, "  RLE   "}, {4, "Huffman "}, {5, "  LZW   "},
      {8, "  LZW   "}, {9, "  LZW   "}, {10, "Crushed "}, {11, "Distill "}, {12, "New\\Unk."},
      {19, "New\\Unk."}, {20, "New\\Unk."}, {127, "New\\Unk."}, {200, "New\\Unk."},
  };
  for (auto [method, text] : cases) EXPECT_EQ(PakMethodText(method), text) << method;
}

// PAK archives come from the same builder as ARC ones; the two readers differ in how they name and
// judge the methods.
TEST(PakReader, WalksToTheEndMarker) {
  ArcMember a{.name = "FIRST.TXT", .data = "1111", .method = 1, .crc16 = 0x1234,
              .uncompressedSize = 9};
  ArcMember b{.name = "SECOND.TXT", .data = "22", .method = 10};
  WalkResult r = Walk(kPakReader, test::BuildArc({a, b}));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].methodText, "--------");
  EXPECT_EQ(r.records[0].name, "FIRST.TXT");
  EXPECT_EQ(r.records[0].crc16, 0x1234);
  EXPECT_EQ(r.records[0].uncompressedSize, 9);
  EXPECT_EQ(r.records[1].methodText, "Crushed ");
  // Method 10 is readable in a PAK. The ARC reader flags the same number as unreadable.
  EXPECT_FALSE(r.records[1].unreadableMethod);
  // An archive without members is just the end marker, so the first step already returns it.
  EXPECT_EQ(Walk(kPakReader, test::BuildArc({})).last, RecordOutcome::kEndMarker);
}

TEST(ArcReader, MethodTable) {
  struct Case {
    int method;
    const char* text;
    // Separate from the text: method 10 has a name, "Trimmed ", and is unreadable all the same, so
    // a caller cannot judge by "New\Unk." alone.
    bool unreadable;
  } cases[] = {
      {1, "New\\Unk.", true}, {2, " Stored ", false}, {3, " Packed ", false},
      {4, "Squeezed", false}, {5, "Crunched", false}, {8, "Crunched", false},
      {9, "Squashed", false}, {10, "Trimmed ", true}, {11, "New\\Unk.", true},
      {19, "New\\Unk.", true},
  };
  for (const Case& c : cases) {
    bool unreadable = false;
    EXPECT_EQ(ArcMethodText(c.method, unreadable), c.text) << c.method;
    EXPECT_EQ(unreadable, c.unreadable) << c.method;
  }
}

TEST(ArcReader, MethodThirtyRecordIsSkippedBetweenMembers) {
  ArcMember a{.name = "ONE.TXT", .data = "aaaa", .method = 8};
  // Method 30 marks a record that is not a file. Its data still takes up room, so the reader has
  // to step over its 8 bytes to reach the next header.
  ArcMember info{.name = "", .data = "comment!", .method = 30};
  ArcMember b{.name = "TWO.TXT", .data = "bb", .method = 10};
  WalkResult r = Walk(kArcReader, test::BuildArc({a, info, b}));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.records[1].name, "TWO.TXT");
  EXPECT_EQ(r.records[1].methodText, "Trimmed ");
  EXPECT_TRUE(r.records[1].unreadableMethod);
  // 4 + 8 + 2: the running total takes in the skipped record's data as well as the two members'.
  EXPECT_EQ(r.walk.arcRunningTotal, 14);
}

TEST(ArcReader, HighMethodBytesEndTheArchive) {
  // Such a header is not listed as a member of unknown method; the walk ends as if at a regular
  // end marker.
  WalkResult r = Walk(kArcReader, test::BuildArc({{.name = "A", .data = "a", .method = 200}}));
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, RecordOutcome::kEndMarker);
  std::string notArc = test::BuildArc({{.name = "A", .data = "a"}});
  // Overwrites the mark byte that opens every ARC header. Without it the position holds no record
  // at all, which is a different outcome from an end marker.
  notArc[0] = 'X';
  EXPECT_EQ(Walk(kArcReader, notArc).last, RecordOutcome::kNoRecord);
}

// ---------------------------------------------------------------------------------------------
// ARJ

TEST(ArjReader, LocalHeaders) {
  ArjMember a{.name = "DOC\\READ.ME", .data = "12345", .method = 3,
              .dosTime = test::DosTime(23, 59, 58), .dosDate = test::DosDate(1995, 1, 2),
              .crc32 = 0xDEADBEEF, .uncompressedSize = 77};
  ArjMember b{.name = "B.TXT", .data = "b", .method = 0};
  WalkResult r = Walk(kArjReader, test::BuildArj({a, b}));
  // An ARJ archive opens with a main header that describes the archive itself. It must not be
  // listed, so two members give two records.
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].methodText, " Type 3 ");
  EXPECT_EQ(r.records[0].name, "DOC\\READ.ME");
  EXPECT_EQ(r.records[0].crc32, 0xDEADBEEFu);
  EXPECT_EQ(r.records[0].compressedSize, 5);
  EXPECT_EQ(r.records[0].uncompressedSize, 77);
  EXPECT_EQ(r.records[1].name, "B.TXT");
}

TEST(ArjReader, ExtendedHeadersAreSkipped) {
  // Extended headers lie between a member's header and its data. If one were missed, the search
  // for B.TXT would start in the wrong place.
  ArjMember a{.name = "A.TXT", .data = "aaa", .extendedHeaders = {"EXTENDED-ONE", "TWO"}};
  ArjMember b{.name = "B.TXT", .data = "bb"};
  // The main header gets an extended header too, which has to be passed over before the first
  // member can be read.
  WalkResult r = Walk(kArjReader, test::BuildArj({a, b}, {"MAIN-EXTENDED"}));
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].name, "A.TXT");
  EXPECT_EQ(r.records[1].name, "B.TXT");
  EXPECT_EQ(r.records[1].compressedSize, 2);
}

TEST(ArjReader, EmptyArchiveIsAnEndMarker) {
  // The main header is still there; the end marker follows straight after it.
  WalkResult r = Walk(kArjReader, test::BuildArj({}));
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, RecordOutcome::kEndMarker);
}

// ---------------------------------------------------------------------------------------------
// Kind and self-extracting search

TEST(Detect, KindByExtension) {
  // An extension may be cut short, as long as what is left matches from its first letter: "ZI" and
  // "Z" are ZIP, "IP" is not. Letters after the third do not count, so "ZIPX" is ZIP. A lone "A"
  // could begin both ARC and ARJ and stays plain. Of several extensions the last one decides, as
  // in "A.TAR.GZ".
  const std::pair<const char*, int> cases[] = {
      {"A.ZIP", kKindZip}, {"REPORT.ZI", kKindZip}, {"R.Z", kKindZip},  {"REPORT.IP", kKindPlain},
      {"REPORT", kKindPlain}, {"X.", kKindPlain},   {"A.LZH", kKindLzh}, {"A.L", kKindLzh},
      {"A.PAK", kKindPak}, {"DATA.SDN", kKindPak},  {"A.S", kKindPak},   {"A.ARC", kKindArc},
      {"A.ARJ", kKindArj}, {"A.EXE", kKindExe},     {"A.E", kKindExe},   {"A.COM", kKindCom},
      {"A.GIF", kKindGif}, {"A.G", kKindGif},       {"A.A", kKindPlain}, {"A.RC", kKindPlain},
      {"A.ZOO", kKindPlain}, {"A.ZIPX", kKindZip},
      // Today's kinds by their own extensions; the prefix rule stands for the others (".AR" is
      // ARC, ".Z" ZIP: their content is looked at when that reader finds nothing).
      {"A.TAR.GZ", kKindModern}, {"A.7Z", kKindModern}, {"A.RAR", kKindModern},
      {"A.TGZ", kKindModern}, {"A.TBZ", kKindModern}, {"A.TB2", kKindModern},
      {"A.TXZ", kKindModern}, {"A.CAB", kKindModern}, {"A.GZ", kKindModern},
      {"A.BZ2", kKindModern}, {"A.XZ", kKindModern}, {"A.AR", kKindArc}, {"A.TA", kKindPlain},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(KindOfName(name), kind) << name;
}

// Stands in for a self-extractor's program code. The byte 0x90 occurs in none of the signatures
// searched for, so a find can only come from what a test puts in.
std::string Filler(size_t n) { return std::string(n, '\x90'); }

TEST(Detect, ZipLocalHeaderMustLieInsideOneBlockBelow20480) {
  const std::string zipBody = test::BuildZip({{.name = "A.TXT", .data = "a"}});
  {
    // The four signature bytes take up 20476 to 20479, the last place inside the block search,
    // which ends at 20480.
    std::string exe = Filler(20476) + zipBody;
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, kKindZip);
    // The block search gives the first local header, here the start of the archive. The fallback
    // through the end record, used in the cases below, gives the central directory instead.
    EXPECT_EQ(e.start, 20476);
  }
  // Past the search, or across two blocks: not found by the block search, but by the end record
  // at the end of the file. These offsets were not adjusted for the stub, so the directory is
  // found as far on as the stub is long.
  for (size_t stub : {20477, 4094, 170000}) {
    // 20477 puts the last signature byte at 20480, just past the search. 4094 splits the signature
    // over the block border at 4096, and 170000 is far beyond.
    std::string exe = Filler(stub) + zipBody;
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, kKindZip) << stub;
    EXPECT_EQ(exe.substr(static_cast<size_t>(e.start), 4), "PK\x01\x02") << stub;
  }
  // A long stub with the offsets adjusted (zip -A).
  {
    std::string exe = test::BuildZip({{.name = "A.TXT", .data = "a"}}, {}, Filler(90000));
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, kKindZip);
    EXPECT_EQ(exe.substr(static_cast<size_t>(e.start), 4), "PK\x01\x02");
  }
  // An end record whose directory is not there is no ZIP.
  {
    // A complete end record of 4 + 18 = 22 bytes, all zero after its signature. It points to
    // offset 0, where filler stands and no directory header.
    std::string exe = Filler(30000) + std::string("PK\x05\x06", 4) + std::string(18, '\0');
    MemorySource src(exe);
    EXPECT_EQ(FindEmbeddedArchive(src).kind, kKindPlain);
  }
}

TEST(Detect, LzhBehindSfxMark) {
  const std::string lzh = test::BuildLzh({{.name = "A.TXT", .data = std::string(3000, 'a')}});
  // The text with the mark is 15 bytes long, so the archive starts at 15 + 1500 = 1515.
  std::string exe = "MZ..LHa's SFX.." + Filler(1500) + lzh;
  MemorySource src(exe);
  EmbeddedArchive e = FindEmbeddedArchive(src);
  EXPECT_EQ(e.kind, kKindLzh);
  EXPECT_EQ(e.start, 1515);
  // Without the mark the "-lh" search is not made; the header is then found by its checksum.
  std::string noMark = "MZ..plain......" + Filler(1500) + lzh;
  MemorySource src2(noMark);
  EXPECT_EQ(FindEmbeddedArchive(src2).kind, kKindLzh);
  std::string lowerMark = "MZ..lha sfx...." + Filler(1500) + lzh;
  MemorySource src3(lowerMark);
  EXPECT_EQ(FindEmbeddedArchive(src3).kind, kKindLzh);
}

TEST(Detect, LzhWithoutSfxMarkByItsHeaderChecksum) {
  // Method "-lz5-" would not match a search for "-lh", so this find has to come from the header
  // check.
  const std::string lzh = test::BuildLzh({{.name = "A.TXT", .data = "a", .method = "-lz5-"}});
  std::string exe = "MZ" + Filler(30000) + lzh;
  MemorySource src(exe);
  EmbeddedArchive e = FindEmbeddedArchive(src);
  EXPECT_EQ(e.kind, kKindLzh);
  EXPECT_EQ(e.start, 30002);
  std::string bad = exe;
  // Two bytes of "MZ" and 30000 of filler put the header at 30002; its second byte is the
  // checksum. One flipped bit is enough to make the file plain.
  bad[30003] ^= 1;  // the checksum
  MemorySource badSrc(bad);
  EXPECT_EQ(FindEmbeddedArchive(badSrc).kind, kKindPlain);
}

// A level-2 header has no checksum byte; its CRC-16 proves it, also far past the classic window.
TEST(Detect, LevelTwoLzhByItsHeaderCrc) {
  const std::string lzh = test::BuildLzh(
      {{.data = "a", .level = 2, .extended = {"\x01" "A.TXT"}, .headerCrc = true}});
  // The mark text takes 15 bytes, and the filler makes up the rest so that the header starts
  // exactly at 31744.
  const std::string exe = "MZ..LHa's SFX.." + Filler(31744 - 15) + lzh + Filler(100);
  {
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, kKindLzh);
    EXPECT_EQ(e.start, 31744);
  }
  std::string bad = exe;
  // The fixed part of a level-2 header is 26 bytes. Byte 26 is the type of the first extended
  // header, here the one with the CRC, and its value starts at 27.
  bad[31744 + 27] ^= 1;  // the header CRC
  MemorySource badSrc(bad);
  EXPECT_EQ(FindEmbeddedArchive(badSrc).kind, kKindPlain);
  // Without a header CRC there is nothing to prove it with.
  const std::string bare = "MZ" + Filler(31744 - 2) +
                           test::BuildLzh({{.data = "a", .level = 2, .extended = {"\x01" "A.TXT"}}});
  MemorySource bareSrc(bare);
  EXPECT_EQ(FindEmbeddedArchive(bareSrc).kind, kKindPlain);
}

// A find of the classic searches that does not check out (a stray method text in the stub, an
// ARJ local header) is passed over for the next candidate.
TEST(Detect, FindsThatDoNotCheckOutFallThrough) {
  const std::string level0 = test::BuildLzh({{.name = "A.TXT", .data = std::string(300, 'a')}});
  std::string stray = test::BuildLzh({{.name = "JUNK", .data = "j", .method = "-lh5-"}});
  // Byte 1 of the header. The "-lh5-" text stays in place, so the search still stops here, but the
  // header no longer proves itself.
  stray[1] ^= 0x55;  // its checksum
  const std::string level2 = test::BuildLzh(
      {{.data = "a", .level = 2, .extended = {"\x01" "A.TXT"}, .headerCrc = true}});
  const std::string arj = test::BuildArj({{.name = "A.TXT", .data = "a"}});
  // Length of the ARJ main header: 2 id bytes and 2 size bytes, the header of that size, 4 bytes
  // of CRC-32 and a 2-byte zero that says no extended header follows. The casts keep a size byte
  // above 127 from turning negative. The sum holds only while the main header is built without
  // extended headers.
  const size_t mainHeader = 4 + (static_cast<uint8_t>(arj[2]) | static_cast<uint8_t>(arj[3]) << 8) + 4 + 2;
  const std::string arjLocal = arj.substr(mainHeader);
  // Puts bytes at an exact offset, padding head with filler up to it. The offset must not be less
  // than the length of head, since resize would then cut head off. Calls can be nested to place
  // several pieces, as in the cases below.
  auto at = [](std::string head, size_t offset, const std::string& bytes) {
    head.resize(offset, '\x90');
    return head + bytes;
  };
  struct Case {
    const char* what;
    std::string exe;
    int kind;
    int64_t start;
  } cases[] = {
      {"stray -lh5- in the window, archive further in it",
       at(at("MZ..SFX..", 1100, stray), 2000, level0) + Filler(2000), kKindLzh, 2000},
      {"stray -lh5- in the window, level-2 archive past it",
       at(at("MZ..SFX..", 1100, stray), 31744, level2) + Filler(100), kKindLzh, 31744},
      {"ARJ local header after the stub, main header further on",
       at(at("MZ..aRJsfX", 5000, arjLocal), 9000, arj) + Filler(100), kKindArj, 9000},
  };
  for (const Case& c : cases) {
    MemorySource src(c.exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, c.kind) << c.what;
    // The start matters as much as the kind: a search that kept the first find would give 1100 or
    // 5000 here.
    EXPECT_EQ(e.start, c.start) << c.what;
  }
}

TEST(Detect, ArjHeaderCountsFromTheThirdBlockAfterTheStub) {
  const std::string arj = test::BuildArj({{.name = "A.TXT", .data = "a"}});
  {
    // Stub text in the first block, archive in the block at 4096: found.
    std::string exe = "MZ" + Filler(100) + "aRJsfX" + Filler(5000 - 108) + arj + Filler(100);
    // "MZ", 100 filler bytes and the six of the mark make 108, so the second filler brings the
    // header to 5000.
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_TRUE(e.arjStubSeen);
    EXPECT_EQ(e.kind, kKindArj);
    EXPECT_EQ(e.start, 5000);
  }
  // The block search ignores a header inside the first 4096 bytes, or one without the stub's
  // mark, and any beyond its end; the main header is then found by its header CRC-32.
  for (const std::string& exe :
       {"MZ" + Filler(100) + "aRJsfX" + Filler(3000 - 108) + arj + Filler(3000),
        "MZ" + Filler(5000 - 2) + arj + Filler(100), "MZ" + Filler(200000 - 2) + arj}) {
    MemorySource src(exe);
    EmbeddedArchive e = FindEmbeddedArchive(src);
    EXPECT_EQ(e.kind, kKindArj);
    // The whole archive is looked up in the file, which gives 3000, 5000 and 200000 for the three
    // cases.
    EXPECT_EQ(static_cast<size_t>(e.start), exe.find(arj));
  }
  // A header id whose CRC-32 does not match is no archive.
  {
    std::string bad = arj;
    // This byte lies in the part that the CRC-32 covers, behind the id and the size. Both of those
    // stay correct, so only the CRC can turn the header down.
    bad[10] ^= 1;
    std::string exe = "MZ" + Filler(30000) + bad;
    MemorySource src(exe);
    EXPECT_EQ(FindEmbeddedArchive(src).kind, kKindPlain);
  }
}

}  // namespace
}  // namespace kx
