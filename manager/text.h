// Small text helpers of the manager (with the shared upper case and trimming): repeated characters.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"

namespace kx {

// n times the code page 437 character ch.
inline std::string RepeatChar(uint8_t ch, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(ch));
}

}  // namespace kx
