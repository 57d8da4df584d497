// What of a file's escape sequences may reach a caller: an allow-list, read as if a byte at a
// time so that a sequence split across reads is judged whole. Colours, cursor moves, cursor positions,
// erasing and the saved cursor pass; everything else (window titles, the clipboard, device
// strings, private modes, reports that answer back on the line, key redefinitions, a reset of the
// terminal) is dropped from its ESC to its last byte, and no control byte but TAB, CR and LF gets
// through. A caller without ANSI gets the text alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// The colours the passed sequences have put in force (SGR), for sending again after a prompt and
// for drawing the local screen.
struct Pen {
  int fg = -1, bg = -1;  // ANSI colour 0-7, 8-15 for the bright ones (90-97, 100-107); -1 default
  bool bold = false, underline = false, blink = false, reverse = false;

  // One sequence that puts these colours in force from any state: ESC [0 ... m.
  std::string Sequence() const;
  // The PC video attribute of the pen (blink as bit 7, or as a bright background with iCE
  // colours).
  uint8_t Attribute(bool iceColours) const;
  // Applies one SGR sequence's parameters ("1;33;44"; empty means 0).
  void Apply(std::string_view params);
};

class EscapeFilter {
 public:
  enum class Form {
    kAnsi,  // text and the allowed sequences, as they are
    kText,  // text alone; a cursor-forward ESC [ n C becomes n blanks (at most 80)
  };
  explicit EscapeFilter(Form form) : form_(form) {}

  // Appends to `out` what the caller gets of `in`. A sequence still open at the end of `in` is
  // held until a later Feed ends it.
  void Feed(std::string_view in, std::string& out);
  // The line feeds of what passed whole: how many, and whether one of them has no CR before it
  // (or begins it).
  struct Feeds {
    int64_t count = 0;
    bool bare = false;
  };
  // The same, but when all of `in` reaches the caller as it stands, true, `out` untouched and
  // `feeds` those of `in`.
  bool Passes(std::string_view in, std::string& out, Feeds& feeds);
  // Back to the start: no sequence open, the default pen.
  void Reset();
  const Pen& pen() const { return pen_; }
  // Whether pen() follows the colours (on unless turned off): a display that prompts no more
  // (non-stop) has no use for them.
  void TrackColours(bool on) { trackColours_ = on; }

 private:
  enum class State : uint8_t { kText, kEsc, kEscPart, kCsi, kCsiQuote, kString, kStringEsc };
  void Csi(unsigned char final, std::string& out);
  void Ground(unsigned char b, std::string& out);
  void StartCsi();
  const unsigned char* WholeCsi(const unsigned char* p, const unsigned char* end, bool& passes);

  Form form_;
  bool trackColours_ = true;
  bool whole_ = false, passedWhole_ = false;  // Passes() at work, and what it found
  Feeds feeds_;  // of what Passes() has found passing
  State state_ = State::kText;
  Pen pen_;
  // The open CSI: its bytes from ESC on (while it may still pass), and whether it still may.
  std::string held_;
  bool allowed_ = true;
  int params_ = 1, digits_ = 0;
  size_t length_ = 0;  // of the open sequence, allowed or not
};

}  // namespace kx
