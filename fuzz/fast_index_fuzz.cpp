// A fast index file on any bytes: the lookup reads only inside the file and gives a directory
// of at most 64 characters without trailing blanks or NULs. The first byte picks the name looked
// up.
#include <string>
#include <string_view>

#include "viewer/commands/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"SAMPLE.ZIP", "1UP.ZIP", "M.TXT", "README", "Z.Z", "~X.ARJ"};
  const std::string name = kNames[data[0] % 6];
  const std::string_view index(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> dir = kx::LookUpFastIndex(index, name);
  if (dir) {
    if (dir->empty() || dir->size() > kx::kIndexDirectorySize) __builtin_trap();
    if (dir->back() == ' ' || dir->find('\0') != std::string::npos) __builtin_trap();
  }
  return 0;
}
