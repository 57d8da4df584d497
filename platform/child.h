// Child programs run from an argument vector: no shell ever sees a member name or a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {

// An archiver that runs this long is taken to hang (a damaged archive, a tool waiting for
// something it will never get) and is ended.
constexpr int kChildTimeLimitSeconds = 300;

struct ChildRequest {
  std::vector<std::string> argv;  // argv[0] is the program (a path or a name on PATH)
  std::string cwd;                // Linux directory to run in; empty = ours
  bool quiet = false;             // standard output and error to /dev/null (" > NUL")
  // Interactive (the sysop's shell, KXMM's programs): inherits our terminal and runs as long as
  // it likes. Otherwise the child runs in a session of its own without a controlling terminal,
  // with stdin /dev/null, so nothing can stop it to ask for a password.
  bool interactive = false;
  int64_t fileSizeLimit = 0;      // RLIMIT_FSIZE for the child, 0 = none
  // A non-interactive child still running after this many seconds is ended; 0 = no bound.
  int timeLimitSeconds = kChildTimeLimitSeconds;
  // A child joined to the caller's line (a file transfer): these descriptors become its standard
  // input and output, its standard error goes to /dev/null, and the wait also wakes (asking
  // `stillWanted`) when `wakeFd` is readable. -1: not used.
  int stdinFd = -1, stdoutFd = -1, wakeFd = -1;
};

struct ChildResult {
  bool started = false;  // false: the program could not be run (errorNumber says why)
  int exitCode = -1;     // -1 when it was ended or its end was not seen
  int errorNumber = 0;
  bool timedOut = false;  // ended for running past its time limit
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the child and waits. `stillWanted` is asked about once a tick while it runs, and at once
  // when the caller's line has something; when it answers false (the caller hung up, the time
  // ran out) the child's process group is ended. The child gets descriptors 0-2 only.
  virtual ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) = 0;
};

class SystemChildRunner : public ChildRunner {
 public:
  ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) override;

  // Called before the child starts and before every wait for it: hand over output held for the
  // caller (which also has the line looked at again).
  std::function<void()> beforeWait;
  // The caller's line (-1 for none): watched while the child runs, so a hang-up is seen at once.
  std::function<int()> lineFd;
  // How often `stillWanted` is asked while neither the child nor the line has anything.
  std::chrono::milliseconds checkEvery{55};
};

// The program's Linux path: `name` inside `directory` when the directory is given, else looked up
// on PATH. Empty when it cannot be found or is not executable.
std::string FindProgram(const std::string& directory, const std::string& name);

}  // namespace kx
