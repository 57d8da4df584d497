// The sysop's two status rows below the output window, and the sysop keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

struct Session;

// The fixed banner of row 24 (and of the utility-mode status row).
inline constexpr std::string_view kStatusBanner = "TALIX Archive Viewer";
// Attribute of the status rows' plain parts (black on grey).
constexpr uint8_t kStatusPlainAttr = 112;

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
