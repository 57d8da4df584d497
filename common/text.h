// Text helpers both programs share: DOS-style upper case and blank trimming.
#pragma once

#include <string>
#include <string_view>

namespace kx {

// a-z to A-Z; every other byte (code page 437 letters included) stays as it is.
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Leading and trailing blanks removed.
inline std::string TrimBlanks(std::string_view text) {
  size_t a = text.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  size_t b = text.find_last_not_of(' ');
  return std::string(text.substr(a, b - a + 1));
}

}  // namespace kx
