/*
 * Shows one data line for the viewed GIF from its first 12 bytes. ShowGifView reads them,
 * ParseGifHeader decodes them and GifLine lays the values out under the column header. A file that
 * cannot be read goes the same way as one that is no GIF.
 */
#include "viewer/catalogue/gif.h"

#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/reader.h"
#include "viewer/session.h"

namespace kx {

GifHeader ParseGifHeader(std::string_view first12) {
  GifHeader gif;
  gif.isGif = first12.substr(0, 3) == "GIF";
  gif.width = static_cast<int16_t>(Le16(first12, 6));
  gif.height = static_cast<int16_t>(Le16(first12, 8));
  // The low three bits n stand for 2 to the power n+1 colours: 0xF7 gives n = 7 and 2 << 7 = 256.
  gif.colours = 2 << (Byte(first12, 10) & 7);
  return gif;
}

std::string GifLine(const GifHeader& gif, int64_t fileLength, const std::string& name) {
  // The widths 7, 8, 8, 8 and 14 equal the gap plus bar pairs of the ruled row in ShowGifView, so
  // change both together.
  return RightAlign(std::to_string(gif.width), 7) + RightAlign(std::to_string(gif.height), 8) +
         RightAlign(std::to_string(gif.colours), 8) + RightAlign(std::to_string(fileLength), 8) +
         RightAlign(name, 14);
}

bool ShowGifView(Session& s) {
  Files& files = *s.plat.files;
  const std::string name = ViewedName(s);
  const int64_t length = files.Size(s.targetFile).value_or(0);
  const std::string head = files.ReadAt(s.targetFile, 0, 12).value_or(std::string());
  const GifHeader gif = ParseGifHeader(head);
  const bool multiFile = s.cfg.multiFile == 1;
  if (!gif.isGif) {
    Say(s, name + " is not in .GIF format.", 4, 1, 1);
    if (multiFile) return true;
    if (!s.doorMode) files.Remove(s.nodeDirectory + s.plat.settings.resultName);
    return false;
  }
  Say(s, " Width   Height  Colors   Size    File Name", 3, 1);
  Say(s, RuledRow({1, 6, 2, 6, 2, 6, 2, 6, 2, 12}), 6, 1);
  Say(s, GifLine(gif, length, name), 3, 1);
  if (multiFile) return true;
  EchoBlankLine(s);
  return false;
}

}  // namespace kx
