// The pager: the "More?" stop after each page and the caller's answer to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kx {

struct Session;
class GrowingCopy;

// What is being shown: name, lines shown and total units for the percentage, the pager kind, the
// text viewer's visible columns and the requests the pager leaves for it.
struct DisplayState {
  std::string displayPath;  // DOS path opened: work directory + member, or the plain file
  std::string displayName;  // name used in messages
  int64_t fileSize = 0;
  int savedPageLength = 0;
  int32_t linesShown = 0;   // text: lines taken from the file; hex: bytes shown
  int32_t totalUnits = 0;   // hex: the file size
  // Text: counts the lines on until more than n are known, or all of them, and gives the lines
  // known. A text is counted only as far as a percentage or a find needs.
  std::function<int32_t(int64_t n)> countLines;
  bool showPercent = false;
  int pagerKind = 0;        // 0 simple prompt; 1 text prompt; 2 text prompt with (R)epeat
  bool notText = false;
  bool lineLimitHit = false;

  // The text viewer's view of each line: columns 1-79 or 54 on.
  int colStart = 1, colCount = 79;
  bool onFoundPage = false;
  bool screenDisturbed = false;
  std::string searchText;

  // Requests from the pager, carried out by the text viewer.
  bool findReq = false, repeatReq = false, pageUpReq = false, pageUpFromFound = false;
  bool topReq = false, scrollReq = false, scrollOnFound = false, flagWholeReq = false;
  std::string flagWord;  // FL, FLA or FLAG as answered at the pager

  // The copy being shown while our own reader still decodes it (null for every other copy).
  std::shared_ptr<GrowingCopy> growing;
};

// After every counted line while paged output is on (and directly by the text viewer with the
// line count at the page length): at a full page, the prompt and the answer. The caller looks at
// abortFlag and the request flags afterwards.
void PagerCheck(Session& s);

// The percentage part of the prompt: "(" + name + " " + pct + "%), " or "".
std::string PercentPart(const DisplayState& d);

}  // namespace kx
