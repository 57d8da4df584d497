// FLAG.DAT on any bytes: the pattern list stops where it should and every pattern can be matched
// against a member name.
#include <string_view>

#include "viewer/catalogue/catalogue.h"
#include "viewer/commands/flagging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& spec : kx::ParseFlagSpecifications(text)) {
    if (spec.empty() || spec.size() > kx::kFlagSpecLength) __builtin_trap();
    (void)kx::MatchWildcard("README.TXT", spec);
    (void)kx::MatchWildcard(spec, "*.*");
  }
  return 0;
}
