// The viewer's positional configuration file on any bytes: the fixed corrections always hold.
#include <string>

#include "viewer/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kx::Config c = kx::ParseConfiguration(text);
  if (c.promptText.size() > 63) __builtin_trap();
  if (c.flagArchiveLimit < 2 && c.keepFlagArchive != 0) __builtin_trap();
  if (!c.readDefault.empty() && c.readDefault.find_first_of("?*") == std::string::npos) __builtin_trap();
  if (c.readQuestion.empty()) __builtin_trap();
  if (kx::SplitLines(text, 22).size() > 22) __builtin_trap();
  (void)kx::ParseNumber(text);
  return 0;
}
