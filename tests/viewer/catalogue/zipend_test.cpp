// The shared ZIP end-record helpers.
#include <gtest/gtest.h>

#include "common/zipend.h"
#include "tests/support/archive_builder.h"

namespace kx {
namespace {

TEST(ZipEnd, LastSignatureInTheWindow) {
  const std::string zip = test::BuildZip({{.name = "A", .data = "a"}}, "a comment");
  auto at = FindLastZipEndSignature(zip);
  ASSERT_TRUE(at);
  // The record is 22 bytes without its comment and "a comment" adds 9, so the signature starts 31
  // bytes before the end.
  EXPECT_EQ(*at, zip.size() - 22 - 9);
  const ZipEndRecord r = ParseZipEndRecord(std::string_view(zip).substr(*at));
  EXPECT_EQ(r.entriesTotal, 1);
  EXPECT_EQ(r.commentLength, 9);
  // One central entry of 46 fixed bytes plus the one-byte name.
  EXPECT_EQ(r.centralSize, 47u);
  // A comment holding the signature itself: the later occurrence is the one found.
  const std::string tricky = test::BuildZip({{.name = "A", .data = "a"}}, "xxPK\x05\x06yy");
  EXPECT_EQ(*FindLastZipEndSignature(tricky), tricky.size() - 6);
  EXPECT_FALSE(FindLastZipEndSignature("PK\x05"));
  EXPECT_FALSE(FindLastZipEndSignature(""));
}

TEST(ZipEnd, RecordCutShortReadsZeros) {
  // The explicit length keeps the zero byte inside the literal. Byte 6 is the low half of the
  // central disk number; its absent high half counts as zero, giving 2.
  const ZipEndRecord r = ParseZipEndRecord(std::string("PK\x05\x06\x01\x00\x02", 7));
  EXPECT_EQ(r.diskNumber, 1);
  EXPECT_EQ(r.centralDisk, 2);
  EXPECT_EQ(r.centralOffset, 0u);
  EXPECT_EQ(r.commentLength, 0);
}

}  // namespace
}  // namespace kx
