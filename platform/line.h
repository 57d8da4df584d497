// The caller's line: the operations the door relies on, over stdio, an inherited socket (with
// telnet IAC handling) or a serial tty. Received bytes wait in a 2048-byte buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sysini.h"

namespace kx {

// What ends a write that the caller does not take, besides a hang-up signal (which makes the
// line lost): the end of the caller's time, after which a write gives up what the caller did not
// take (the line stays open), and a caller who takes nothing for `stallSeconds`, who is gone (a
// lost carrier).
struct SendLimits {
  long timeUpAt = 0;  // on the clock of MonotonicMilliseconds, in seconds; 0: no time limit
  long stallSeconds = 60;
};

class CallerLine {
 public:
  virtual ~CallerLine() = default;
  // portOrBase: port number 1-4, or a base address; flowMode 0 none, 1 XON/XOFF, 2 RTS/CTS.
  // Returns the FOSSIL-style answer: 0x1954 when the line opened, otherwise the errno.
  virtual int Open(int portOrBase, int irq, int flowMode, bool fossil) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;                     // drop received bytes
  virtual bool ByteWaiting() = 0;               // a received byte waits (reads what the OS has)
  virtual int ReadByte() = 0;                   // next received byte (0-255), -1 when none
  // Bytes for the caller. A transport may hold them back briefly to send them in large writes;
  // SendPending() hands over what it holds (the program calls it before every wait).
  virtual void Send(std::string_view bytes) = 0;
  // CP437 bytes sent as the UTF-8 form of their glyphs (a terminal that takes UTF-8). A
  // transport that holds output converts them as they go into what it holds.
  virtual void SendUtf8(std::string_view cp437);
  // 7-bit text, which no transport changes (a telnet line doubles no byte of it, a UTF-8 line
  // converts none): sent as Send sends it, without being looked through for what would change.
  virtual void SendText(std::string_view text) { Send(text); }
  virtual void SendPending() {}
  // Bytes for the caller, 7-bit text that no transport changes, that are also what the open file
  // `fd` holds at `offset`, and that nobody but this account can change there: a transport
  // that can sends them from the file, without copying them through the program. The file stays
  // open until the next SendPending.
  virtual void SendFileText(int fd, int64_t offset, std::string_view text) {
    (void)fd;
    (void)offset;
    Send(text);
  }
  virtual void SetSendLimits(const SendLimits&) {}
  // The most output the line takes best in one piece: a socket takes more at once than a pipe
  // or a terminal, whose buffers hold 64 KB or less.
  virtual size_t PieceSize() { return 64 * 1024; }
  virtual bool CarrierLost() = 0;               // non-zero once lost; false when never opened
  // The descriptor poll() waits on for input, -1 when there is none.
  virtual int PollFd() const = 0;
  // The line beneath any character conversion, for a binary transfer (ZMODEM).
  virtual CallerLine& Raw() { return *this; }
};

// The transport chosen in KXSYS.INI [port].
std::unique_ptr<CallerLine> MakeCallerLine(const SysSettings& settings);

// Telnet input filter: removes IAC sequences (and answers nothing). Kept apart for tests and fuzzing.
class TelnetDecoder {
 public:
  // Appends the data bytes of `in` to `out`.
  void Feed(std::string_view in, std::string& out);
  // `bytes` appended to `out` for sending, each 0xFF doubled on the way.
  static void Escape(std::string_view bytes, std::string& out);

 private:
  int state_ = 0;
};

}  // namespace kx
