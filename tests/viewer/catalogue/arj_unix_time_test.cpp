// ARJ archives made on Unix keep their time stamps as seconds since 1970: the listing must still
// show the file's own date and time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/support.h"
#include "viewer/catalogue/arj.h"

namespace kx {
namespace {

TEST(ArjReader, UnixArchiverTimeStampShownAsTheFilesDate) {
  test::TempDir dir;
  const std::string file = dir.path() + "/A.TXT";
  std::ofstream(file) << "hello\n";
  // 20 December 2026, 12:34:56 local time.
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 20;
  when.tm_hour = 12;
  when.tm_min = 34;
  when.tm_sec = 56;
  when.tm_isdst = -1;
  const std::string stamp = "touch -d @" + std::to_string(std::mktime(&when)) + " " + file;
  ASSERT_EQ(std::system(stamp.c_str()), 0);
  const std::string pack = "cd " + dir.path() + " && arj a -y T.ARJ A.TXT > /dev/null 2>&1";
  ASSERT_EQ(std::system(pack.c_str()), 0);

  std::ifstream in(dir.path() + "/T.ARJ", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string archive = bytes.str();  // the source keeps a view of it
  MemorySource src(archive);
  WalkState walk;
  walk.fileLength = src.Length();
  ASSERT_TRUE(kArjReader.setUp(src, walk));
  CatalogueRecord rec;
  ASSERT_EQ(kArjReader.step(src, walk, rec), RecordOutcome::kRecord);
  EXPECT_EQ(rec.name, "A.TXT");
  EXPECT_EQ(rec.dosDate, ((2026 - 1980) << 9) | (12 << 5) | 20);
  EXPECT_EQ(rec.dosTime, (12 << 11) | (34 << 5) | (56 / 2));
}

}  // namespace
}  // namespace kx
