// The receive buffer and the carrier rules shared by the descriptor transports.
#include "platform/line_fd.h"
#include "platform/line_utf8.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace kx {

void FdLine::Close() {
  SendPending();
  ReleaseWrites();
  if (open_) Closed();
  open_ = false;
  buffer_.clear();
  head_ = 0;
}

void FdLine::Flush() {
  // What the system holds beyond one buffer counts as received too.
  for (int round = 0; round < 32; ++round) {
    Fill(true);
    bool any = head_ < buffer_.size();
    buffer_.clear();
    head_ = 0;
    if (!any) break;
  }
}

void FdLine::Fill(bool force) {
  if (!open_ || lost_ || inFd_ < 0) return;
  // Asked again before anything was sent or waited for, the answer is still nothing.
  if (!force && !lookAgain_) return;
  lookAgain_ = false;
  if (!CarrierPresent()) {
    lost_ = true;
    return;
  }
  if (head_ > 0 && head_ == buffer_.size()) {
    buffer_.clear();
    head_ = 0;
  }
  while (buffer_.size() - head_ < kReceiveBufferSize) {
    struct pollfd p {inFd_, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (p.revents & POLLNVAL) {
      lost_ = true;
      return;
    }
    char raw[kReceiveBufferSize];
    size_t room = kReceiveBufferSize - (buffer_.size() - head_);
    ssize_t n = socket_ ? recv(inFd_, raw, room, MSG_DONTWAIT) : read(inFd_, raw, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      lost_ = true;  // EIO after a hang-up, ECONNRESET, ...
      return;
    }
    if (n == 0) {
      lost_ = true;  // end of input: the caller is gone
      return;
    }
    lookAgain_ = true;
    std::string data;
    Received(std::string_view(raw, static_cast<size_t>(n)), data);
    if (head_ > 0) {
      buffer_.erase(0, head_);
      head_ = 0;
    }
    buffer_ += data;
  }
}

bool FdLine::CarrierLost() {
  if (open_ && !lost_ && HangUpSignalled()) lost_ = true;
  // The carrier (DCD) and the end of input (a caller gone from a pipe or socket) show only
  // when the line is looked at: take in what waits, as the port's receive interrupt would, so
  // a hang-up is seen while nothing is being read, for instance while an archiver runs.
  if (lookAgain_) Fill();
  return lost_;
}

bool FdLine::ByteWaiting() {
  if (head_ < buffer_.size()) return true;
  if (lookAgain_) Fill();
  return head_ < buffer_.size();
}

int FdLine::ReadByte() {
  if (!ByteWaiting()) return -1;
  return static_cast<unsigned char>(buffer_[head_++]);
}

constexpr size_t kSocketPiece = 256 * 1024;

namespace {

// A TCP socket whose send buffer is full only when its memory is: no low-water mark of unsent
// bytes (TCP_NOTSENT_LOWAT) that would have a send of file pages wait within the kernel.
bool TcpWithoutLowWater(int fd) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP) return false;
  int lowWater = 0;
  length = sizeof lowWater;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, &length) != 0 || lowWater != 0) return false;
  // 0: the system's own, which is "none" unless the host set one.
  std::FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_notsent_lowat", "re");
  if (f == nullptr) return false;
  unsigned long system = 0;
  const bool read = std::fscanf(f, "%lu", &system) == 1;
  std::fclose(f);
  return read && system >= 0xffffffffUL;
}

// The most a socket takes at once. A local socket queues a write in pieces of at most half its
// send buffer and waits for its reader once the buffer is full: a larger write goes out in
// halves, the second after a wait. A TCP connection's buffer grows to megabytes as its caller
// keeps up. 0: not known.
size_t SocketPiece(int fd) {
  int protocol = 0;
  socklen_t length = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 && protocol == IPPROTO_TCP)
    return kSocketPiece;
  int buffer = 0;
  length = sizeof buffer;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0 || buffer <= 0) return 0;
  // Each piece of a local socket carries its own overhead; a piece a little under half the
  // buffer is one piece.
  const size_t half = static_cast<size_t>(buffer) / 2;
  return std::clamp<size_t>(half > 4096 ? (half - 4096) & ~size_t{4095} : half, 4096, kSocketPiece);
}

}  // namespace

