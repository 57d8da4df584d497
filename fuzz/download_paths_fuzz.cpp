// The download-path list on any bytes: entries are whole lines without line ends.
#include <string_view>

#include "viewer/commands/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& entry : kx::ParseDownloadPathList(text)) {
    if (entry.find_first_of("\r\n") != std::string::npos) __builtin_trap();
  }
  return 0;
}
