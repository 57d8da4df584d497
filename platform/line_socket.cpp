// The socket transport: an inherited connected socket, telnet IAC sequences handled.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line_fd.h"
#include "platform/line_transports.h"

namespace kx {

namespace {

class SocketLine : public FdLine {
 public:
  SocketLine(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  int Open(int, int, int, bool) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return errno;
    if (!S_ISSOCK(st.st_mode)) return ENOTSOCK;
    // The caller's connection is ours alone: no child program gets it.
    if (fcntl(fd_, F_SETFD, fcntl(fd_, F_GETFD) | FD_CLOEXEC) != 0) return errno;
    inFd_ = outFd_ = fd_;
    socket_ = true;
    open_ = true;
    lost_ = false;
    return 0x1954;
  }

 protected:
  void Received(std::string_view raw, std::string& data) override {
    if (telnet_) decoder_.Feed(raw, data);
    else data.append(raw);
  }
  void Outgoing(std::string_view bytes, std::string& out) override {
    if (telnet_) out += TelnetDecoder::Escape(bytes);
    else out.append(bytes);
  }
  bool GoesOutUnchanged(std::string_view bytes) const override {
    return !telnet_ || bytes.find('\xff') == std::string_view::npos;
  }

 private:
  int fd_;
  bool telnet_;
  TelnetDecoder decoder_;
};

}  // namespace

std::unique_ptr<CallerLine> MakeSocketLine(int fd, bool telnet) { return std::make_unique<SocketLine>(fd, telnet); }

}  // namespace kx
