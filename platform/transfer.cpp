// The pump between a transfer program and the caller's line.
#include "platform/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kx {

namespace {

// What the caller sent and the child has not taken yet is held up to this much; beyond it the
// line is left unread until the child reads.
constexpr size_t kHeldForChild = 65536;

struct Pipes {
  int toChild[2] = {-1, -1};
  int fromChild[2] = {-1, -1};
  ~Pipes() {
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) {
      if (fd >= 0) close(fd);
    }
  }
};

// Everything the child has written so far, to the caller.
void ChildToLine(int fd, CallerLine& line) {
  char buffer[16384];
  bool sent = false;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      line.Send(std::string_view(buffer, static_cast<size_t>(n)));
      sent = true;
    } else if (!(n < 0 && errno == EINTR)) {
      break;  // nothing more for now
    }
  }
  if (sent) line.SendPending();
}

// What the caller sent, to the child, as far as its pipe takes it.
void LineToChild(CallerLine& line, int fd, std::string& held) {
  while (held.size() < kHeldForChild && line.ByteWaiting()) held += static_cast<char>(line.ReadByte());
  while (!held.empty()) {
    ssize_t n = write(fd, held.data(), held.size());
    if (n > 0) {
      held.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the pipe is full (or the child is gone): the rest waits
    }
  }
}

}  // namespace

ChildResult RunJoinedToLine(ChildRunner& runner, CallerLine& line, ChildRequest request,
                            const std::function<bool()>& stillWanted) {
  Pipes p;
  ChildResult failed;
  if (pipe2(p.toChild, O_CLOEXEC) != 0 || pipe2(p.fromChild, O_CLOEXEC) != 0) {
    failed.errorNumber = errno;
    return failed;
  }
  fcntl(p.toChild[1], F_SETFL, O_NONBLOCK);
  fcntl(p.fromChild[0], F_SETFL, O_NONBLOCK);
  request.stdinFd = p.toChild[0];
  request.stdoutFd = p.fromChild[1];
  request.wakeFd = p.fromChild[0];
  request.quiet = false;
  request.interactive = false;
  request.timeLimitSeconds = 0;  // the caller's time bounds a transfer
  // We keep the child's ends open while it runs, so its pipes never show an end of file that
  // would wake the wait for ever; the child's own end is seen by the runner.
  std::string held;
  ChildResult result = runner.Run(request, [&] {
    ChildToLine(p.fromChild[0], line);
    LineToChild(line, p.toChild[1], held);
    return stillWanted();
  });
  // The child's last words (a transfer ends with a few bytes after its last read) wait in the
  // pipe.
  ChildToLine(p.fromChild[0], line);
  return result;
}

}  // namespace kx
