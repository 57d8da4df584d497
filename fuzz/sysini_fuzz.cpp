// KXSYS.INI parser on arbitrary text: it accepts or refuses with one line naming the file, never
// crashes, and an accepted file holds only usable values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/sysini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<kx::SysSettings> s = kx::ParseSysSettings(text, "KXSYS.INI", error);
  if (!s) {
    if (error.rfind("KXSYS.INI", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  if (s->tailLimit < 1 || s->memoryFree < 0 || s->emsPages < 0 || s->socketFd < 0) std::abort();
  for (const auto& [letter, dir] : s->drives) {
    if (letter < 'A' || letter > 'Z' || dir.empty() || dir[0] != '/') std::abort();
  }
  for (const auto& [key, command] : s->tools.commands) {
    if (kx::DefaultToolTemplates().count(key) == 0) std::abort();
    kx::ExpandToolTemplate(command, {{"archive", "A.ZIP"}, {"member", "{member}"}, {"work", "/w/"}});
  }
  return 0;
}
