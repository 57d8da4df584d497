#include "common/swaprun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kx {

std::string SwapErrorText(int code) {
  return "Error: " + std::to_string(code) + " attempting to swap for shell";
}

SwapRunResult SwapAndRun(Files& files, ChildRunner& runner, const std::string& swapFileDosPath,
                         const ChildRequest& request, const std::function<bool()>& stillWanted) {
  SwapRunResult result;
  std::string linuxPath = files.ToLinux(swapFileDosPath);
  if (linuxPath.empty()) {
    result.swapFileFailed = true;
    result.swapError = ENOENT;
    return result;
  }
  // Created anew and empty: there is no image to write on this platform, but the file shows the
  // sysop (and a full or read-only disk) the same as before. A link planted under its name is
  // never followed, so no other file can be emptied through it.
  errno = 0;
  int fd = open(linuxPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    result.swapFileFailed = true;
    result.swapError = errno != 0 ? errno : EIO;
    if (fd >= 0) close(fd);
    return result;
  }
  close(fd);
  result.child = runner.Run(request, stillWanted);
  files.Remove(swapFileDosPath);
  return result;
}

}  // namespace kx
