// Text helpers both programs share: DOS-style upper case, blank trimming and words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The words of a text: what stands between runs of white space (blank, tab, CR, LF, VT, FF).
inline std::vector<std::string> SplitWords(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  std::vector<std::string> words;
  size_t a = text.find_first_not_of(kWhite);
  while (a != std::string_view::npos) {
    size_t b = text.find_first_of(kWhite, a);
    words.emplace_back(text.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    a = b == std::string_view::npos ? b : text.find_first_not_of(kWhite, b);
  }
  return words;
}

}  // namespace kx
