// DOOR32.SYS and DOOR.SYS on arbitrary bytes: a drop file is either refused with one line naming
// a line and quoting nothing of the file, or gives fields in range and a name without control
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool door32 : {true, false}) {
    kx::DropFile d;
    std::string problem = door32 ? kx::ParseDoor32Sys(text, d) : kx::ParseDoorSys(text, d);
    if (!problem.empty()) {
      if (problem.rfind("line ", 0) != 0 || problem.find('"') != std::string::npos) std::abort();
      for (char c : problem)
        if (static_cast<unsigned char>(c) < 32) std::abort();
      continue;
    }
    if (d.security < 0 || d.minutesLeft < 0 || d.node < 0 || d.callerName.empty()) std::abort();
    if (d.line != kx::DropFile::Line::kLocal && door32 && d.descriptor < -1) std::abort();
    for (char c : d.callerName)
      if (static_cast<unsigned char>(c) < 32 || c == 127) std::abort();
  }
  return 0;
}
