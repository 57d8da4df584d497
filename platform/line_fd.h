// What the stdio, socket and serial transports share: a descriptor, the 2048-byte receive buffer,
// the carrier-lost flag, and writes that wait for a caller who does not take them only within
// the send limits.
#pragma once

#include <string>
#include <string_view>

#include "platform/line.h"

namespace kx {

constexpr size_t kReceiveBufferSize = 2048;

enum class WriteEnd;  // platform/platform.h

class FdLine : public CallerLine {
 public:
  ~FdLine() override { ReleaseWrites(); }
  void Close() override;
  void Flush() override;
  bool ByteWaiting() override;
  int ReadByte() override;
  void Send(std::string_view bytes) override;
  void SendText(std::string_view text) override;
  void SendUtf8(std::string_view cp437) override;
  void SendPending() override;
  void SendFileText(int fd, int64_t offset, std::string_view text) override;
  size_t PieceSize() override;
  void SetSendLimits(const SendLimits& limits) override { limits_ = limits; }
  bool CarrierLost() override;
  int PollFd() const override { return lost_ ? -1 : inFd_; }

 protected:
  // Reads what the descriptor has without blocking into the buffer. Unless forced, a descriptor
  // that had nothing is asked again only once output has been handed over or the program has
  // waited (SendPending marks both): output looks for a key and the carrier after every line,
  // and a system call per line would cost more than the line itself.
  void Fill(bool force = false);
  // Transport hooks: turn received bytes into data (telnet filter), prepare bytes for sending,
  // and check the carrier (DCD).
  virtual void Received(std::string_view raw, std::string& data) { data.append(raw); }
  virtual void Outgoing(std::string_view bytes, std::string& out) { out.append(bytes); }
  virtual bool GoesOutUnchanged(std::string_view) const { return true; }  // Outgoing appends it as it is
  virtual bool CarrierPresent() { return true; }
  virtual void Closed() {}
  // Writes within the send limits; false when the caller is gone (the carrier is lost).
  bool WriteAll(std::string_view bytes);
  // Puts back what PrepareWrites changed on outFd_; before a transport closes a descriptor.
  void ReleaseWrites();

  int inFd_ = -1;
  int outFd_ = -1;
  bool open_ = false;
  bool lost_ = false;
  bool socket_ = false;  // send with MSG_NOSIGNAL
  std::string buffer_;
  size_t head_ = 0;
  std::string pending_;  // sent but not yet written
  // Text sent from a file and not yet handed over (what ends within one page of the file), and
  // where: the file stays open until SendPending. Held and pending_ are never both non-empty.
  std::string heldText_;
  int heldFd_ = -1;
  int64_t heldOffset_ = 0;
  bool lookAgain_ = true;  // the descriptor may have something we have not seen

 private:
  // Chooses how outFd_ is written without blocking, leaving the open file description that we
  // share with the board and with child programs as it was.
  void PrepareWrites();
  void SendHeld();      // the held text, from its file
  // Send and SendText: bytes for the caller, `unchanged` when no transport hook changes them.
  void Hand(std::string_view bytes, bool unchanged);
  // `length` bytes of the file `fd` at `offset`, which are `first` and then `second` as far as
  // `length` goes: from the file, and what the file does not give from memory.
  WriteEnd SendFromFile(int fd, int64_t offset, size_t length, std::string_view first, std::string_view second);
  void WritePending();  // pending_

  SendLimits limits_;
  int preparedFor_ = -1;    // the outFd_ that writeFd_ and the rest were chosen for
  int writeFd_ = -1;        // outFd_, or our own non-blocking description of the same file
  bool ownWriteFd_ = false;
  bool dontWait_ = false;   // a socket: each send is non-blocking by itself
  bool timedWrites_ = false;  // a terminal's own description, blocking: each write timed
  // The kernel may send file pages to writeFd_ without waiting for the caller inside it: a
  // TCP socket (given what its buffer has room for), or a pipe or file written non-blocking.
  bool fileSends_ = false;
  int restoreFlags_ = -1;   // the file status flags to put back on outFd_, -1: none changed
  size_t socketPiece_ = 0;  // a socket's PieceSize
  bool restoreNoDelay_ = false;  // TCP_NODELAY was off on outFd_: put back when the line closes
};

}  // namespace kx