void FdLine::PrepareWrites() {
  ReleaseWrites();
  preparedFor_ = writeFd_ = outFd_;
  struct stat st;
  int flags = fcntl(outFd_, F_GETFL);
  if (flags < 0 || fstat(outFd_, &st) != 0) return;  // the write will say what is wrong
  if (S_ISSOCK(st.st_mode)) {
    dontWait_ = true;
    fileSends_ = TcpWithoutLowWater(outFd_);
    socketPiece_ = SocketPiece(outFd_);
    // Each answer goes out when it is written: a small write after another not yet acknowledged
    // would otherwise wait for the caller's delayed acknowledgement (40 ms, up to 200 ms). The
    // board's own setting comes back when the line closes.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    const int one = 1;
    if (getsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay == 0 &&
        setsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0)
      restoreNoDelay_ = true;
    return;
  }
  // A terminal copies what it is given through its line discipline anyway.
  fileSends_ = !S_ISCHR(st.st_mode);
  // Already non-blocking (a serial port we opened), or a file, which never keeps a write
  // waiting.
  if ((flags & O_NONBLOCK) != 0 || S_ISREG(st.st_mode)) return;
  // A pipe or a terminal opened again is a description of our own: O_NONBLOCK there reaches
  // neither the board, which may share the inherited one, nor a child program given our
  // standard output. A terminal's stays blocking, each write cut short by a timer instead: it
  // takes a few KB at a time, and a non-blocking write would wait in poll after each.
  const bool terminal = S_ISCHR(st.st_mode) && isatty(outFd_);
  const std::string self = "/proc/self/fd/" + std::to_string(outFd_);
  int own = open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (terminal ? 0 : O_NONBLOCK));
  if (own >= 0) {
    struct stat again;
    if (fstat(own, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
        again.st_rdev == st.st_rdev) {
      writeFd_ = own;
      ownWriteFd_ = true;
      timedWrites_ = terminal;
      return;
    }
    close(own);
  }
  // Otherwise the shared description itself, its flags put back when the line closes.
  if (fcntl(outFd_, F_SETFL, flags | O_NONBLOCK) == 0) restoreFlags_ = flags;
  else fileSends_ = false;
}

void FdLine::ReleaseWrites() {
  if (ownWriteFd_) close(writeFd_);
  if (restoreFlags_ >= 0 && preparedFor_ >= 0) fcntl(preparedFor_, F_SETFL, restoreFlags_);
  if (restoreNoDelay_ && preparedFor_ >= 0) {
    const int zero = 0;
    setsockopt(preparedFor_, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero);
  }
  ownWriteFd_ = dontWait_ = timedWrites_ = fileSends_ = restoreNoDelay_ = false;
  restoreFlags_ = -1;
  preparedFor_ = writeFd_ = -1;
}

bool FdLine::WriteAll(std::string_view bytes) {
  if (preparedFor_ != outFd_ || writeFd_ < 0) PrepareWrites();
  // What the caller did not take by the end of its time is given up: the session ends.
  WriteEnd end = WriteWithin(writeFd_, dontWait_, bytes, limits_, timedWrites_);
  return end == WriteEnd::kAll || end == WriteEnd::kTimeUp;
}

// Output in large writes: a caller reading a long text would otherwise get one system call per
// line. What is held is written before every wait, child program and close.
constexpr size_t kSendChunk = 16384;
constexpr int64_t kFilePage = 4096;

void FdLine::Send(std::string_view bytes) { Hand(bytes, false); }

void FdLine::SendText(std::string_view text) { Hand(text, true); }

void FdLine::Hand(std::string_view bytes, bool unchanged) {
  if (!open_ || lost_ || outFd_ < 0 || bytes.empty()) return;
  SendHeld();
  if (pending_.empty() && bytes.size() >= kSendChunk && (unchanged || GoesOutUnchanged(bytes))) {
    // Held, it would be written at once: written from where it lies.
    lookAgain_ = true;
    if (!WriteAll(bytes)) lost_ = true;
    return;
  }
  if (unchanged) pending_.append(bytes);
  else Outgoing(bytes, pending_);
  if (pending_.size() >= kSendChunk) SendPending();
}

