#include "viewer/commands/art.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "viewer/commands/extract.h"
#include "viewer/console/output.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr size_t kSauceSize = 128;
constexpr size_t kCommentLine = 64;
constexpr char kCtrlZ = '\x1a';
constexpr size_t kTitleWidth = 79;

// A SAUCE field: bytes that cannot be shown dropped, blanks around it trimmed.
std::string Field(std::string_view record, size_t at, size_t length) {
  std::string out;
  for (char c : record.substr(at, length)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7f) out += c;
  }
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Where the text before the SAUCE record `record` (the last 128 bytes of `size`) ends: before the
// comment block when `idAt` (the 5 bytes at an offset) finds it where the record says.
int64_t SauceStart(int64_t size, std::string_view record, const std::function<std::string(int64_t)>& idAt) {
  int64_t start = size - static_cast<int64_t>(kSauceSize);
  const int comments = static_cast<unsigned char>(record[104]);
  const int64_t block = start - static_cast<int64_t>(5 + kCommentLine * static_cast<size_t>(comments));
  if (comments > 0 && block >= 0 && idAt(block) == "COMNT") start = block;
  return start;
}

bool IsSauce(std::string_view record) { return record.size() == kSauceSize && record.substr(0, 7) == "SAUCE00"; }

unsigned Word(std::string_view record, size_t at) {
  return static_cast<unsigned char>(record[at]) | static_cast<unsigned char>(record[at + 1]) << 8;
}

}  // namespace

bool IsArtName(const std::string& name) {
  static const char* const kEndings[] = {".ANS", ".ICE", ".ASC", ".NFO", ".DIZ"};
  for (const char* ending : kEndings) {
    const size_t n = std::strlen(ending);
    if (name.size() > n && name.compare(name.size() - n, n, ending) == 0) return true;
  }
  return false;
}

bool IsCp437Text(std::string_view sample) {
  sample = sample.substr(0, sample.find(kCtrlZ));
  bool cp437 = false;
  for (char c : sample) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 && b <= 0xfe) cp437 = true;
    else if (b == 0xff) return false;
    else if (b < 0x20 && b != '\r' && b != '\n' && b != '\t' && b != '\f' && b != 0x1b) return false;
  }
  return cp437;
}

std::string SauceTitle(std::string_view record) {
  if (record.size() < kSauceSize) return {};
  std::string head = Field(record, 7, 35);
  const std::string author = Field(record, 42, 20), group = Field(record, 62, 20);
  if (!author.empty()) head += (head.empty() ? "by " : " by ") + author;
  if (!group.empty()) head += (head.empty() ? "(" : " (") + group + ")";
  std::string date = Field(record, 82, 8);
  if (date.size() == 8 && date.find_first_not_of("0123456789") == std::string::npos) {
    date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
  }
  std::string size;
  const int dataType = static_cast<unsigned char>(record[94]), fileType = static_cast<unsigned char>(record[95]);
  // Width and height belong to character art of the ASCII, ANSI and ANSImation kinds.
  if (dataType == 1 && fileType <= 2 && Word(record, 96) > 0 && Word(record, 98) > 0) {
    size = std::to_string(Word(record, 96)) + "x" + std::to_string(Word(record, 98));
  }
  std::string line;
  for (const std::string* part : {&head, &date, &size}) {
    if (part->empty()) continue;
    if (!line.empty()) line += ", ";
    line += *part;
  }
  if (line.size() > kTitleWidth) line.resize(kTitleWidth);
  return line;
}

std::optional<ArtFile> LookAtArt(DisplayFile& file, const std::string& name, std::string_view sample, bool plainText) {
  const int64_t size = file.Size();
  // Plain text of a member still being decoded is shown as text with or without a record at its
  // end: looking for one would decode all of it before the first page.
  if (plainText && file.StillDecoding() && !IsArtName(name) && !IsCp437Text(sample)) return std::nullopt;
  std::string record(kSauceSize, '\0');
  const bool sauce = size >= static_cast<int64_t>(kSauceSize) &&
                     file.ReadAt(size - static_cast<int64_t>(kSauceSize), record.data(), kSauceSize) == kSauceSize &&
                     IsSauce(record);
  const int dataType = sauce ? static_cast<unsigned char>(record[94]) : 0;
  if (!IsArtName(name) && dataType != 1 && !IsCp437Text(sample)) return std::nullopt;
  ArtFile art;
  art.textEnd = size;
  if (sauce) {
    art.title = SauceTitle(record);
    art.iceColours = (dataType == 1 || dataType == 5) && (record[105] & 1) != 0;
    art.textEnd = SauceStart(size, record, [&file](int64_t at) {
      std::string id(5, '\0');
      id.resize(file.ReadAt(at, id.data(), id.size()));
      return id;
    });
  }
  return art;
}

