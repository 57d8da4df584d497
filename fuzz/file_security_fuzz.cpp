// The file-security list on any bytes: every line splits into its fields, and the deciding line
// is one that applies to the directory and matches the name.
#include <string_view>

#include "viewer/catalogue/catalogue.h"
#include "viewer/commands/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : kx::SplitHostLines(text)) {
    kx::SecurityLine l = kx::ParseSecurityLine(line);
    if (l.pattern.find('.') == std::string::npos) __builtin_trap();
  }
  auto found = kx::FindSecurityLine(text, "C:\\FILES\\", "X.ZIP");
  if (found) {
    if (!found->directory.empty() && found->directory != "C:\\FILES\\") __builtin_trap();
    if (!kx::MatchWildcard("X.ZIP", found->pattern)) __builtin_trap();
  }
  return 0;
}
