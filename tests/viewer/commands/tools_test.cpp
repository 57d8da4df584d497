// The archiver runner: argument vectors from the templates, names that a tool cannot take
// literally, the presence check and the swap route.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/support.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/commands/tools.h"

namespace kx {
namespace {

using test::SessionFixture;

TEST(ToolNaming, WhatEachDefaultToolCanNameLiterally) {
  SessionFixture f;
  Session& s = f.NewSession();
  struct Case {
    int kind;
    const char* name;
    bool nameable;
  };
  const Case cases[] = {
      {kKindZip, "[A].TXT", true},   {kKindZip, "A*B.TXT", true},  {kKindZip, "-X.TXT", false},
      {kKindZip, "@LIST.TXT", true}, {kKindLzh, "[A].TXT", true},  {kKindLzh, "@LIST.TXT", true},
      {kKindLzh, "-X.TXT", true},    {kKindArj, "A?.TXT", true},   {kKindPak, "A*.TXT", false},
      {kKindPak, "[A].TXT", true},   {kKindArc, "A?.TXT", false},  {kKindArc, "A;B.TXT", true},
      {kKindZip, "A/B.TXT", false},  {kKindZip, "A\tB.TXT", false}, {kKindZip, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolCanName(s, ToolUse::kExtract, c.kind, c.name), c.nameable)
        << c.kind << " " << c.name;
  }
  // A sysop's arj template: arj takes [ ] * ? as patterns and "!name" as a list file.
  s.plat.settings.tools.commands["extract_arj"] = "arj e -y {archive} {work} {member}";
  EXPECT_FALSE(ToolCanName(s, ToolUse::kExtract, kKindArj, "[A].TXT"));
  EXPECT_FALSE(ToolCanName(s, ToolUse::kExtract, kKindArj, "!LIST.TXT"));
  EXPECT_TRUE(ToolCanName(s, ToolUse::kExtract, kKindArj, "A;B.TXT"));
  // 7zz without -spd matches wildcards.
  s.plat.settings.tools.commands["extract_lzh"] = "7zz e -y -o{work} {archive} {member}";
  EXPECT_FALSE(ToolCanName(s, ToolUse::kExtract, kKindLzh, "A*.TXT"));
  EXPECT_FALSE(ToolCanName(s, ToolUse::kExtract, kKindLzh, "@LIST.TXT"));
}

TEST(ToolCommand, ArgumentVectorFromTheTemplate) {
  SessionFixture f;
  Session& s = f.NewSession();
  std::filesystem::create_directories(f.Path("WORK"));
  s.cfg.workDirectory = "C:\\WORK\\";
  ToolArgs args;
  args.archive = "C:\\TEST.ZIP";
  args.member = "[A] B.TXT";
  args.work = s.cfg.workDirectory;
  ChildRequest r;
  ASSERT_TRUE(BuildToolCommand(s, ToolUse::kExtract, kKindZip, args, r));
  std::vector<std::string> want = {"unzip", "-o", "-qq", "-j", f.Path("TEST.ZIP"),
                                   "\\[A\\] B.TXT", "-d", f.Path("WORK") + "/"};
  EXPECT_EQ(r.argv, want);
  EXPECT_EQ(r.cwd, f.Path("WORK") + "/");
  EXPECT_TRUE(r.quiet);

  // With the archiver directory set, the program is looked for there.
  std::filesystem::create_directories(f.Path("TOOLS"));
  s.cfg.archiverDirectory = "C:\\TOOLS\\";
  ASSERT_TRUE(BuildToolCommand(s, ToolUse::kExtract, kKindArc, args, r));
  EXPECT_EQ(r.argv[0], f.Path("TOOLS") + "/arc");
  EXPECT_EQ(r.argv.back(), "[A] B.TXT");

  // An empty work directory is the current directory, for the tool's arguments and its own.
  s.cfg.archiverDirectory.clear();
  args.work.clear();
  ASSERT_TRUE(BuildToolCommand(s, ToolUse::kExtract, kKindZip, args, r));
  EXPECT_EQ(r.argv.back(), f.Path("NODE") + "/");  // the session's current directory
  EXPECT_EQ(r.cwd, f.Path("NODE") + "/");
}

TEST(ToolPresence, MissingProgramIsReportedWithItsPath) {
  SessionFixture f;
  Session& s = f.NewSession();
  EXPECT_TRUE(CheckToolPresent(s, "unzip"));  // no archiver directory: nothing checked
  EXPECT_TRUE(f.sent().empty());
  std::filesystem::create_directories(f.Path("TOOLS"));
  test::WriteFile(f.Path("TOOLS/unzip"), "");
  s.cfg.archiverDirectory = "C:\\TOOLS\\";
  EXPECT_TRUE(CheckToolPresent(s, "unzip"));
  EXPECT_FALSE(CheckToolPresent(s, "7zz"));
  EXPECT_NE(f.sent().find("Unable to locate C:\\TOOLS\\7zz. Check configuration."),
            std::string::npos);
}

TEST(ToolMemory, SwapAllowanceDecides) {
  SessionFixture f;
  Session& s = f.NewSession();
  s.plat.settings.memoryFree = 120000;
  s.cfg.swapMode = 0;
  EXPECT_EQ(CheckToolMemory(s, 115000), MemoryFit::kFits);
  EXPECT_EQ(CheckToolMemory(s, 155000), MemoryFit::kTooLittle);
  s.cfg.swapMode = 1;
  EXPECT_EQ(CheckToolMemory(s, 155000), MemoryFit::kNeedsSwap);
  EXPECT_EQ(CheckToolMemory(s, 250000), MemoryFit::kTooLittle);
  s.plat.settings.memoryFree = 9999;
  EXPECT_TRUE(f.Catch([&] { CheckToolMemory(s, 1); }));
}

TEST(SwapRoute, SwapFileMadeAndRemovedOrItsErrorShown) {
  SessionFixture f;
  Session& s = f.NewSession();
  std::filesystem::create_directories(f.Path("WORK"));
  s.cfg.workDirectory = "C:\\WORK\\";
  s.caller.nodeNumber = 12;
  s.cfg.swapMode = 2;
  s.req.readNeedsSwap = true;
  EXPECT_EQ(SwapFileName(s), "C:\\WORK\\KXSWP12.$$$");
  bool seen = false;
  f.sp.runner->action = [&](const ChildRequest&) {
    seen = std::filesystem::exists(f.Path("WORK/KXSWP12.$$$"));
    ChildResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  };
  ChildRequest req;
  req.argv = {"true"};
  EXPECT_FALSE(RunTool(s, req));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(std::filesystem::exists(f.Path("WORK/KXSWP12.$$$")));

  // A work directory that is not there: the swap file cannot be made, the tool does not run.
  s.cfg.workDirectory = "C:\\GONE\\";
  f.sp.runner->requests.clear();
  EXPECT_TRUE(RunTool(s, req));
  EXPECT_TRUE(s.req.toolNotStarted);
  EXPECT_TRUE(f.sp.runner->requests.empty());
  EXPECT_NE(f.sent().find("Error: 2 attempting to swap for shell"), std::string::npos);

  // The plain route makes no swap file.
  s.req.readNeedsSwap = false;
  EXPECT_FALSE(RunTool(s, req));
  EXPECT_EQ(f.sp.runner->requests.size(), 1u);
}

// The runner is told to end the child once the caller has hung up or the caller's time is used
// up; a time-out then ends the session.
class AskingRunner : public ChildRunner {
 public:
  std::function<void()> duringRun;
  std::vector<bool> answers;
  ChildResult Run(const ChildRequest&, const std::function<bool()>& stillWanted) override {
    answers.push_back(stillWanted());
    if (duringRun) duringRun();
    answers.push_back(stillWanted());
    ChildResult r;
    r.started = true;
    return r;
  }
};

TEST(ToolRun, ChildIsEndedWhenTheCallerGoesOrTimeRunsOut) {
  SessionFixture f;
  Session& s = f.NewSession();
  auto owned = std::make_unique<AskingRunner>();
  AskingRunner* runner = owned.get();
  f.sp.platform.runner = std::move(owned);
  ChildRequest req;
  req.argv = {"true"};

  runner->duringRun = [&] { f.line().carrierLost = true; };
  EXPECT_FALSE(RunTool(s, req));
  EXPECT_EQ(runner->answers, (std::vector<bool>{true, false}));

  f.line().carrierLost = false;
  runner->answers.clear();
  runner->duringRun = [&] { f.clock().AdvanceTicks(182L * 60 * 61); };
  EXPECT_TRUE(f.Catch([&] { RunTool(s, req); }));
  EXPECT_EQ(runner->answers, (std::vector<bool>{true, false}));
  EXPECT_TRUE(s.flag.flagArchiveLeftOff);
}

}  // namespace
}  // namespace kx
