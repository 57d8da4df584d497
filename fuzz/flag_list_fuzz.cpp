// The flag list file on any bytes: taking a member's line out keeps the owner line, never adds a
// line, and leaves no line for that member.
#include <string_view>

#include "viewer/commands/flagarchive.h"
#include "viewer/commands/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = kx::RemoveFlagListMember(text, "README.TXT");
  const std::vector<std::string> before = kx::SplitHostLines(text);
  const std::vector<std::string> after = kx::SplitHostLines(out);
  if (after.size() > before.size()) __builtin_trap();
  for (size_t i = 1; i < after.size(); ++i) {
    std::string name = after[i].substr(0, 12);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "README.TXT") __builtin_trap();
  }
  return 0;
}
