// The sysop's two status rows below the output window, and the sysop keys.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct Session;

struct StatusState {
  uint8_t statusAttr = 7;
  int helpShown = 0;
  long helpUntil = 0;
  std::string shownMinutes;
};

void DetectDisplayAdapter(Session& s);  // start-up step 8
void DrawStatusLine(Session& s);
void UpdateStatusClock(Session& s);
// A local key while ReadLine waits: true when it was a sysop key (consumed).
bool HandleSysopKey(Session& s, int key);
// Once a round of the input wait: the help time-out and the minutes shown.
void StatusLineTick(Session& s);

}  // namespace kx
