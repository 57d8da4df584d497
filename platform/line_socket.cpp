// The socket transports: an inherited connected socket, or a TCP connection the door makes to a
// board that listens for it (/CONNECT). Either may carry telnet.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/line_telnet.h"
#include "platform/platform.h"
#include "platform/line_transports.h"

namespace kx {

namespace {

constexpr int kConnectTimeoutMs = 10000;
// 6484 in decimal, above the errno values of Linux, so one int can carry either answer.
constexpr int kOpened = 0x1954;

// Borrows its descriptor: there is no Closed() override, so Close() sends what is held but leaves
// fd_ open.
class SocketLine : public TelnetFdLine {
 public:
  SocketLine(int fd, bool telnet) : TelnetFdLine(telnet), fd_(fd) {}

  int Open(int, int, int, bool) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    if (!S_ISSOCK(st.st_mode)) return ENOTSOCK;
    // The caller's connection is ours alone: no child program gets it.
    if (fcntl(fd_, F_SETFD, fcntl(fd_, F_GETFD) | FD_CLOEXEC) != 0) return errno;
    inFd_ = outFd_ = fd_;
    // Fill then reads with recv and MSG_DONTWAIT, so an inherited blocking socket keeps its flags.
    socket_ = true;
    open_ = true;
    lost_ = false;
    return kOpened;
  }

 private:
  int fd_;
};

// Waits for a non-blocking connect to finish; 0 or the errno (ETIMEDOUT after the deadline,
// EINTR at a hang-up signal, which ends the wait at once: the door is to end, not to go on
// connecting).
int FinishConnect(int fd) {
  struct pollfd p {fd, POLLOUT, 0};
  // Another signal (a child's end, a resized terminal) does not restart the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  int r;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    r = PollUnlessHungUp(&p, 1, static_cast<int>(std::max<long>(0, left.count())));
    if (r >= 0 || errno != EINTR) break;
    if (HangUpSignalled()) return EINTR;
  }
  if (r < 0) return errno;
  if (r == 0) return ETIMEDOUT;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

class ConnectLine : public TelnetFdLine {
 public:
  ConnectLine(std::string host, int port, bool telnet)
      : TelnetFdLine(telnet), host_(std::move(host)), port_(port) {}
  // Needed besides Closed(), for a line destroyed without Close(); output still held is then
  // dropped.
  ~ConnectLine() override { Drop(); }

  int Open(int, int, int, bool) override {
    Drop();
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    // An empty host passes null, which without AI_PASSIVE resolves to the loopback address.
    int gai = getaddrinfo(host_.empty() ? nullptr : host_.c_str(), service.c_str(), &hints, &found);
    if (gai != 0) return gai == EAI_SYSTEM ? errno : EHOSTUNREACH;
    int err = ECONNREFUSED;
    // Addresses are tried in turn until one connects, each with its own timeout: three silent ones
    // take about 30 seconds. If all fail, the last one's errno is returned.
    for (struct addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) {
        err = errno;
        continue;
      }
      err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
      if (err == EINPROGRESS) err = FinishConnect(fd);
      if (err == 0) fd_ = fd;
      else close(fd);
    }
    freeaddrinfo(found);
    if (fd_ < 0) return err;
    inFd_ = outFd_ = fd_;
    socket_ = true;
    open_ = true;
    lost_ = false;
    return kOpened;
  }

 protected:
  // FdLine::Close calls this after SendPending, so held output is written before the socket
  // closes.
  void Closed() override { Drop(); }

 private:
  void Drop() {
    ReleaseWrites();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    inFd_ = outFd_ = -1;
  }
  std::string host_;
  int port_;
  int fd_ = -1;
};

}  // namespace

bool IsSocketDescriptor(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

std::unique_ptr<CallerLine> MakeSocketLine(int fd, bool telnet) { return std::make_unique<SocketLine>(fd, telnet); }

std::unique_ptr<CallerLine> MakeConnectLine(const std::string& host, int port, bool telnet) {
  return std::make_unique<ConnectLine>(host, port, telnet);
}

}  // namespace kx
