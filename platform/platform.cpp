// The real platform of a running program.
#include "platform/platform.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <signal.h>
#include <syslog.h>
#include <sys/sendfile.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstddef>
#include <cstdio>

#include "platform/terminal_screen.h"

extern char** environ;

namespace kx {

namespace {

// The one piece of state a signal handler may touch.
volatile sig_atomic_t hangUpSignal = 0;

void OnHangUp(int) { hangUpSignal = 1; }

}  // namespace

bool HangUpSignalled() { return hangUpSignal != 0; }

int PollUnlessHungUp(struct pollfd* fds, unsigned long count, int timeoutMs) {
  // The signals are held while the flag is looked at, and let in only by ppoll itself.
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  int r = -1;
  int err = EINTR;
  if (!HangUpSignalled()) {
    struct timespec wait {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    r = ppoll(fds, static_cast<nfds_t>(count), timeoutMs < 0 ? nullptr : &wait, &before);
    err = errno;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return r;
}

namespace {

// Room that a pseudo-terminal makes by moving what was written on to its reader's side wakes no
// writer (Linux wakes one only when the reader has nearly emptied its side), and what the reader
// of a TCP connection acknowledges wakes none until a third of the buffer is free. So a write
// waiting on a terminal or a TCP connection looks again every second: what the caller took
// meanwhile is seen within that second instead of when the stall limit has run out, and the
// limit counts from there.
constexpr long kLookAgainMs = 1000;

// How many bytes the reader of a TCP connection has acknowledged, -1 for any other descriptor.
int64_t BytesAcknowledged(int fd) {
  struct tcp_info info {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(struct tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return -1;
  return static_cast<int64_t>(info.tcpi_bytes_acked);
}

// The waits of one write and its stall clock: the caller has taken something when a write takes
// bytes, except on a TCP connection, where that proves nothing (the kernel may find room in its
// buffer while the caller takes nothing) and only bytes the caller's side acknowledges count.
class WriteWait {
 public:
  WriteWait(int fd, bool socket) : fd_(fd), socket_(socket) {}

  // After a write that took bytes.
  void Wrote() {
    if (acknowledged_ < 0 || Acknowledged()) lastTaken_ = MonotonicMilliseconds();
  }

  // After a write that took nothing: waits until the reader takes more (kAll: write again), a
  // hang-up signal comes, the time is up or the caller took nothing for the stall limit. room:
  // whether the wait ended with fd showing room to write.
  WriteEnd Wait(const SendLimits& limits, bool* room = nullptr) {
    const long now = MonotonicMilliseconds();
    if (terminal_ < 0) {
      // The first wait of this write.
      terminal_ = !socket_ && isatty(fd_) ? 1 : 0;
      if (socket_) acknowledged_ = BytesAcknowledged(fd_);
    } else if (acknowledged_ >= 0 && Acknowledged()) {
      lastTaken_ = now;
    }
    const bool timed = limits.timeUpAt > 0;
    const long timeUp = limits.timeUpAt * 1000;
    const long stalled = lastTaken_ + limits.stallSeconds * 1000;
    if (timed && now >= timeUp) return WriteEnd::kTimeUp;
    if (now >= stalled) return WriteEnd::kStalled;
    long wait = (timed ? std::min(timeUp, stalled) : stalled) - now;
    if (terminal_ == 1 || acknowledged_ >= 0) wait = std::min(wait, kLookAgainMs);
    struct pollfd p {fd_, POLLOUT, 0};
    int r = PollUnlessHungUp(&p, 1, static_cast<int>(wait));
    if (r < 0 && errno == EINTR && HangUpSignalled()) return WriteEnd::kHungUp;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return WriteEnd::kFailed;
    if (room != nullptr) *room = r > 0 && (p.revents & POLLOUT) != 0;
    return WriteEnd::kAll;
  }

 private:
  // Whether the caller's side has acknowledged more since the last look.
  bool Acknowledged() {
    const int64_t now = BytesAcknowledged(fd_);
    const bool more = now > acknowledged_;
    if (now >= 0) acknowledged_ = now;
    return more;
  }

  int fd_;
  bool socket_;
  int terminal_ = -1;  // whether fd is a terminal, -1 until the first wait
  int64_t acknowledged_ = -1;  // a TCP connection's bytes acknowledged at the last look; -1: none
  long lastTaken_ = MonotonicMilliseconds();
};

// What a TCP socket's send buffer takes now without the send waiting: half its free room,
// as the kernel counts it (the other half for the kernel's own overhead a packet).
size_t TcpRoom(int fd) {
  uint32_t memory[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof memory;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
      length < sizeof(uint32_t) * (SK_MEMINFO_WMEM_QUEUED + 1))
    return 0;
  const uint32_t room = memory[SK_MEMINFO_SNDBUF], queued = memory[SK_MEMINFO_WMEM_QUEUED];
  return room > queued ? (room - queued) / 2 : 0;
}

// A send of file pages to a TCP socket waits inside the kernel whenever the socket counts itself
// full, which a low-water mark of unsent bytes (TCP_NOTSENT_LOWAT) makes it do with room in its
// buffer; the board may set one at any time, on its own side of the socket. So the mark is
// looked at before every send, and every send is cut short after this long by a timer of its
// own, for the limits and the signals to be looked at again.
constexpr long kLongestFileSendMs = 1000;

void OnSendTimer(int) {}

bool HasLowWaterMark(int fd) {
  int lowWater = 0;
  socklen_t length = sizeof lowWater;
  return getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, &length) != 0 || lowWater != 0;
}

// A system call that may wait, interrupted (a part done, or EINTR) if it waits longer than
// kLongestFileSendMs. The timer goes on running out each time until the call is back, should it
// run out once before the call has begun to wait.
template <typename Call>
ssize_t Bounded(Call call) {
  static const bool timerReady = [] {
    struct sigaction wake = {};
    wake.sa_handler = OnSendTimer;  // no SA_RESTART: the call returns when the timer runs out
    sigemptyset(&wake.sa_mask);
    return sigaction(SIGALRM, &wake, nullptr) == 0;
  }();
  if (!timerReady) {
    errno = EOPNOTSUPP;
    return -1;
  }
  struct itimerval bound {};
  bound.it_value.tv_sec = kLongestFileSendMs / 1000;
  bound.it_value.tv_usec = (kLongestFileSendMs % 1000) * 1000;
  bound.it_interval = bound.it_value;
  setitimer(ITIMER_REAL, &bound, nullptr);
  const ssize_t n = call();
  const int err = errno;
  const struct itimerval off {};
  setitimer(ITIMER_REAL, &off, nullptr);
  errno = err;
  return n;
}

ssize_t BoundedSendFile(int fd, int from, off_t* at, size_t length) {
  return Bounded([&] { return sendfile(fd, from, at, length); });
}

}  // namespace

WriteEnd WriteWithin(int fd, bool socket, std::string_view bytes, const SendLimits& limits, bool timed) {
  size_t done = 0;
  WriteWait waits(fd, socket);
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const size_t left = bytes.size() - done;
    if (timed && HangUpSignalled()) return WriteEnd::kHungUp;
    ssize_t n = socket  ? send(fd, from, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                : timed ? Bounded([&] { return write(fd, from, left); })
                        : write(fd, from, left);
    if (n > 0) {
      done += static_cast<size_t>(n);
      waits.Wrote();
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return WriteEnd::kFailed;
    const WriteEnd end = waits.Wait(limits);
    if (end != WriteEnd::kAll) return end;
  }
  return WriteEnd::kAll;
}

WriteEnd SendFileWithin(int fd, bool socket, int from, int64_t offset, size_t length, const SendLimits& limits,
                        size_t& sent) {
  sent = 0;
  WriteWait waits(fd, socket);
  bool woken = false;  // the last wait ended with room to write
  off_t at = static_cast<off_t>(offset);
  while (sent < length) {
    if (HangUpSignalled()) return WriteEnd::kHungUp;
    // A socket with a low-water mark: the rest is for a write from memory, which never waits.
    if (socket && HasLowWaterMark(fd)) return WriteEnd::kAll;
    const size_t piece = socket ? std::min(length - sent, TcpRoom(fd)) : length - sent;
    // A socket with room that its buffer does not show: the rest is for a write from memory.
    if (piece == 0 && woken) return WriteEnd::kAll;
    ssize_t n = -1;
    errno = EAGAIN;
    if (piece > 0) n = socket ? BoundedSendFile(fd, from, &at, piece) : sendfile(fd, from, &at, piece);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      waits.Wrote();
      woken = false;
      continue;
    }
    if (n == 0) return WriteEnd::kAll;  // the file ends sooner
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return WriteEnd::kAll;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return WriteEnd::kFailed;
    const WriteEnd end = waits.Wait(limits, &woken);
    if (end != WriteEnd::kAll) return end;
  }
  return WriteEnd::kAll;
}

void EndOnInterruptSignals() {
  struct sigaction interrupt = {};
  interrupt.sa_handler = OnHangUp;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGQUIT, &interrupt, nullptr);
}

namespace {

// Whether two descriptors are open on the same file (a terminal, a pipe).
bool SameOpenFile(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void LogToSystem(const std::string& text) {
  openlog("talix", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
}

bool ProcessAlive(long pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  // EPERM: it runs, under another account.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::unique_ptr<Platform> MakeSystemPlatform(bool callerMayBeOnStdout, std::string& error) {
  // A caller who vanishes is a lost carrier, never a crash.
  signal(SIGPIPE, SIG_IGN);
  // A hang-up of the terminal the door runs on, or the host ending the door, is a lost carrier
  // too, so the session still ends through its one exit (no restart: a wait returns at once).
  struct sigaction hangUp = {};
  hangUp.sa_handler = OnHangUp;
  sigemptyset(&hangUp.sa_mask);
  sigaction(SIGHUP, &hangUp, nullptr);
  sigaction(SIGTERM, &hangUp, nullptr);

  // The local time zone read once for the run: with TZ unset the C library looks at
  // /etc/localtime again at every time conversion (a listing of 10,000 members, 10,000 times).
  // Named, it is the same zone, read at the first conversion only.
  setenv("TZ", ":/etc/localtime", 0);

  auto p = std::make_unique<Platform>();
  p->programDirectory = ProgramDirectory();
  p->processId = static_cast<long>(getpid());
  std::optional<SysSettings> settings = LoadSysSettings(p->programDirectory, error);
  if (!settings) return nullptr;
  p->settings = *settings;
  const bool stdoutCarriesCaller = callerMayBeOnStdout && settings->transport == SysSettings::Transport::kStdio;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) p->env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  char cwd[PATH_MAX];
  p->files = std::make_unique<Files>(p->settings.drives, getcwd(cwd, sizeof cwd) ? cwd : "/");
  p->line = MakeCallerLine(p->settings);
  p->lineMaker = MakeCallerLine;
  // A board that runs the door on a pseudo-terminal may give it as standard error too: a line
  // for the sysop would then reach the caller, with the board's paths in it. The logs have it.
  const Platform* reporting = p.get();
  p->reportError = [reporting, callerMayBeOnStdout](const std::string& text) {
    const bool errorIsCallers = callerMayBeOnStdout &&
                                reporting->settings.transport == SysSettings::Transport::kStdio &&
                                SameOpenFile(STDOUT_FILENO, STDERR_FILENO);
    if (!errorIsCallers) std::fprintf(stderr, "%s\n", text.c_str());
  };
  p->systemLog = LogToSystem;
  p->screen = MakeScreen(p->settings, stdoutCarriesCaller);
  if (stdoutCarriesCaller) {
    const SysSettings* settings = &p->settings;
    p->sysopTerminal = [settings] { return MakeTerminalScreen(*settings, false); };
  }
  // What is held for the caller goes out before the program waits or runs a child (the line may
  // be made anew after start-up, so it is looked up each time).
  Platform* plat = p.get();
  auto clock = std::make_unique<SystemClock>();
  clock->beforeWait = [plat] { plat->line->SendPending(); };
  p->clock = std::move(clock);
  auto runner = std::make_unique<SystemChildRunner>();
  runner->beforeWait = [plat] { plat->line->SendPending(); };
  runner->lineFd = [plat] { return plat->line->PollFd(); };
  p->runner = std::move(runner);
  return p;
}

}  // namespace kx