void FdLine::SendUtf8(std::string_view cp437) {
  if (!open_ || lost_ || outFd_ < 0 || cp437.empty()) return;
  SendHeld();
  // Converted straight into what is held; it holds no 0xFF, so no transport changes it more.
  AppendCp437AsUtf8(cp437, pending_);
  if (pending_.size() >= kSendChunk) SendPending();
}

void FdLine::SendFileText(int fd, int64_t offset, std::string_view text) {
  if (!open_ || lost_ || outFd_ < 0 || text.empty()) return;
  if (preparedFor_ != outFd_ || writeFd_ < 0) PrepareWrites();
  if (!fileSends_) {
    SendText(text);
    return;
  }
  lookAgain_ = true;  // output handed over: the caller may have answered since the last look
  if (!heldText_.empty() && (heldFd_ != fd || heldOffset_ + static_cast<int64_t>(heldText_.size()) != offset))
    SendHeld();
  WritePending();
  if (lost_) return;
  if (heldText_.empty()) {
    heldFd_ = fd;
    heldOffset_ = offset;
  }
  // The file's whole pages go now, the part of the last one with what follows it: the kernel
  // sends a page split over two sends as two pieces, which costs the reader more.
  const int64_t end = offset + static_cast<int64_t>(text.size());
  const int64_t through = end & ~(kFilePage - 1);
  if (through - heldOffset_ < static_cast<int64_t>(kSendChunk)) {
    heldText_.append(text);
    return;
  }
  const size_t whole = static_cast<size_t>(through - heldOffset_);
  const WriteEnd done = SendFromFile(fd, heldOffset_, whole, heldText_, text);
  if (done != WriteEnd::kAll) {
    heldText_.clear();
    if (done != WriteEnd::kTimeUp) lost_ = true;
    return;
  }
  // What is left of the last page, held back.
  const size_t tail = static_cast<size_t>(end - through);
  if (tail <= text.size()) {
    heldText_.assign(text.substr(text.size() - tail));
  } else {
    heldText_.erase(0, heldText_.size() + text.size() - tail);
    heldText_.append(text);
  }
  heldOffset_ = through;
}

size_t FdLine::PieceSize() {
  if (open_ && outFd_ >= 0 && preparedFor_ != outFd_) PrepareWrites();
  return dontWait_ && socketPiece_ > 0 ? socketPiece_ : CallerLine::PieceSize();
}

WriteEnd FdLine::SendFromFile(int fd, int64_t offset, size_t length, std::string_view first,
                              std::string_view second) {
  size_t sent = 0;
  const WriteEnd done = SendFileWithin(writeFd_, dontWait_, fd, offset, length, limits_, sent);
  if (done != WriteEnd::kAll || sent == length) return done;
  // The rest from memory: the descriptor takes no file after all, or the file is shorter now.
  if (sent == 0) fileSends_ = false;
  for (std::string_view part : {first, second}) {
    const size_t in = std::min(part.size(), length);  // of the bytes to send
    if (sent < in && !WriteAll(part.substr(sent, in - sent))) return WriteEnd::kFailed;
    sent -= std::min(sent, in);
    length -= in;
  }
  return WriteEnd::kAll;
}

void FdLine::SendHeld() {
  if (heldText_.empty()) return;
  const WriteEnd done = SendFromFile(heldFd_, heldOffset_, heldText_.size(), heldText_, {});
  heldText_.clear();
  if (done != WriteEnd::kAll && done != WriteEnd::kTimeUp) lost_ = true;
}

void FdLine::WritePending() {
  if (pending_.empty()) return;
  if (open_ && !lost_ && outFd_ >= 0 && !WriteAll(pending_)) lost_ = true;
  pending_.clear();
}

void FdLine::SendPending() {
  // Output handed over, or a wait to come: the caller may have answered since the last look.
  lookAgain_ = true;
  if (open_ && !lost_ && outFd_ >= 0) SendHeld();
  heldText_.clear();
  WritePending();
}

}  // namespace kx
