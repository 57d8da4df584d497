// The caller's line: the telnet filter, and the socket and serial transports over real
// descriptors (a socket pair, a pseudo terminal).
#include "platform/line.h"
#include "platform/clock.h"
#include "platform/line_transports.h"
#include "platform/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <thread>

namespace kx {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

TEST(TelnetDecoderTest, RemovesCommandsAndKeepsData) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain text", "HELLO\r", "HELLO\r"},
      {"IAC IAC is one 0xFF", Bytes({'A', 255, 255, 'B'}), Bytes({'A', 255, 'B'})},
      {"WILL/WONT/DO/DONT with option", Bytes({255, 251, 1, 'x', 255, 252, 3, 255, 253, 24, 255, 254, 31, 'y'}), "xy"},
      {"subnegotiation", Bytes({'a', 255, 250, 31, 0, 80, 0, 24, 255, 240, 'b'}), "ab"},
      {"IAC IAC inside subnegotiation", Bytes({255, 250, 24, 0, 255, 255, 'X', 255, 240, 'c'}), "c"},
      {"two-byte commands", Bytes({255, 241, 'd', 255, 246, 'e', 255, 249}), "de"},
      {"CR NUL is a CR", Bytes({'f', 13, 0, 'g'}), Bytes({'f', 13, 'g'})},
      {"CR LF stays", "h\r\n", "h\r\n"},
      {"NUL elsewhere stays", Bytes({0, 'i'}), Bytes({0, 'i'})},
  };
  for (const Case& c : cases) {
    TelnetDecoder d;
    std::string out;
    d.Feed(c.in, out);
    EXPECT_EQ(out, c.out) << c.what;
    // The same bytes in single-byte pieces: a sequence split across reads is still removed.
    TelnetDecoder split;
    std::string out2;
    for (char ch : c.in) split.Feed(std::string_view(&ch, 1), out2);
    EXPECT_EQ(out2, c.out) << c.what << " (split)";
  }
}

TEST(TelnetDecoderTest, DoublesIacForSending) {
  auto escaped = [](std::string_view in) {
    std::string out = "held ";  // what the buffer holds already stays in front
    TelnetDecoder::Escape(in, out);
    return out;
  };
  EXPECT_EQ(escaped(Bytes({'a', 255, 'b', 255, 255})), "held " + Bytes({'a', 255, 255, 'b', 255, 255, 255, 255}));
  EXPECT_EQ(escaped("\xDB\xB0 plain"), "held \xDB\xB0 plain");
  EXPECT_EQ(escaped(Bytes({255})), "held " + Bytes({255, 255}));
  EXPECT_EQ(escaped(""), "held ");
}

std::string ReadAvailable(int fd) {
  std::string got;
  char buf[4096];
  while (true) {
    struct pollfd p {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The socket transport on a connected socket, opened; null when it does not open.
std::unique_ptr<CallerLine> SocketLineOn(int fd, bool telnet = true) {
  SysSettings s;
  s.transport = SysSettings::Transport::kSocket;
  s.socketFd = fd;
  s.telnet = telnet;
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  if (line->Open(1, 4, 0, false) != 0x1954) line.reset();
  return line;
}

// A TCP connection on loopback: the board's end (the door's line) and the caller's.
bool LoopbackConnection(int& board, int& caller) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  caller = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  const bool ok = listener >= 0 && caller >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) == 0 &&
                  connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  board = ok ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  return board >= 0;
}

int NoDelay(int fd) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 ? value != 0 : -1;
}

// Every answer leaves at once on a TCP line, not behind the caller's delayed acknowledgement of
// the one before; the descriptor the board gave gets the board's own setting back at the end.
TEST(SocketLineTest, TcpLineSendsWithoutDelayAndPutsBackTheBoardsSetting) {
  for (int board : {0, 1}) {
    SCOPED_TRACE(board ? "the board set TCP_NODELAY" : "the board left it off");
    int door, caller;
    ASSERT_TRUE(LoopbackConnection(door, caller));
    ASSERT_EQ(setsockopt(door, IPPROTO_TCP, TCP_NODELAY, &board, sizeof board), 0);
    std::unique_ptr<CallerLine> line = SocketLineOn(door);
    ASSERT_TRUE(line);
    line->Send("Checking Read request");
    line->SendPending();
    EXPECT_EQ(NoDelay(door), 1);
    line->Close();
    EXPECT_EQ(NoDelay(door), board);
    EXPECT_EQ(ReadAvailable(caller), "Checking Read request");
    close(door);
    close(caller);
  }
}

