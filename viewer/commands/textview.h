// The text viewer: pages of a text file with find, repeat, page up, top, sideways scrolling and
// the line limit. Reads 2048-byte blocks (a non-stop display 64 KB at a time); never holds the
// file.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/commands/extract.h"

namespace kx {

struct Session;

// Shows the open file (s.disp set up by the extraction) from the top, every byte of it: lines end
// at line feeds (CR LF or LF); a line longer than a block is shown in pieces. Returns into
// EndDisplay.
// With `art`, the file is art: its lines go through the escape filter whole, never cut.
struct ArtFile;
void ShowTextFile(Session& s, DisplayFile& file, const ArtFile* art = nullptr);

// Lines of a file for the percentage, as they are shown: LF bytes, plus one when the last byte is
// not LF, where a line longer than a block counts once for each piece of it shown.
int32_t CountLines(DisplayFile& file);

// The "<==" marker after a found line of `lineLength` characters (without ANSI colour).
std::string FoundLineMarker(int lineLength);

}  // namespace kx
