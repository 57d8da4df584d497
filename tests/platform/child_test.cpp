// Child programs: the argument vector reaches the child unchanged, quiet and the file size limit
// hold, a child has no terminal and none of our descriptors, its exit or the caller's line wakes
// the wait, and a child that is no longer wanted or runs too long leaves no process behind.
#include "platform/child.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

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

// The text of /proc/<pid>/stat; empty when the process is gone. Any process on the machine may
// exit between readdir and the read, and the read of a vanished one fails.
std::string ProcessStat(const char* pid) {
  int fd = open((std::string("/proc/") + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t got = read(fd, buf, sizeof buf);
  close(fd);
  return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
}

// Processes (not zombies) whose process group is `group`.
int LiveProcessesInGroup(pid_t group) {
  int count = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string text = ProcessStat(e->d_name);
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') ++count;
  }
  closedir(d);
  return count;
}

// The child wrote its process number to pid.txt; nothing of its group may be left running.
void ExpectGroupGone(const TempDir& t) {
  pid_t pid = std::atoi(t.Read("pid.txt").c_str());
  ASSERT_GT(pid, 1);
  for (int i = 0; i < 50 && LiveProcessesInGroup(pid) > 0; ++i) usleep(20000);
  EXPECT_EQ(LiveProcessesInGroup(pid), 0);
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
  ExpectGroupGone(t);
}

// Runs `body` in a forked process that leads a session whose controlling terminal is a new pty,
// as a door started from a terminal would be; returns its exit status.
int InSessionWithTerminal(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(90);
    int slave = open(ptsname(master), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) _exit(91);
    int tty = open("/dev/tty", O_RDWR);
    if (tty < 0) _exit(92);
    close(tty);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ChildRunnerTest, ChildHasNoTerminalAndOnlyTheStandardDescriptors) {
  TempDir t;
  // A descriptor of ours without close-on-exec, as a caller's socket would be.
  int inherited = open("/dev/null", O_RDONLY);
  ASSERT_GT(inherited, 2);
  int status = InSessionWithTerminal([&] {
    SystemChildRunner runner;
    ChildRequest r;
    r.cwd = t.path;
    r.argv = {"/bin/sh", "-c",
              "if true </dev/tty 2>/dev/null; then echo tty; else echo none; fi > tty.txt; "
              "for fd in 0 1 2 " + std::to_string(inherited) + "; do "
              "if [ -e /proc/$$/fd/$fd ]; then echo $fd; fi; done > fds.txt; "
              "echo $$ > pid.txt; cat /proc/$$/stat > stat.txt"};
    return runner.Run(r, {}).exitCode;
  });
  close(inherited);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.Read("tty.txt"), "none\n");
  EXPECT_EQ(t.Read("fds.txt"), "0\n1\n2\n");
  std::string stat = t.Read("stat.txt");
  ASSERT_NE(stat.rfind(')'), std::string::npos);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  char state = 0;
  long ppid = 0, group = 0, session = 0, terminal = -1;
  fields >> state >> ppid >> group >> session >> terminal;
  EXPECT_EQ(session, std::atol(t.Read("pid.txt").c_str()));  // it leads a session of its own
  EXPECT_EQ(terminal, 0);
}

TEST(ChildRunnerTest, EncryptedZipMemberDoesNotWaitForAPassword) {
  TempDir t;
  ASSERT_EQ(std::system(("cd '" + t.path + "' && echo secret text > SECRET.TXT && "
                         "zip -q -P pass LOCKED.ZIP SECRET.TXT && rm SECRET.TXT").c_str()), 0);
  int status = InSessionWithTerminal([&] {
    SystemChildRunner runner;
    ChildRequest r;
    r.cwd = t.path;
    r.quiet = true;
    r.timeLimitSeconds = 60;  // a child asking the terminal would be ended here, and fail below
    r.argv = {"unzip", "-o", "LOCKED.ZIP", "SECRET.TXT"};
    ChildResult res = runner.Run(r, {});
    return res.timedOut ? 3 : res.exitCode == 0 ? 4 : 0;
  });
  EXPECT_EQ(status, 0);
  struct stat st;
  EXPECT_FALSE(stat((t.path + "/SECRET.TXT").c_str(), &st) == 0 && st.st_size > 0);  // nothing extracted
}

TEST(ChildRunnerTest, ChildPastItsTimeLimitIsEndedWithItsGroup) {
  TempDir t;
  SystemChildRunner runner;
  ChildRequest r;
  r.cwd = t.path;
  r.quiet = true;
  r.timeLimitSeconds = 1;
  r.argv = {"/bin/sh", "-c", "echo $$ > pid.txt; sleep 60 & sleep 60; wait"};
  ChildResult res = runner.Run(r, [] { return true; });
  ASSERT_TRUE(res.started);
  EXPECT_TRUE(res.timedOut);
  EXPECT_EQ(res.exitCode, -1);
  ExpectGroupGone(t);

  r.interactive = true;  // the sysop's own programs run as long as they like
  r.argv = {"/bin/sh", "-c", "sleep 1.5"};
  res = runner.Run(r, {});
  EXPECT_FALSE(res.timedOut);
  EXPECT_EQ(res.exitCode, 0);
}

// With the periodic check an hour away, only the child's exit and the line can end the wait.
TEST(ChildRunnerTest, ExitAndLineWakeTheWait) {
  TempDir t;
  SystemChildRunner runner;
  runner.checkEvery = std::chrono::hours(1);
  int line[2];
  ASSERT_EQ(pipe2(line, O_CLOEXEC | O_NONBLOCK), 0);
  runner.lineFd = [&] { return line[0]; };
  int asked = 0;
  bool hungUp = false;
  auto stillWanted = [&] {  // takes in what the line has, as the carrier check does
    ++asked;
    char buf[64];
    ssize_t n;
    while ((n = read(line[0], buf, sizeof buf)) > 0) {
    }
    if (n == 0) hungUp = true;
    return !hungUp;
  };
  ChildRequest r;
  r.cwd = t.path;
  r.timeLimitSeconds = 30;

  r.argv = {"/bin/sh", "-c", "sleep 0.3; exit 3"};
  ChildResult res = runner.Run(r, stillWanted);
  EXPECT_FALSE(res.timedOut);
  EXPECT_EQ(res.exitCode, 3);
  EXPECT_EQ(asked, 0);

  ASSERT_EQ(write(line[1], "typed", 5), 5);  // a key while the child runs: looked at, it goes on
  res = runner.Run(r, stillWanted);
  EXPECT_FALSE(res.timedOut);
  EXPECT_EQ(res.exitCode, 3);
  EXPECT_EQ(asked, 1);

  r.argv = {"/bin/sh", "-c", "echo $$ > pid.tmp; mv pid.tmp pid.txt; exec sleep 60"};
  std::thread caller([&] {  // hangs up once the child is under way
    struct stat st;
    while (stat((t.path + "/pid.txt").c_str(), &st) != 0) usleep(5000);
    close(line[1]);
  });
  res = runner.Run(r, stillWanted);
  caller.join();
  close(line[0]);
  EXPECT_FALSE(res.timedOut);
  EXPECT_EQ(res.exitCode, -1);
  EXPECT_TRUE(hungUp);
  ExpectGroupGone(t);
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
