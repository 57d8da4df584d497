// KXMM.CNF on any bytes: seven normalised lines.
#include <string_view>

#include "manager/menu.h"

// Parses the input as one configuration and traps when a colour directory other than NONE lacks a
// closing separator; an empty one passes here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const kx::KxmmConfig c = kx::ParseKxmmConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c.colourDirectory.empty() && c.colourDirectory != "NONE") {
    const char last = c.colourDirectory.back();
    if (last != '\\' && last != '/') __builtin_trap();
  }
  (void)c.Swapping();
  (void)c.PasswordIsHash();
  return 0;
}
