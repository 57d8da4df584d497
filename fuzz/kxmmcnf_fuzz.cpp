// KXMM.CNF: any bytes as the seven positional lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manager/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kx::KxmmConfig c = kx::ParseKxmmConfig(bytes);
  // Every line but a hash in line 7 fits the old line buffer (plus the separator added).
  if (c.talixConfigName.size() > 59 || c.swap.size() > 59 || c.transferLog.size() > 59 ||
      c.talixConfigDirectory.size() > 60 || c.colourDirectory.size() > 60)
    __builtin_trap();
  if (!c.PasswordIsHash() && c.password.size() > 59) __builtin_trap();
  // Directories end in a separator (the colour directory unless it is "NONE").
  auto endsInSeparator = [](const std::string& d) {
    return !d.empty() && (d.back() == '\\' || d.back() == '/');
  };
  if (!endsInSeparator(c.talixConfigDirectory)) __builtin_trap();
  if (c.colourDirectory != "NONE" && !endsInSeparator(c.colourDirectory)) __builtin_trap();
  (void)c.PasswordIsHash();
  (void)c.Swapping();
  return 0;
}
