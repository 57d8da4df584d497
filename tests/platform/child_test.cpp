// Child programs: the argument vector reaches the child unchanged, quiet and the file size limit
// hold, and a child that is no longer wanted leaves no process behind.
#include "platform/child.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kx {
namespace {

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kxchildXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string Read(const std::string& name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

// Processes (not zombies) whose process group is `group`.
int LiveProcessesInGroup(pid_t group) {
  int count = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') ++count;
  }
  closedir(d);
  return count;
}

TEST(ChildRunnerTest, PassesArgumentsLiterally) {
  TempDir t;
  SystemChildRunner runner;
  ChildRequest r;
  const std::string odd = "A;B $(X) [A] *.* `id` \"q\" 'x' \\";
  r.argv = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > args.txt", "sh", odd, "two words", "", "-x"};
  r.cwd = t.path;
  ChildResult res = runner.Run(r, [] { return true; });
  ASSERT_TRUE(res.started) << res.errorNumber;
  EXPECT_EQ(res.exitCode, 0);
  EXPECT_EQ(t.Read("args.txt"), odd + "\ntwo words\n\n-x\n");

  r.argv = {"touch", odd};  // found on PATH, the name becomes one file
  res = runner.Run(r, {});
  ASSERT_TRUE(res.started);
  struct stat st;
  EXPECT_EQ(stat((t.path + "/" + odd).c_str(), &st), 0);
}

TEST(ChildRunnerTest, QuietInputAndExitCode) {
  TempDir t;
  SystemChildRunner runner;
  ChildRequest r;
  r.cwd = t.path;
  r.quiet = true;
  r.argv = {"/bin/sh", "-c",
            "readlink /proc/$$/fd/0 | cat > in.txt; readlink /proc/$$/fd/1 | cat > out.txt; "
            "readlink /proc/$$/fd/2 | cat > err.txt; cat > typed.txt; exit 7"};
  ChildResult res = runner.Run(r, [] { return true; });
  ASSERT_TRUE(res.started);
  EXPECT_EQ(res.exitCode, 7);
  EXPECT_EQ(t.Read("in.txt"), "/dev/null\n");  // never our caller's input
  EXPECT_EQ(t.Read("out.txt"), "/dev/null\n");
  EXPECT_EQ(t.Read("err.txt"), "/dev/null\n");
  EXPECT_EQ(t.Read("typed.txt"), "");

  r.quiet = false;
  res = runner.Run(r, {});
  EXPECT_EQ(t.Read("in.txt"), "/dev/null\n");
  EXPECT_NE(t.Read("out.txt"), "/dev/null\n");
}

TEST(ChildRunnerTest, FileSizeLimitHolds) {
  TempDir t;
  SystemChildRunner runner;
  ChildRequest r;
  r.cwd = t.path;
  r.quiet = true;
  r.fileSizeLimit = 4096;
  r.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero > big.bin"};
  ChildResult res = runner.Run(r, {});
  ASSERT_TRUE(res.started);
  EXPECT_NE(res.exitCode, 0);
  struct stat st;
  ASSERT_EQ(stat((t.path + "/big.bin").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 4096);
}

TEST(ChildRunnerTest, EndsTheWholeGroupWhenNoLongerWanted) {
  TempDir t;
  SystemChildRunner runner;
  ChildRequest r;
  r.cwd = t.path;
  r.quiet = true;
  r.argv = {"/bin/sh", "-c", "echo $$ > pid.txt; sleep 60 & sleep 60; wait"};
  int asked = 0;
  auto start = std::chrono::steady_clock::now();
  ChildResult res = runner.Run(r, [&] { return ++asked < 10; });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(res.started);
  EXPECT_EQ(asked, 10);
  EXPECT_LT(seconds, 30.0);
  pid_t pid = std::atoi(t.Read("pid.txt").c_str());
  ASSERT_GT(pid, 1);
  for (int i = 0; i < 50 && LiveProcessesInGroup(pid) > 0; ++i) usleep(20000);
  EXPECT_EQ(LiveProcessesInGroup(pid), 0);
}

TEST(ChildRunnerTest, ReportsAProgramThatCannotRun) {
  SystemChildRunner runner;
  ChildRequest r;
  r.argv = {"/nonexistent/unzip"};
  ChildResult res = runner.Run(r, {});
  EXPECT_FALSE(res.started);
  EXPECT_EQ(res.errorNumber, ENOENT);
  r.argv = {"/bin/true"};
  r.cwd = "/nonexistent/dir";
  res = runner.Run(r, {});
  EXPECT_FALSE(res.started);
  EXPECT_EQ(res.errorNumber, ENOENT);
  r.argv = {};
  EXPECT_FALSE(runner.Run(r, {}).started);
}

TEST(FindProgramTest, LooksInTheDirectoryThenOnPath) {
  TempDir t;
  std::ofstream(t.path + "/UNZIP") << "#!/bin/sh\n";
  chmod((t.path + "/UNZIP").c_str(), 0755);
  std::ofstream(t.path + "/plain") << "not a program";
  EXPECT_EQ(FindProgram(t.path, "UNZIP"), t.path + "/UNZIP");
  EXPECT_EQ(FindProgram(t.path + "/", "unzip"), t.path + "/UNZIP");  // stored in another case
  EXPECT_EQ(FindProgram(t.path, "plain"), "");                       // not executable
  EXPECT_EQ(FindProgram(t.path, "sh"), "");                          // only the directory given
  EXPECT_NE(FindProgram("", "sh"), "");
  EXPECT_EQ(FindProgram("", "no-such-program-here"), "");
}

}  // namespace
}  // namespace kx
