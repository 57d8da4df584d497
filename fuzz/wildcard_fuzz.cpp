// The 8.3 wildcard match and the member name processing on any text.
#include <string>

#include "viewer/catalogue/catalogue.h"

// Matches the name before the first bar against the pattern after it, then checks the normalised
// name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('|');
  const std::string name = text.substr(0, cut);
  // A|B|C gives name A and pattern B|C; without a bar the whole text is the name.
  const std::string pattern = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  (void)kx::MatchWildcard(name, pattern);
  const kx::NormalisedName n = kx::NormaliseMemberName(name);
  if (n.name.size() > 12) __builtin_trap();
  if (!n.name.empty() && !kx::MatchWildcard(n.name, "*.*")) __builtin_trap();
  return 0;
}
