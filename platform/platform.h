// Everything a program touches outside itself, in one place: a real set for the running program,
// a scripted set for tests (platform/scripted.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <poll.h>

#include "platform/child.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/sysini.h"

namespace kx {

struct Platform {
  SysSettings settings;
  std::string programDirectory;             // DOS-style as the programs use it, ends in "/"
  long processId = 0;                       // tells this run's own files from other nodes' 
  std::map<std::string, std::string> env;   // environment (PCBDAT, PCBDOOR, COMSPEC, SHELL, BOX)
  std::unique_ptr<Files> files;
  std::unique_ptr<CallerLine> line;
  std::unique_ptr<Screen> screen;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<ChildRunner> runner;
  // Makes the caller's line anew once a drop file has chosen the transport (settings updated);
  // empty where the line is given from outside (tests).
  std::function<std::unique_ptr<CallerLine>(const SysSettings&)> lineMaker;
  // The local screen on the terminal the program was started from, for a local session that the
  // command line took for a stdio door (empty in tests, null without a usable terminal).
  std::function<std::unique_ptr<Screen>()> sysopTerminal;
  // One line for the sysop about a start that cannot go on (standard error); tests record it.
  std::function<void(const std::string&)> reportError;
  // The same line for the system log, where the sysop looks when no log file of ours is set (or
  // none could be written); tests record it.
  std::function<void(const std::string&)> systemLog;

  std::string Env(const std::string& name) const {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  // The "largest free memory block" figure of the memory checks and the status line.
  long MemoryFree() const { return settings.memoryFree; }
};

// One line to syslog (LOG_USER, ident "talix"), as an error.
void LogToSystem(const std::string& text);

// Whether a process of that id runs on this machine (another node's run, for instance).
bool ProcessAlive(long pid);

// True once SIGHUP or SIGTERM arrived (or SIGINT or SIGQUIT after EndOnInterruptSignals): the
// session is to end as if the carrier dropped.
bool HangUpSignalled();

// poll(), except that a hang-up signal ends the wait: one that came before it or comes during it
// (none is missed in between) makes it return -1 with errno EINTR.
int PollUnlessHungUp(struct pollfd* fds, unsigned long count, int timeoutMs);

// How a write within limits ended.
enum class WriteEnd {
  kAll,
  kTimeUp,   // the caller's time ran out first: the rest was not written
  kStalled,  // nothing was taken for the stall limit
  kHungUp,   // a hang-up signal came
  kFailed,   // the descriptor failed (the reader is gone)
};

// Writes `bytes` to a non-blocking descriptor (a socket: `socket`, each send non-blocking by
// itself), waiting in poll while it takes nothing, until it takes more or the first of the
// limits or a hang-up signal ends the wait. The stall limit counts from the last bytes taken (on
// a TCP connection: acknowledged by the caller's side); on a terminal and a TCP connection they
// are seen within a second. `timed`: fd blocks instead (a terminal, on a description of our
// own), and each write waits in the kernel until all of it is taken, cut short by a timer after a
// second (SIGALRM) for the limits and the signals to be looked at again: a terminal takes a few
// KB at a time, and a non-blocking write would cost two system calls for each.
WriteEnd WriteWithin(int fd, bool socket, std::string_view bytes, const SendLimits& limits, bool timed = false);

// `length` bytes of the open file `from` at `offset` sent to `fd` by the kernel (sendfile),
// within the limits as WriteWithin writes; `sent` gets how many went. A TCP socket (`socket`)
// is given only what its send buffer has room for, and nothing from the file once it has a
// low-water mark of unsent bytes, so that the send does not wait for the caller inside the
// kernel; should it wait all the same, a timer ends the wait within a second (SIGALRM). Any
// other descriptor is non-blocking. kAll with less than
// `length` sent: the rest cannot be sent from the file (the descriptor takes no file, or the
// file ends sooner), and is for a write from memory.
WriteEnd SendFileWithin(int fd, bool socket, int from, int64_t offset, size_t length, const SendLimits& limits,
                        size_t& sent);

// SIGINT and SIGQUIT (Ctrl-C and Ctrl-\ on the terminal a door runs on, or a `kill`) end the
// session through its one exit, as a hang-up does, instead of killing the program.
void EndOnInterruptSignals();

// The real platform: KXSYS.INI, the process environment, the current directory, the transport
// and local screen the settings ask for. callerMayBeOnStdout: a start whose caller is on standard
// output when the transport is stdio (a viewer or door start); the local screen never writes
// there then. Null with `error` set to the one-line KXSYS.INI message.
std::unique_ptr<Platform> MakeSystemPlatform(bool callerMayBeOnStdout, std::string& error);

}  // namespace kx
