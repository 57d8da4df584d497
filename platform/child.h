// Child programs run from an argument vector: no shell ever sees a member name or a path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {

struct ChildRequest {
  std::vector<std::string> argv;  // argv[0] is the program (a path or a name on PATH)
  std::string cwd;                // Linux directory to run in; empty = ours
  bool quiet = false;             // standard output and error to /dev/null (" > NUL")
  bool interactive = false;       // inherits our terminal (the sysop's shell); otherwise stdin is /dev/null
  int64_t fileSizeLimit = 0;      // RLIMIT_FSIZE for the child, 0 = none
};

struct ChildResult {
  bool started = false;  // false: the program could not be run (errorNumber says why)
  int exitCode = -1;
  int errorNumber = 0;
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the child and waits. `stillWanted` is asked about once a tick while it runs; when it
  // answers false (the caller hung up, the time ran out) the child's process group is ended.
  virtual ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) = 0;
};

class SystemChildRunner : public ChildRunner {
 public:
  ChildResult Run(const ChildRequest& request, const std::function<bool()>& stillWanted) override;

  std::function<void()> beforeRun;  // e.g. hand over output held for the caller
};

// The program's Linux path: `name` inside `directory` when the directory is given, else looked up
// on PATH. Empty when it cannot be found or is not executable.
std::string FindProgram(const std::string& directory, const std::string& name);

}  // namespace kx
