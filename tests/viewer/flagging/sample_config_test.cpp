// The sample configuration files: each is read as 22 lines, and two nodes never share a work
// directory (with the flag archive's list file) or a flag archive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/viewer/request/session_fixture.h"
#include "viewer/config.h"
#include "viewer/host.h"

namespace kx {
namespace {

TEST(SampleConfigurations, NodesNeverShareTheFlagArchive) {
  for (const char* name : {"DOOR.CNF", "VIEWER.CNF", "LOCAL.CNF"}) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/demo/config/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(SplitLines(text, 100).size(), 22u) << name;
    Config cfg = ParseConfiguration(text);
    EXPECT_NE(cfg.workDirectory.find("@NODE@"), std::string::npos) << name;
    EXPECT_NE(cfg.flagArchivePath.find("@NODE@"), std::string::npos) << name;
    testing::FlagSession one, two;
    one.s.caller.nodeText = "1";
    two.s.caller.nodeText = "2";
    EXPECT_NE(ExpandNodeMacro(one.s, cfg.workDirectory), ExpandNodeMacro(two.s, cfg.workDirectory));
    EXPECT_NE(ExpandNodeMacro(one.s, cfg.flagArchivePath),
              ExpandNodeMacro(two.s, cfg.flagArchivePath));
  }
}

}  // namespace
}  // namespace kx
