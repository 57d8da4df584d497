// The local window drawing what an art line sends the caller: its text in the colours of its
// sequences, its cursor moves, positions and erasing, on the window's 23 rows (which scroll
// as the caller's screen does). A row of 80 characters waits at its last column for the next
// character, as the caller's terminal does, so a CR LF behind it makes no empty row.
#pragma once

#include <string>
#include <string_view>

#include "viewer/console/escape_filter.h"

namespace kx {

struct Session;

class LocalArt {
 public:
  explicit LocalArt(bool iceColours) : ice_(iceColours) {}
  // Draws `bytes` (what the escape filter passed) from the window's row and the cursor on.
  void Show(Session& s, std::string_view bytes);
  // For a window nobody sees (not painted): only its row moves on, by `lineFeeds` rows.
  void Skip(Session& s, int64_t lineFeeds);
  void Reset() { *this = LocalArt(ice_); }

 private:
  void Sequence(Session& s, char final);
  void LineFeed(Session& s);

  bool ice_;
  Pen pen_;
  int row_ = 1, col_ = 1;
  int savedRow_ = 1, savedCol_ = 1;
  bool pendingWrap_ = false;
  bool inSequence_ = false;
  std::string params_;
};

}  // namespace kx
