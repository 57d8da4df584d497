// The GIF picture's screen descriptor: one line with width, height, colours, size and name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

struct Session;

struct GifHeader {
  bool isGif = false;  // the first 3 bytes are "GIF"
  int16_t width = 0, height = 0;
  int colours = 0;
};

// From the first 12 bytes of the file; fields past the end of a short file read as zero.
GifHeader ParseGifHeader(std::string_view first12);

// The data line under the GIF column header.
std::string GifLine(const GifHeader& gif, int64_t fileLength, const std::string& name);

// The GIF view of s.targetFile. true: the caller is to be asked for another file (multi-file
// viewing); false: the view is over (the caller ends it with FinishView).
bool ShowGifView(Session& s);

}  // namespace kx