// What the display hands the line at once fits the socket: a local socket takes a write of
// more than half its buffer in two pieces, the second after a wait for its reader.
TEST(SocketLineTest, PiecesOfALocalSocketFitHalfItsBuffer) {
  for (int buffer : {64 * 1024, 212992, 1 << 20}) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(getsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &granted, &length), 0);
    std::unique_ptr<CallerLine> line = SocketLineOn(sv[0]);
    ASSERT_TRUE(line);
    EXPECT_LE(line->PieceSize(), static_cast<size_t>(granted) / 2) << buffer;
    EXPECT_GE(line->PieceSize(), std::min<size_t>(static_cast<size_t>(granted) / 4, 64 * 1024)) << buffer;
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(SocketLineTest, FiltersTelnetAndLosesCarrierWhenPeerCloses) {
  signal(SIGPIPE, SIG_IGN);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  SysSettings s;
  s.transport = SysSettings::Transport::kSocket;
  s.socketFd = sv[0];
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  EXPECT_FALSE(line->CarrierLost());
  ASSERT_EQ(line->Open(1, 4, 0, false), 0x1954);
  EXPECT_EQ(line->PollFd(), sv[0]);
  EXPECT_FALSE(line->ByteWaiting());

  std::string in = Bytes({255, 253, 1, 'Y', 255, 255, '\r', 0});
  ASSERT_EQ(write(sv[1], in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::string got;
  for (int i = 0; i < 50 && got.size() < 3; ++i) {
    while (line->ByteWaiting()) got += static_cast<char>(line->ReadByte());
    if (got.size() < 3) {  // a wait, before which the program hands over its output
      line->SendPending();
      usleep(10000);
    }
  }
  EXPECT_EQ(got, Bytes({'Y', 255, '\r'}));
  EXPECT_EQ(line->ReadByte(), -1);

  line->Send(Bytes({'o', 255, 'k'}));
  line->SendPending();
  EXPECT_EQ(ReadAvailable(sv[1]), Bytes({'o', 255, 255, 'k'}));

  // Flush drops what waits.
  ASSERT_EQ(write(sv[1], "zz", 2), 2);
  usleep(20000);
  line->Flush();
  EXPECT_FALSE(line->ByteWaiting());

  close(sv[1]);
  EXPECT_FALSE(line->ByteWaiting());
  line->SendPending();  // a line that just had nothing is asked again after output or a wait
  EXPECT_TRUE(line->CarrierLost());
  line->Send("after the hang-up");  // no crash, no SIGPIPE
  line->SendPending();
  EXPECT_TRUE(line->CarrierLost());
  line->Close();
  close(sv[0]);
}

TEST(SocketLineTest, WithoutTelnetBytesPassUnchanged) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::unique_ptr<CallerLine> line = SocketLineOn(sv[0], false);
  ASSERT_TRUE(line);
  line->Send(Bytes({255, 1}));
  line->SendPending();
  EXPECT_EQ(ReadAvailable(sv[1]), Bytes({255, 1}));
  ASSERT_EQ(write(sv[1], "\xFF\xFB", 2), 2);
  usleep(20000);
  ASSERT_TRUE(line->ByteWaiting());
  EXPECT_EQ(line->ReadByte(), 255);
  EXPECT_EQ(line->ReadByte(), 251);
  close(sv[0]);
  close(sv[1]);
}

// A board that listens on loopback: the door connects, and the connection is the caller's line,
// raw unless KXSYS.INI says telnet = yes; the default telnet = yes of a socket does not count.
TEST(ConnectLineTest, ConnectsRawOrWithTelnetOnlyWhenSetAndClosesAtTheEnd) {
  struct Case {
    bool telnet, telnetGiven;
    std::string arrives;
  } cases[] = {
      {true, false, Bytes({255, 1})},
      {false, true, Bytes({255, 1})},
      {true, true, Bytes({255, 255, 1})},
  };
  for (const Case& c : cases) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in at {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    SysSettings s;
    s.transport = SysSettings::Transport::kConnect;
    s.connectHost = "127.0.0.1";
    s.connectPort = ntohs(at.sin_port);
    s.telnet = c.telnet;
    s.telnetGiven = c.telnetGiven;
    std::unique_ptr<CallerLine> line = MakeCallerLine(s);
    ASSERT_EQ(line->Open(0, 0, 0, false), 0x1954);
    int board = accept(listener, nullptr, nullptr);
    ASSERT_GE(board, 0);
    line->Send(Bytes({255, 1}));
    line->SendPending();
    EXPECT_EQ(NoDelay(line->PollFd()), 1);
    usleep(20000);
    EXPECT_EQ(ReadAvailable(board), c.arrives);
    ASSERT_EQ(write(board, "ok", 2), 2);
    usleep(20000);
    ASSERT_TRUE(line->ByteWaiting());
    EXPECT_EQ(line->ReadByte(), 'o');
    line->Close();
    char byte;
    EXPECT_EQ(read(board, &byte, 1), 0);  // the board sees the door's end
    close(board);
    close(listener);
  }
}

TEST(ConnectLineTest, ARefusedConnectionIsTheOpensAnswer) {
  // A port nobody listens on: bound, then closed again.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in at {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len), 0);
  close(probe);
  SysSettings s;
  s.transport = SysSettings::Transport::kConnect;
  s.connectPort = ntohs(at.sin_port);  // no host: loopback
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  EXPECT_EQ(line->Open(0, 0, 0, false), ECONNREFUSED);
  EXPECT_EQ(line->PollFd(), -1);
}

TEST(SocketLineTest, LongInputPassesThroughTheBufferInOrderAndFlushDropsAll) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::unique_ptr<CallerLine> line = SocketLineOn(sv[0], false);
  ASSERT_TRUE(line);
  std::string big;
  for (int i = 0; i < 5000; ++i) big += static_cast<char>('A' + i % 26);
  ASSERT_EQ(write(sv[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  usleep(20000);
  std::string got;
  while (line->ByteWaiting()) got += static_cast<char>(line->ReadByte());
  EXPECT_EQ(got, big);

  ASSERT_EQ(write(sv[1], big.data(), big.size()), static_cast<ssize_t>(big.size()));
  usleep(20000);
  line->Flush();
  EXPECT_FALSE(line->ByteWaiting());
  close(sv[0]);
  close(sv[1]);
}

TEST(SocketLineTest, OpenFailsWithErrnoOnABadDescriptor) {
  SysSettings s;
  s.transport = SysSettings::Transport::kSocket;
  s.socketFd = 987;
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  EXPECT_EQ(line->Open(1, 4, 0, false), EBADF);
  EXPECT_FALSE(line->CarrierLost());
  EXPECT_FALSE(line->ByteWaiting());
}

// The caller's line, inherited from the board, is close-on-exec once opened: no child gets it.
TEST(InheritedLineTest, IsCloseOnExecOnceOpened) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct Case {
    SysSettings::Transport transport;
    int fd;
  };
  for (const Case c : {Case{SysSettings::Transport::kSocket, sv[0]}, Case{SysSettings::Transport::kSerial, slave}}) {
    SysSettings s;
    s.transport = c.transport;
    s.socketFd = c.fd;
    s.serialFd = c.fd;
    ASSERT_EQ(fcntl(c.fd, F_GETFD) & FD_CLOEXEC, 0);
    std::unique_ptr<CallerLine> line = MakeCallerLine(s);
    ASSERT_EQ(line->Open(1, 0, 0, false), 0x1954);
    EXPECT_NE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC, 0) << c.fd;
  }
  for (int fd : {sv[0], sv[1], master, slave}) close(fd);
}

TEST(SerialLineTest, RawTtyWithFlowControlAndHangUp) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  SysSettings s;
  s.transport = SysSettings::Transport::kSerial;
  s.serialDevices["com2"] = name;
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  ASSERT_EQ(line->Open(2, 3, 1, false), 0x1954);

  struct termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_NE(t.c_iflag & IXON, 0u);
  EXPECT_NE(t.c_iflag & IXOFF, 0u);

  ASSERT_EQ(write(master, "AB\r", 3), 3);
  std::string got;
  for (int i = 0; i < 50 && got.size() < 3; ++i) {
    while (line->ByteWaiting()) got += static_cast<char>(line->ReadByte());
    if (got.size() < 3) {  // a wait, before which the program hands over its output
      line->SendPending();
      usleep(10000);
    }
  }
  EXPECT_EQ(got, "AB\r");
  line->Send("\r\nOK\xDB");
  line->SendPending();
  EXPECT_EQ(ReadAvailable(master), "\r\nOK\xDB");  // no output translation
  EXPECT_FALSE(line->CarrierLost());

  close(master);  // the line hangs up
  close(slave);
  for (int i = 0; i < 20 && !line->CarrierLost(); ++i) {
    line->ByteWaiting();
    line->SendPending();
    usleep(10000);
  }
  EXPECT_TRUE(line->CarrierLost());
  line->Close();
}

