// The pager: the "More?" stop after each page and the caller's answer to it.
#pragma once

#include <string>

namespace kx {

struct Session;
struct DisplayState;

// After every counted line while paged output is on (and directly by the text viewer with the
// line count at the page length): at a full page, the prompt and the answer. The caller looks at
// abortFlag and the request flags afterwards.
void PagerCheck(Session& s);

// The percentage part of the prompt: "(" + name + " " + pct + "%), " or "".
std::string PercentPart(const DisplayState& d);

}  // namespace kx