void EndArtText(DisplayFile& file, const ArtFile& art) {
  file.EndAt(art.textEnd);
  // The text ends at its first Ctrl-Z, as the viewers of DOS end it: found as the display reads,
  // so that the first page does not wait for a look at all of it.
  file.EndAtFirst(kCtrlZ);
}

std::string_view ArtText(std::string_view bytes) {
  size_t end = bytes.size();
  if (end >= kSauceSize && IsSauce(bytes.substr(end - kSauceSize))) {
    end = static_cast<size_t>(SauceStart(static_cast<int64_t>(end), bytes.substr(end - kSauceSize), [bytes](int64_t at) {
      return std::string(bytes.substr(static_cast<size_t>(at), 5));
    }));
  }
  return bytes.substr(0, std::min(end, bytes.find(kCtrlZ)));
}

void ArtLines::Restart(Session& s) {
  shown_.Reset();
  shown_.TrackColours(true);
  text_.Reset();
  local_.Reset();
  if (!art_.title.empty()) Say(s, art_.title, 7, 1);
  if (ansi_) {
    s.con.rawOut = "\x1b[0m";
    SendRaw(s);
  }
}

void ArtLines::Cut(std::string& line, std::string& shown, bool piece) {
  if (!piece && !line.empty() && line.back() == '\r') line.pop_back();
  // The line feed that ended the line ends a sequence left open in it too.
  if (!piece) line += '\n';
  shown.clear();
  shown_.Feed(line, shown);
  if (ansi_) {
    std::string text;
    text_.Feed(line, text);
    line.swap(text);
  } else {
    line = shown;
  }
  if (!piece) {
    if (!shown.empty() && shown.back() == '\n') shown.pop_back();
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  for (char& c : line) c = static_cast<unsigned char>(c) < 32 ? ' ' : c;
  const size_t keep = line.find_last_not_of(' ');
  line.resize(keep == std::string::npos ? 0 : keep + 1);
}

int64_t ArtLines::SendChunk(Session& s, std::string_view bytes, bool last) {
  chunk_.clear();
  // Non-stop lasts to the end of the display: no prompt will want the colours again.
  shown_.TrackColours(false);
  // Art whose sequences all pass goes out as the file holds it, its line feeds counted on the way.
  std::string_view out = bytes;
  EscapeFilter::Feeds feeds;
  if (!shown_.Passes(bytes, chunk_, feeds)) {
    out = chunk_;
    feeds = {};
    const char* const begin = out.data();
    const char* const end = begin + out.size();
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p) {
      ++feeds.count;
      feeds.bare |= p == begin || p[-1] != '\r';
    }
  }
  int64_t lines = feeds.count;
  const bool bare = feeds.bare;  // a line feed without its CR
  const bool unended = last && !out.empty() && out.back() != '\n';
  if (bare || unended) {
    std::string lined;
    lined.reserve(out.size() + static_cast<size_t>(lines) + 2);
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r')) lined += '\r';
      lined += out[i];
    }
    if (unended) {
      lined += "\r\n";
      ++lines;
    }
    chunk_.swap(lined);
    out = chunk_;
  }
  if (s.caller.displayOn != 0 && s.plat.screen->Painted()) local_.Show(s, out);
  else if (s.caller.displayOn != 0) local_.Skip(s, lines);
  SendBatchBytes(s, out);
  return lines;
}

void ArtLines::Send(Session& s, const std::string& shown, bool piece) {
  s.con.lineText = shown;
  s.con.lineEnd = piece ? 1 : 0;
  SendArtLine(s, local_);
}

}  // namespace kx
