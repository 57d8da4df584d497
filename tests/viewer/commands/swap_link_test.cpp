// A link planted under the swap file's name is never followed: the file it points to stays as it
// was, and the route reports the error instead of running the tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/support.h"
#include "viewer/commands/tools.h"

namespace kx {
namespace {

TEST(SwapRoute, LinkUnderTheSwapFileNameIsNotFollowed) {
  test::SessionFixture f;
  Session& s = f.NewSession();
  std::filesystem::create_directories(f.Path("WORK"));
  test::WriteFile(f.Path("VICTIM.DAT"), "keep me");
  std::filesystem::create_symlink(f.Path("VICTIM.DAT"), f.Path("WORK/KXSWP12.$$$"));
  s.cfg.workDirectory = "C:\\WORK\\";
  s.caller.nodeNumber = 12;
  s.cfg.swapMode = 2;
  s.req.readNeedsSwap = true;
  ChildRequest req;
  req.argv = {"true"};
  EXPECT_TRUE(RunTool(s, req));
  EXPECT_TRUE(f.sp.runner->requests.empty());
  EXPECT_NE(f.sent().find("attempting to swap for shell"), std::string::npos);
  EXPECT_EQ(test::ReadFile(f.Path("VICTIM.DAT")), "keep me");
}

}  // namespace
}  // namespace kx
