// The receive buffer and the carrier rules shared by the descriptor transports.
#include "platform/line_fd.h"
#include "platform/line_utf8.h"
#include "platform/platform.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kx {

void FdLine::Close() {
  SendPending();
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
    ssize_t n = read(inFd_, raw, room);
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

bool FdLine::WriteAll(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = socket_ ? send(outFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                        : write(outFd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p {outFd_, POLLOUT, 0};
        // A caller who stops reading for a minute is treated as gone.
        if (poll(&p, 1, 60000) <= 0) return false;
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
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
