// Art ([view] art = yes): ANSI and CP437 pictures, and release notes drawn with box characters,
// shown as they were drawn instead of as a hexadecimal dump. Which files are art, where their
// text ends (the first Ctrl-Z, and never the SAUCE record behind it), the line that names a
// piece from its SAUCE record, and its lines as the text viewer sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/console/escape_filter.h"
#include "viewer/console/local_art.h"

namespace kx {

struct Session;
class DisplayFile;

struct ArtFile {
  int64_t textEnd = 0;  // the text is the file's bytes before this, up to its first Ctrl-Z
  std::string title;    // "Title by Author (Group), 2026-01-01, 80x40"; "" without SAUCE
  bool iceColours = false;  // SAUCE: blink stands for bright backgrounds
};

// .ANS .ICE .ASC .NFO .DIZ (upper-case name).
bool IsArtName(const std::string& name);
// Text in CP437: bytes 0x80-0xFE among it, and no control byte but CR, LF, TAB, FF and ESC
// before the first Ctrl-Z.
bool IsCp437Text(std::string_view sample);
// The line naming a piece from its 128-byte SAUCE record: the fields that are not blank, without
// bytes that cannot be shown.
std::string SauceTitle(std::string_view record);
// The art of an open file: by its name, its SAUCE record (data type 1, character) or its CP437
// text (`sample`: its first bytes; `plainText`: the sample reads as text without art). nullopt:
// not art.
std::optional<ArtFile> LookAtArt(DisplayFile& file, const std::string& name, std::string_view sample, bool plainText);
// Every read of the file ends where the art's text does: before its SAUCE record, at its first
// Ctrl-Z.
void EndArtText(DisplayFile& file, const ArtFile& art);

// The text of art held whole (a description): up to its first Ctrl-Z, never its SAUCE record.
std::string_view ArtText(std::string_view bytes);

// The lines of art for the text viewer: what the caller is sent (through the escape filter,
// with its sequences for an ANSI caller, as text for another) and the text with the escapes
// removed that find and page-up work on.
class ArtLines {
 public:
  ArtLines(const ArtFile& art, bool ansi)
      : art_(art), ansi_(ansi), shown_(ansi ? EscapeFilter::Form::kAnsi : EscapeFilter::Form::kText),
        text_(EscapeFilter::Form::kText), local_(art.iceColours) {}
  // From the top: the title line (counted as a line of the page) and the default colours.
  void Restart(Session& s);
  // A line cut from the file (without its line feed): `shown` gets what the caller is sent,
  // `line` becomes its text (blanks for cursor forwards, no trailing blanks).
  void Cut(std::string& line, std::string& shown, bool piece);
  // Sends `shown` as a line of the page (or, when `piece`, a piece of a line longer than a
  // block, which ends no line).
  void Send(Session& s, const std::string& shown, bool piece);
  // Non-stop: `bytes`, whole lines of the file (the last may be the file's unended last line,
  // `last`), through the filter at once and sent as many lines; returns how many. Every line
  // ends in CR LF, as line by line.
  int64_t SendChunk(Session& s, std::string_view bytes, bool last);
  // The colours in force for an ANSI caller, "" for another.
  std::string Colours() const { return ansi_ ? shown_.pen().Sequence() : std::string(); }
  bool ansi() const { return ansi_; }

 private:
  ArtFile art_;
  bool ansi_;
  EscapeFilter shown_, text_;
  LocalArt local_;
  std::string chunk_;  // what SendChunk sends
};

}  // namespace kx
