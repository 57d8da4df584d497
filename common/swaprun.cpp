#include "common/swaprun.h"

#include <cerrno>
#include <cstdio>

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
  // sysop (and a full or read-only disk) the same as before.
  errno = 0;
  std::FILE* f = std::fopen(linuxPath.c_str(), "wb");
  if (f == nullptr) {
    result.swapFileFailed = true;
    result.swapError = errno != 0 ? errno : EIO;
    return result;
  }
  std::fclose(f);
  result.child = runner.Run(request, stillWanted);
  files.Remove(swapFileDosPath);
  return result;
}

}  // namespace kx
