// Child programs: started from an argument vector (vfork and exec), never through a shell.
#include "platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

namespace kx {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// In the child after vfork, on our memory until exec: system calls only, nothing allocated,
// and no return. A failure is left in `failure` (the parent reads it once the child has gone on
// to exec or has ended).
[[noreturn]] void StartChild(const ChildRequest& request, char* const* argv, volatile int* failure, bool ownGroup,
                             int tty) {
  // A session of its own: no controlling terminal (an open of /dev/tty fails), and a process
  // group that can be ended as a whole. An interactive child keeps our session, and takes the
  // terminal before it execs (allowed from a background group while SIGTTOU is blocked).
  if (!request.interactive) setsid();
  else if (ownGroup) setpgid(0, 0);
  if (tty >= 0) tcsetpgrp(tty, getpid());
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Dispositions we ignore (SIGPIPE, SIGXFSZ, ...) would otherwise pass to the child over exec,
  // and none of our handlers may run here, on our memory, once the mask below lets signals in.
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
  if (!err && request.stdinFd >= 0 && dup2(request.stdinFd, 0) < 0) err = errno;
  if (!err && (request.quiet || request.stdoutFd >= 0)) {
    int devnull = open("/dev/null", O_WRONLY);
    int out = request.stdoutFd >= 0 ? request.stdoutFd : devnull;
    if (devnull < 0 || dup2(out, 1) < 0 || dup2(devnull, 2) < 0) err = errno;
    if (devnull > 2) close(devnull);
  }
  // Nothing but 0-2 passes over exec: not the caller's socket, not a file of ours.
  if (!err && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long last = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (last > 0 && last < 65536 ? last : 65536); ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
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
  *failure = err;
  _exit(127);
}

// vfork, not fork: no copy of our page tables, and no copy-on-write faults in the door after
// it, for a child that only sets itself up and execs; we wait meanwhile. Every signal stays
// blocked until the child has put its dispositions back to the defaults. In a frame of its own,
// so that nothing of the caller's lives across the vfork. The child's pid, or -errno.
[[gnu::noinline]] pid_t Spawn(const ChildRequest& request, char* const* argv, volatile int* failure, bool ownGroup,
                              int tty) {
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  pid_t pid = vfork();
  if (pid == 0) StartChild(request, argv, failure, ownGroup, tty);
  if (pid < 0) pid = -errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

// Waits up to `ms` for the child to end: on its pidfd when there is one, else in short steps.
void AwaitExit(pid_t pid, int pidFd, int ms) {
  if (pidFd >= 0) {
    struct pollfd p {pidFd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    return;
  }
  for (int waited = 0; waited < ms; waited += 50) {
    siginfo_t info {};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return;
    poll(nullptr, 0, 50);
  }
}

void EndGroup(pid_t pid, int pidFd, bool ownGroup) {
  if (ownGroup) kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  // A short grace period, then the whole group goes for good. The leader is reaped only after
  // that, so its number cannot name another group meanwhile.
  AwaitExit(pid, pidFd, 1000);
  if (ownGroup) kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

using Moment = std::chrono::steady_clock::time_point;

int MillisecondsUntil(Moment when, Moment now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
  return ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 1000000));
}

}  // namespace

ChildResult SystemChildRunner::Run(const ChildRequest& request, const std::function<bool()>& stillWanted) {
  if (beforeWait) beforeWait();
  ChildResult result;
  if (request.argv.empty() || request.argv[0].empty()) {
    result.errorNumber = ENOENT;
    return result;
  }
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // An interactive child (the sysop's shell) takes over the terminal as the foreground group.
  const int tty = request.interactive && isatty(0) && tcgetpgrp(0) == getpgrp() ? 0 : -1;
  // Its own process group, so that it can be ended as a whole; an interactive child that cannot
  // be given the terminal stays in ours (a background group would be stopped at its first read).
  // A non-interactive child makes its own session (and group) before it execs.
  const bool ownGroup = !request.interactive || tty >= 0;

  volatile int failure = 0;
  pid_t pid = Spawn(request, argv.data(), &failure, ownGroup, tty);
  if (pid < 0) {
    result.errorNumber = -pid;
    return result;
  }
  // Taking the terminal back at the end is done from a background group.
  if (tty >= 0) signal(SIGTTOU, SIG_IGN);
  const int err = failure;

  // The wait wakes when the child ends (its pidfd becomes readable) or the caller's line has
  // something (a hang-up shows there), and otherwise once a tick for the carrier and time checks.
  int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const Moment started = std::chrono::steady_clock::now();
  const bool bounded = !request.interactive && request.timeLimitSeconds > 0;
  const Moment deadline = started + std::chrono::seconds(bounded ? request.timeLimitSeconds : 0);
  Moment nextCheck = started + checkEvery;
  bool lineMuted = false;  // the line stays readable after a look: leave it until the next check
  int status = 0;
  bool ended = false, lostTrack = false;
  for (;;) {
    if (beforeWait) beforeWait();
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      lostTrack = true;
      break;
    }
    Moment now = std::chrono::steady_clock::now();
    if (bounded && now >= deadline) {
      EndGroup(pid, pidFd, ownGroup);
      ended = result.timedOut = true;
      break;
    }
    int line = -1;  // the line woke the wait
    if (now >= nextCheck) {
      lineMuted = false;
      nextCheck = now + checkEvery;
    } else {
      struct pollfd fds[3];
      nfds_t count = 0;
      if (pidFd >= 0) fds[count++] = {pidFd, POLLIN, 0};
      int watched = lineFd && !lineMuted ? lineFd() : -1;
      if (watched >= 0) fds[count++] = {watched, POLLIN, 0};
      if (request.wakeFd >= 0) fds[count++] = {request.wakeFd, POLLIN, 0};
      Moment wake = bounded ? std::min(nextCheck, deadline) : nextCheck;
      const nfds_t firstWatched = pidFd >= 0 ? 1 : 0;
      bool woken = false;
      if (poll(count ? fds : nullptr, count, MillisecondsUntil(wake, now)) > 0) {
        for (nfds_t i = firstWatched; i < count; ++i) woken = woken || fds[i].revents != 0;
      }
      if (!woken) continue;  // the child ended, or it is time for a check: the top of the loop sees it
      if (watched >= 0 && fds[firstWatched].revents != 0) line = watched;
    }
    if (stillWanted && !stillWanted()) {
      EndGroup(pid, pidFd, ownGroup);
      ended = true;
      break;
    }
    if (line >= 0) {
      // What is still readable after the look (a full buffer, input nobody reads) would wake
      // every round: leave the line until the next check.
      struct pollfd again {line, POLLIN, 0};
      lineMuted = poll(&again, 1, 0) > 0;
    }
  }
  if (pidFd >= 0) close(pidFd);
  if (tty >= 0) {
    tcsetpgrp(tty, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  if (err != 0) {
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