TEST(SerialLineTest, KeepsTheSpeedAndSetsTheFlowModeAsked) {
  struct Case {
    int flow;
    bool xon, rtscts;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const Case& c : cases) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);  // the speed the host set
    SysSettings s;
    s.transport = SysSettings::Transport::kSerial;
    s.serialDevices["base_3f8"] = name;  // a base address picks its own device first
    std::unique_ptr<CallerLine> line = MakeCallerLine(s);
    ASSERT_EQ(line->Open(0x3F8, 4, c.flow, false), 0x1954) << c.flow;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400)) << c.flow;
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon) << c.flow;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon) << c.flow;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts) << c.flow;
    line->Close();
    close(slave);
    close(master);
  }
}

TEST(SerialLineTest, PortsAndBaseAddressesPickTheDevice) {
  SysSettings s;
  EXPECT_EQ(MakeCallerLine(s) != nullptr, true);
  s.transport = SysSettings::Transport::kSerial;
  s.serialDevices["base_2f0"] = "/nonexistent/tty";
  std::unique_ptr<CallerLine> line = MakeCallerLine(s);
  EXPECT_EQ(line->Open(0x2F0, 5, 0, false), ENOENT);
  EXPECT_EQ(line->Open(0x123, 5, 0, false), ENODEV);  // no device for that address

  s.serialDevices["com3"] = "/dev/ttyUSB0";
  struct Case {
    int port;
    const char* device;
  } cases[] = {{1, "/dev/ttyS0"}, {2, "/dev/ttyS1"}, {3, "/dev/ttyUSB0"}, {4, "/dev/ttyS3"},
               {0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyUSB0"}, {0x2E8, "/dev/ttyS3"},
               {0x2F0, "/nonexistent/tty"}, {0x123, ""}};
  for (const Case& c : cases) EXPECT_EQ(SerialDevice(s, c.port), c.device) << c.port;
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// Runs `body` in a child whose standard input and output are the given descriptors; the child's
// exit code is the number of failed checks.
int InChildWithStdio(int in, int out, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(StdioLineTest, CarrierLostAtEndOfInputAndOnFailedWrite) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  ASSERT_EQ(write(input[1], "HI\r", 3), 3);
  close(input[1]);  // the caller typed three bytes, then the BBS closed the line
  close(output[0]);  // and nobody reads what we send
  int failures = InChildWithStdio(input[0], output[1], [] {
    signal(SIGPIPE, SIG_IGN);
    SysSettings s;
    std::unique_ptr<CallerLine> line = MakeCallerLine(s);
    int bad = 0;
    if (line->Open(1, 4, 0, false) != 0x1954) ++bad;
    if (line->PollFd() != 0) ++bad;
    std::string got;
    while (line->ByteWaiting()) got += static_cast<char>(line->ReadByte());
    if (got != "HI\r") ++bad;
    if (!line->CarrierLost()) ++bad;  // end of input
    return bad;
  });
  EXPECT_EQ(failures, 0);

  int input2[2];
  ASSERT_EQ(pipe(input2), 0);
  failures = InChildWithStdio(input2[0], output[1], [] {
    signal(SIGPIPE, SIG_IGN);
    SysSettings s;
    std::unique_ptr<CallerLine> line = MakeCallerLine(s);
    int bad = 0;
    line->Open(1, 4, 0, false);
    if (line->CarrierLost()) ++bad;
    line->Send("Hello");  // the reader is gone: EPIPE, not a crash
    line->SendPending();
    if (!line->CarrierLost()) ++bad;
    return bad;
  });
  EXPECT_EQ(failures, 0);
  close(input[0]);
  close(input2[0]);
  close(input2[1]);
  close(output[1]);
}

// A caller on a pseudo-terminal who takes a piece of what waits and then nothing more: the stall
// limit counts from that piece. The terminal wakes no waiting writer for the room it makes then
// (it moves more of what was written on to the caller's side), so counting from whenever the
// writer next looked would end the write up to a whole limit late.
TEST(WriteWithinTest, StallLimitCountsFromThePieceATerminalCallerTookLast) {
  for (long takeAfterMs : {0L, 500L}) {  // 0: the caller takes nothing
    SCOPED_TRACE(takeAfterMs);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(fcntl(slave, F_SETFL, O_NONBLOCK), 0);
    const std::string text(65536, 'x');
    // Written to until it takes nothing even after a pause: the caller's side holds all it can.
    int refused = 0;
    for (int i = 0; i < 500 && refused < 2; ++i) {
      if (write(slave, text.data(), text.size()) > 0) {
        refused = 0;
      } else {
        ++refused;
        usleep(20000);
      }
    }
    ASSERT_EQ(refused, 2);

    SendLimits limits;
    limits.stallSeconds = 3;
    long tookAt = MonotonicMilliseconds();
    std::thread caller([&] {
      if (takeAfterMs == 0) return;
      usleep(static_cast<useconds_t>(takeAfterMs * 1000));
      char piece[3000];  // most of what waits on its side, not all
      if (read(master, piece, sizeof piece) > 0) tookAt = MonotonicMilliseconds();
    });
    const WriteEnd end = WriteWithin(slave, false, text, limits);
    const long endedAt = MonotonicMilliseconds();
    caller.join();
    EXPECT_EQ(end, WriteEnd::kStalled);
    EXPECT_GE(endedAt - tookAt, 3000 - 100);
    EXPECT_LE(endedAt - tookAt, 3000 + 1000 + 600);  // the room is seen within a second
    close(master);
    close(slave);
  }
}

// Text sent from a file arrives as it would from memory, in order with what is sent around it,
// on every kind of line: from the file where the line takes file pages (a TCP socket, a pipe),
// from memory where it does not (a local socket, a terminal) or where the file ends sooner.
TEST(FdLineTest, TextFromAFileArrivesInOrderOnEveryLine) {
  signal(SIGPIPE, SIG_IGN);
  char path[] = "/tmp/kxsendfileXXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "Line " + std::to_string(i) + " of the file\r\n";
  ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Past the file's end the text is the sender's own (a file cut shorter after it was read).
  const std::string beyond(30000, 'z');
  auto sendAll = [&](CallerLine& line) {
    auto piece = [&](size_t from, size_t to) { line.SendFileText(file, static_cast<int64_t>(from), std::string_view(text).substr(from, to - from)); };
    line.Send("head ");
    piece(1000, 70001);      // ends inside a page: its last part is held back ...
    piece(70001, 140000);    // ... and goes with what follows it
    line.Send(" middle ");   // held text goes before other output
    piece(5, 300);           // a short piece, and one that does not follow the one before
    piece(200000, 290000);
    piece(290000, text.size());
    line.SendFileText(file, static_cast<int64_t>(text.size() - 100),
                      text.substr(text.size() - 100) + beyond);
    line.Send(" tail");
    line.SendPending();
  };
  const std::string expected = "head " + text.substr(1000, 139000) + " middle " + text.substr(5, 295) +
                               text.substr(200000) + text.substr(text.size() - 100) + beyond + " tail";
  // Reads the other end to its end while `send` runs.
  auto received = [](int fd, const std::function<void()>& send) {
    std::string got;
    std::thread reader([&] {
      char buf[65536];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    });
    send();
    reader.join();
    return got;
  };

  // A TCP connection on loopback, telnet on: 7-bit text passes it unchanged.
  {
    int door, ours;
    ASSERT_TRUE(LoopbackConnection(door, ours));
    std::unique_ptr<CallerLine> line = SocketLineOn(door);
    ASSERT_TRUE(line);
    std::string got = received(ours, [&] {
      sendAll(*line);
      line->Close();
      shutdown(door, SHUT_WR);
    });
    EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
    EXPECT_EQ(fcntl(door, F_GETFL) & O_NONBLOCK, 0);
    close(door);
    close(ours);
  }
  // A local socket pair.
  {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::unique_ptr<CallerLine> line = SocketLineOn(sv[0]);
    ASSERT_TRUE(line);
    std::string got = received(sv[1], [&] {
      sendAll(*line);
      line->Close();
      shutdown(sv[0], SHUT_WR);
    });
    EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
    close(sv[0]);
    close(sv[1]);
  }
  // A pipe and a terminal as standard output.
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    int input[2], output[2];
    ASSERT_EQ(pipe(input), 0);
    if (terminal) {
      ASSERT_EQ(openpty(&output[0], &output[1], nullptr, nullptr, nullptr), 0);
      struct termios raw;
      ASSERT_EQ(tcgetattr(output[1], &raw), 0);
      cfmakeraw(&raw);
      ASSERT_EQ(tcsetattr(output[1], TCSANOW, &raw), 0);
    } else {
      ASSERT_EQ(pipe(output), 0);
    }
    int failures = 0;
    std::string got = received(output[0], [&] {
      failures = InChildWithStdio(input[0], output[1], [&] {
        SysSettings s;
        std::unique_ptr<CallerLine> line = MakeCallerLine(s);
        if (line->Open(1, 4, 0, false) != 0x1954) return 1;
        sendAll(*line);
        line->Close();
        return 0;
      });
      close(output[1]);
      if (terminal) {
        // The terminal's reader stops at the hang-up once all is read.
        usleep(100000);
      }
    });
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(got == expected) << got.size() << " bytes, not " << expected.size();
    close(output[0]);
    close(input[0]);
    close(input[1]);
  }
  close(file);
}

// A caller who takes nothing ends the door at the stall limit while text goes out from a file,
// whatever the board does to its side of the socket meanwhile: a low-water mark of unsent bytes
// set and cleared again and again, behind each look the door takes, never keeps a send waiting
// inside the kernel.
TEST(FdLineTest, FileSendsEndAtTheStallLimitWhateverLowWaterMarkTheBoardSets) {
  signal(SIGPIPE, SIG_IGN);
  char path[] = "/tmp/kxlowwaterXXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  const std::string text(32 << 20, 'x');
  ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  int door, caller;
  ASSERT_TRUE(LoopbackConnection(door, caller));
  // The caller's side acknowledges what its buffer holds: a small one stops doing so soon.
  const int small = 64 * 1024;
  setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::unique_ptr<CallerLine> line = SocketLineOn(door);
  ASSERT_TRUE(line);
  SendLimits limits;
  limits.stallSeconds = 2;
  line->SetSendLimits(limits);
  std::atomic<bool> sending{true};
  std::thread board([&] {
    for (int mark = 0; sending; mark ^= 1) {
      setsockopt(door, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &mark, sizeof mark);
      usleep(50);
    }
  });
  const long start = MonotonicMilliseconds();
  for (size_t at = 0; at < text.size() && !line->CarrierLost(); at += 1 << 20)
    line->SendFileText(file, static_cast<int64_t>(at), std::string_view(text).substr(at, 1 << 20));
  line->SendPending();
  const long took = MonotonicMilliseconds() - start;
  sending = false;
  board.join();
  EXPECT_TRUE(line->CarrierLost());
  EXPECT_LT(took, 15000);  // the stall limit after the last bytes acknowledged, not never
  close(door);
  close(caller);
  close(file);
}

}  // namespace
}  // namespace kx
