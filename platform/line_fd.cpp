// The receive buffer and the carrier rules shared by the descriptor transports.
#include "platform/line_fd.h"
#include "platform/line_utf8.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void FdLine::PrepareWrites() {
  ReleaseWrites();
  preparedFor_ = writeFd_ = outFd_;
  struct stat st;
  int flags = fcntl(outFd_, F_GETFL);
  if (flags < 0 || fstat(outFd_, &st) != 0) return;  // the write will say what is wrong
  if (S_ISSOCK(st.st_mode)) {
    dontWait_ = true;
    return;
  }
  // Already non-blocking (a serial port we opened), or a file, which never keeps a write
  // waiting.
  if ((flags & O_NONBLOCK) != 0 || S_ISREG(st.st_mode)) return;
  // A pipe or a terminal opened again is a description of our own: O_NONBLOCK there reaches
  // neither the board, which may share the inherited one, nor a child program given our
  // standard output.
  const std::string self = "/proc/self/fd/" + std::to_string(outFd_);
  int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    struct stat again;
    if (fstat(own, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
        again.st_rdev == st.st_rdev) {
      writeFd_ = own;
      ownWriteFd_ = true;
      return;
    }
    close(own);
  }
  // Otherwise the shared description itself, its flags put back when the line closes.
  if (fcntl(outFd_, F_SETFL, flags | O_NONBLOCK) == 0) restoreFlags_ = flags;
}

void FdLine::ReleaseWrites() {
  if (ownWriteFd_) close(writeFd_);
  if (restoreFlags_ >= 0 && preparedFor_ >= 0) fcntl(preparedFor_, F_SETFL, restoreFlags_);
  ownWriteFd_ = dontWait_ = false;
  restoreFlags_ = -1;
  preparedFor_ = writeFd_ = -1;
}

bool FdLine::WriteAll(std::string_view bytes) {
  if (preparedFor_ != outFd_ || writeFd_ < 0) PrepareWrites();
  // What the caller did not take by the end of its time is given up: the session ends.
  WriteEnd end = WriteWithin(writeFd_, dontWait_, bytes, limits_);
  return end == WriteEnd::kAll || end == WriteEnd::kTimeUp;
}

// Output in large writes: a caller reading a long text would otherwise get one system call per
// line. What is held is written before every wait, child program and close.
constexpr size_t kSendChunk = 16384;

void FdLine::Send(std::string_view bytes) {
  if (!open_ || lost_ || outFd_ < 0 || bytes.empty()) return;
  if (pending_.empty() && bytes.size() >= kSendChunk && GoesOutUnchanged(bytes)) {
    // Held, it would be written at once: written from where it lies.
    lookAgain_ = true;
    if (!WriteAll(bytes)) lost_ = true;
    return;
  }
  Outgoing(bytes, pending_);
  if (pending_.size() >= kSendChunk) SendPending();
}

void FdLine::SendUtf8(std::string_view cp437) {
  if (!open_ || lost_ || outFd_ < 0 || cp437.empty()) return;
  // Converted straight into what is held; it holds no 0xFF, so no transport changes it more.
  AppendCp437AsUtf8(cp437, pending_);
  if (pending_.size() >= kSendChunk) SendPending();
}

void FdLine::SendPending() {
  // Output handed over, or a wait to come: the caller may have answered since the last look.
  lookAgain_ = true;
  if (pending_.empty()) return;
  if (open_ && !lost_ && outFd_ >= 0 && !WriteAll(pending_)) lost_ = true;
  pending_.clear();
}

}  // namespace kx
