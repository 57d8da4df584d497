// Child programs: fork and exec from an argument vector, never through a shell.
#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace kx {

namespace {

constexpr int kTickMs = 55;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void StartChild(const ChildRequest& request, char* const* argv, int reportFd, bool ownGroup) {
  if (ownGroup) setpgid(0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Dispositions we ignore (SIGPIPE, SIGXFSZ, ...) would otherwise pass to the child over exec.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  if (!request.interactive) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull < 0 || dup2(devnull, 0) < 0) err = errno;
    if (devnull > 2) close(devnull);
  }
  if (!err && request.quiet) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull < 0 || dup2(devnull, 1) < 0 || dup2(devnull, 2) < 0) err = errno;
    if (devnull > 2) close(devnull);
  }
  if (!err && request.fileSizeLimit > 0) {
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(request.fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) err = errno;
  }
  if (!err && !request.cwd.empty() && chdir(request.cwd.c_str()) != 0) err = errno;
  if (!err) {
    if (std::strchr(argv[0], '/')) execv(argv[0], argv);
    else execvp(argv[0], argv);
    err = errno;
  }
  ssize_t ignored = write(reportFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

void EndGroup(pid_t pid, bool ownGroup) {
  if (ownGroup) kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  // A short grace period, then the whole group goes for good. The leader is reaped only after
  // that, so its number cannot name another group meanwhile.
  for (int i = 0; i < 20; ++i) {
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    poll(nullptr, 0, 50);
  }
  if (ownGroup) kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildResult SystemChildRunner::Run(const ChildRequest& request, const std::function<bool()>& stillWanted) {
  if (beforeRun) beforeRun();
  ChildResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.errorNumber = ENOENT;
    return result;
  }
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.errorNumber = errno;
    return result;
  }
  // An interactive child (the sysop's shell) takes over the terminal as the foreground group.
  int tty = -1;
  if (request.interactive && isatty(0) && tcgetpgrp(0) == getpgrp()) tty = 0;
  // Its own process group, so that it can be ended as a whole; an interactive child that cannot
  // be given the terminal stays in ours (a background group would be stopped at its first read).
  bool ownGroup = !request.interactive || tty >= 0;

  pid_t pid = fork();
  if (pid < 0) {
    result.errorNumber = errno;
    close(report[0]);
    close(report[1]);
    return result;
  }
  if (pid == 0) {
    close(report[0]);
    StartChild(request, argv.data(), report[1], ownGroup);
  }
  close(report[1]);
  if (ownGroup) setpgid(pid, pid);  // also here, so the group exists whichever runs first
  if (tty >= 0) {
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(tty, pid);
  }
  int err = 0;
  ssize_t got;
  while ((got = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(report[0]);

  int status = 0;
  bool ended = false, lostTrack = false;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      lostTrack = true;
      break;
    }
    if (stillWanted && !stillWanted()) {
      EndGroup(pid, ownGroup);
      ended = true;
      break;
    }
    poll(nullptr, 0, kTickMs);
  }
  if (tty >= 0) {
    tcsetpgrp(tty, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  if (got == static_cast<ssize_t>(sizeof err) && err != 0) {
    result.errorNumber = err;
    return result;
  }
  result.started = true;
  if (ended || lostTrack) {
    result.exitCode = -1;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

std::string FindProgram(const std::string& directory, const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  if (!directory.empty()) {
    std::string dir = directory;
    if (dir.back() != '/') dir += '/';
    if (IsExecutableFile(dir + name)) return dir + name;
    // The tool may be stored in another case than the name the program uses.
    std::vector<std::string> matches;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry.size() == name.size() &&
            std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          matches.push_back(entry);
        }
      }
      closedir(d);
    }
    std::sort(matches.begin(), matches.end());
    for (const std::string& m : matches) {
      if (IsExecutableFile(dir + m)) return dir + m;
    }
    return {};
  }
  const char* path = std::getenv("PATH");
  std::string p = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    if (colon == std::string::npos) colon = p.size();
    std::string dir = p.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = colon + 1;
  }
  return {};
}

}  // namespace kx
