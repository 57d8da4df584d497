// Small text helpers of the manager: DOS-style upper case, blank trimming, repeated characters.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

inline std::string UpperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Leading and trailing blanks removed.
inline std::string TrimBlanks(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// n times the code page 437 character ch.
inline std::string RepeatChar(uint8_t ch, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(ch));
}

}  // namespace kx
