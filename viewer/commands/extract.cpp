#include "viewer/commands/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

#include "viewer/catalogue/level.h"
#include "viewer/commands/art.h"
#include "viewer/commands/decode.h"
#include "viewer/commands/flagarchive.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/nested.h"
#include "viewer/commands/read.h"
#include "viewer/commands/request.h"
#include "viewer/commands/textview.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr size_t kSampleSize = 2048;
// The archive part of a self-extractor, copied into the run's directory for the extractor.
constexpr const char* kEmbeddedCopyName = "KXEMBEDDED.LZH";
constexpr size_t kWindowSize = 64 * 1024;
// A read of this much or more, where the window does not hold it, goes straight into the
// caller's buffer: through the window it would be copied twice. The non-stop display's reads in
// colour are a little under a window, so that their lines with the colour prefixes fit the piece
// the line takes at once.
constexpr size_t kDirectRead = 16 * 1024;
// The line count's reads within this much of a member's start go into its copy, as the pages'
// do: the first page's percentage counts about this far, and a non-stop display after it then
// finds the decoder where the copy ends.
constexpr int64_t kCountedIntoCopy = 1 << 20;

// How a display ends: the copy deleted, the status written, and where the request goes on.
enum class DisplayEnd { kNextMember, kPrompt, kAnotherFile, kFinish };

void SayLine(Session& s, const std::string& text, int fg, int bright, int bell = 0) {
  Say(s, text, fg, bright, bell);
}

// A plain file's display is over: another file with multi-file viewing, else the end of the view.
void PlainFileNext(Session& s, bool deleteResult) {
  if (s.cfg.multiFile == 1) {
    AskForAnotherFile(s);
    return;
  }
  if (deleteResult && !s.doorMode)
    s.plat.files->Remove(s.nodeDirectory + s.plat.settings.resultName);
  FinishView(s);
}

bool ViewedIsArchive(const Session& s) { return s.level().cat.isArchive; }

// The common end of every display.
DisplayEnd EndDisplay(Session& s, DisplayFile& file, int index) {
  DisplayState& d = s.disp;
  s.caller.pageLength = d.savedPageLength;
  // Later listings get the simple prompt again, not the text viewer's.
  d.pagerKind = 0;
  file.Close();
  bool archive = ViewedIsArchive(s);
  // A member whose decode broke off while it was shown gets its line here, and has not been read.
  const bool wholeSoFar = EndGrowingCopy(s);
  if (archive) {
    s.plat.files->Remove(d.displayPath);
    s.req.extractedCopy.clear();
  }
  Member* m = (archive && index > 0 && index < static_cast<int>(s.level().cat.members.size()))
                  ? &s.level().cat.members[index]
                  : nullptr;
  if (d.notText) {
    if (archive) SendBlankLine(s);
    SayLine(s, d.displayName + " is not an ASCII text file.", 4, 1, 1);
    if (m && m->status != kStatusFlagged) m->status = kStatusCannotRead;
    if (!archive) return DisplayEnd::kAnotherFile;
    return s.req.wildcardWalk ? DisplayEnd::kNextMember : DisplayEnd::kPrompt;
  }
  if (d.lineLimitHit) {
    SendBlankLine(s);
    SayLine(s, "Maximum of " + std::to_string(s.cfg.lineLimit) +
                   " lines per individual file reached.", 4, 1);
    if (!archive) return DisplayEnd::kFinish;
  }
  if (m && m->status < kStatusFlagged && wholeSoFar) m->status = kStatusRead;
  if (!archive) return DisplayEnd::kFinish;
  return s.req.wildcardWalk ? DisplayEnd::kNextMember : DisplayEnd::kPrompt;
}

// "Error extracting file! (2)": the copy (or the plain file) cannot be opened as ours.
void ExtractError2(Session& s) {
  SendBlankLine(s);
  if (ViewedIsArchive(s)) SendBlankLine(s);
  SayLine(s, "Error extracting file! (2)", 4, 1, 1);
}

// What a dump line shows of each byte value: two upper-case hexadecimal digits, and its
// character (bytes below 32 as ".", all others as they are).
struct DumpForms {
  char hex[256][2];
  char shown[256];
  constexpr DumpForms() : hex{}, shown{} {
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      hex[b][0] = digits[b >> 4];
      hex[b][1] = digits[b & 15];
      shown[b] = b < 32 ? '.' : static_cast<char>(b);
    }
  }
};
constexpr DumpForms kDump;

constexpr int kDumpBytes = 24;
constexpr size_t kHexPartLength = 55;  // a blank, two digits a byte, a blank after every 4th

// The hex part of a dump line at p: a blank, then two digits a byte with a blank after every
// 4th; padded to 55 characters when the line is short. Returns the end.
char* PutHexPart(char* p, const unsigned char* bytes, int lineBytes) {
  char* const from = p;
  *p++ = ' ';
  for (int i = 0; i < lineBytes; ++i) {
    std::memcpy(p, kDump.hex[bytes[i]], 2);
    p += 2;
    if ((i & 3) == 3) *p++ = ' ';
  }
  size_t length = static_cast<size_t>(p - from);
  if (lineBytes < kDumpBytes && length < kHexPartLength) {
    std::memset(p, ' ', kHexPartLength - length);
    p = from + kHexPartLength;
  }
  return p;
}

char* PutCharPart(char* p, const unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i) *p++ = kDump.shown[bytes[i]];
  return p;
}

char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The two coloured parts of a dump line: the hex part bright cyan, the characters yellow, each
// with the colour prefix and local attribute it gets (made once for the whole dump). Without
// ANSI the colours are only noted, as a piece in its colour would note them.
struct DumpColours {
  std::string hexPrefix, charPrefix;
  uint8_t hexAttr = 7, charAttr = 7;

  explicit DumpColours(Session& s) {
    Take(s, 3, hexPrefix, hexAttr);
    Take(s, 6, charPrefix, charAttr);
  }
  // The colour the line's last part leaves pending, as the yellow piece leaves it.
  static void Pending(Session& s) {
    ConsoleState& c = s.con;
    c.bellFlag = 0;
    if (s.caller.ansiGraphics) {
      c.fgColour = 7, c.bgColour = 0, c.brightFlag = 0, c.blinkFlag = 0;  // reset by its colour
    } else {
      c.fgColour = 6, c.brightFlag = 1;
    }
  }

 private:
  static void Take(Session& s, int fg, std::string& prefix, uint8_t& attr) {
    ConsoleState& c = s.con;
    c.fgColour = fg;
    c.brightFlag = 1;
    c.bellFlag = 0;
    if (s.caller.ansiGraphics) BuildColour(s);
    prefix = c.ansiPrefix;
    attr = c.localAttr;
  }
};

// One dump line, as its two pieces in their colours and the line end in the text colour would
// go: assembled in place and handed to the caller's line at once; the time, the carrier and the
// caller's keys looked at once for it. The local window gets the pieces only when it is seen.
void SendDumpLine(Session& s, const DumpColours& k, const unsigned char* bytes, int lineBytes) {
  ConsoleState& c = s.con;
  DumpColours::Pending(s);
  StartLineBatch(s);  // the line end's colour: c.ansiPrefix, c.localAttr
  char line[256];
  char* p = PutText(line, k.hexPrefix);
  char* hex = p;
  p = PutHexPart(p, bytes, lineBytes);
  const std::string_view hexPart(hex, static_cast<size_t>(p - hex));
  p = PutText(p, k.charPrefix);
  char* chars = p;
  p = PutCharPart(p, bytes, kDumpBytes);
  const std::string_view charPart(chars, static_cast<size_t>(p - chars));
  p = PutText(p, c.ansiPrefix);
  *p++ = '\r';
  *p++ = '\n';
  if (s.caller.displayOn != 0 && s.plat.screen->Painted()) {
    const uint8_t endAttr = c.localAttr;
    for (auto [text, attr] : {std::pair{hexPart, k.hexAttr}, std::pair{charPart, k.charAttr}}) {
      c.lineText.assign(text);
      c.lineEnd = 1;
      c.localAttr = attr;
      ShowLocal(s);
    }
    c.localAttr = endAttr;
  }
  c.lineText.clear();
  c.lineEnd = 0;
  ShowLocal(s);
  SendBatchBytes(s, std::string_view(line, static_cast<size_t>(p - line)));
  s.disp.linesShown += kDumpBytes;
  EndLineBatch(s);
}

}  // namespace

void ShowHexDump(Session& s, DisplayFile& file) {
  DisplayState& d = s.disp;
  d.totalUnits = static_cast<int32_t>(std::min<int64_t>(file.Size(), INT32_MAX));
  SendBlankLine(s);
  SendBlankLine(s);
  s.in.pagingActive = 1;
  SayLine(s, "              Non-ASCII file detected - File displayed in HEX mode", 7, 1);
  const DumpColours colours(s);
  int64_t pos = 0;
  for (;;) {
    unsigned char buf[kDumpBytes];
    std::memset(buf, ' ', sizeof buf);
    size_t got = file.ReadAt(pos, reinterpret_cast<char*>(buf), kDumpBytes);
    pos += static_cast<int64_t>(got);
    // A short read is the end of the file (the length mod 24 is left), or where a member's
    // decode broke off: the line shows what was read and nothing more.
    const int lineBytes = static_cast<int>(got);
    if (lineBytes == 0) {
      SendBlankLine(s);
      return;
    }
    SendDumpLine(s, colours, buf, lineBytes);
    if (s.in.abortFlag) {
      s.in.abortFlag = 0;
      s.level().cat.listingStopped = true;
      return;
    }
    if (lineBytes != kDumpBytes || file.readError) return;
  }
}

namespace {

// Opening, measuring, text or binary, and the display itself, for an extracted copy (index > 0)
// or a plain file (index 0).
DisplayEnd ShowDisplay(Session& s, int index) {
  DisplayState& d = s.disp;
  d.savedPageLength = s.caller.pageLength;
  d.pagerKind = 0;
  s.in.pagingActive = 0;
  s.in.lineCount = 0;
  s.in.eraseAfterEnter = 1;
  d.lineLimitHit = false;
  d.notText = false;
  d.linesShown = 0;
  d.totalUnits = 0;
  d.showPercent = true;
  d.colStart = 1;
  d.colCount = 79;

  bool archive = ViewedIsArchive(s);
  DisplayFile file;
  std::string linuxPath = s.plat.files->ToLinux(d.displayPath);
  // An extracted copy must be a regular file of our own: an archive can hold a symbolic link,
  // and its target could be any file on the host.
  if (linuxPath.empty() || !file.Open(linuxPath, archive)) {
    ExtractError2(s);
    if (archive) {
      s.plat.files->Remove(d.displayPath);
      s.req.extractedCopy.clear();
      s.caller.pageLength = d.savedPageLength;
      return DisplayEnd::kPrompt;
    }
    s.caller.pageLength = d.savedPageLength;
    return DisplayEnd::kAnotherFile;
  }
  if (archive && d.growing) file.GrowWith(d.growing);
  d.fileSize = file.Size();
  std::string sample(static_cast<size_t>(std::min<int64_t>(d.fileSize, kSampleSize)), '\0');
  size_t got = sample.empty() ? 0 : file.ReadAt(0, sample.data(), sample.size());
  if (got == 0 || got < sample.size()) {
    SendBlankLine(s);
    SayLine(s, "Error evaluating file", 7, 0);
    sample.resize(got);
  }
  bool binary = SampleIsBinary(sample);
  std::optional<ArtFile> art;
  if (s.plat.settings.viewArt) art = LookAtArt(file, d.displayName, sample, !binary);
  // A non-stop display only reads on: the rest of a member still being decoded goes straight to
  // it, and the copy on disk grows no more.
  file.ForwardOnlyWhile([&s] { return s.in.pagingActive == 0; });
  if (art) {
    // Art is text in every read mode.
    sample.clear();
    EndArtText(file, *art);
    ShowTextFile(s, file, &*art);
  } else if (binary && s.cfg.readableMembers <= 0) {
    d.notText = true;
  } else if (binary) {
    ShowHexDump(s, file);
  } else {
    sample.clear();
    ShowTextFile(s, file);
  }
  return EndDisplay(s, file, index);
}

}  // namespace

namespace {

// A directory of this account that nobody else may enter: the run's private one.
bool PrivateDirectoryOf(const std::string& linuxPath) {
  const size_t slash = linuxPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : linuxPath.substr(0, slash);
  struct stat st;
  return lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

bool DisplayFile::Open(const std::string& linuxPath, bool ownCopy) {
  Close();
  readError = false;
  std::error_code ec;
  if (ownCopy) {
    auto st = std::filesystem::symlink_status(linuxPath, ec);
    if (ec || !std::filesystem::is_regular_file(st)) return false;
    if (std::filesystem::hard_link_count(linuxPath, ec) != 1 || ec) return false;
  } else if (!std::filesystem::is_regular_file(linuxPath, ec)) {
    return false;
  }
  file_ = std::fopen(linuxPath.c_str(), "rbe");  // e: close-on-exec
  if (file_ == nullptr) return false;
  struct stat st;
  sendable_ = ownCopy && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && PrivateDirectoryOf(linuxPath);
  if (std::fseek(file_, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  size_ = std::ftell(file_);
  if (size_ < 0) {
    Close();
    return false;
  }
  window_.clear();
  windowStart_ = 0;
  return true;
}

void DisplayFile::Close() {
  growing_.reset();
  forwardOnly_ = nullptr;
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  sendable_ = false;
  endByte_ = -1;
  searched_ = 0;
  window_.clear();
  windowStart_ = 0;
}

void DisplayFile::GrowWith(std::shared_ptr<GrowingCopy> copy) {
  growing_ = std::move(copy);
  if (!growing_) return;
  size_ = growing_->Size();
  held_ = 0;
}

size_t DisplayFile::Read(int64_t offset, char* out, size_t n, bool stream) {
  if (endByte_ < 0) return ReadStored(offset, out, n, stream);
  // The bytes between what was looked at and the read may end the file.
  std::string between;
  while (endByte_ >= 0 && searched_ < std::min(offset, size_)) {
    between.resize(static_cast<size_t>(std::min<int64_t>(std::min(offset, size_) - searched_, kWindowSize)));
    const size_t got = ReadStored(searched_, between.data(), between.size(), stream);
    if (got == 0) return 0;
    EndIn(searched_, between.data(), got);
  }
  return EndIn(offset, out, ReadStored(offset, out, n, stream));
}

size_t DisplayFile::EndIn(int64_t at, const char* out, size_t n) {
  if (endByte_ < 0 || at + static_cast<int64_t>(n) <= searched_) return n;
  const size_t from = static_cast<size_t>(std::max<int64_t>(searched_ - at, 0));
  if (const void* found = std::memchr(out + from, endByte_, n - from)) {
    n = static_cast<size_t>(static_cast<const char*>(found) - out);
    size_ = at + static_cast<int64_t>(n);
    endByte_ = -1;
    return n;
  }
  searched_ = at + static_cast<int64_t>(n);
  return n;
}

size_t DisplayFile::ReadStored(int64_t offset, char* out, size_t n, bool stream) {
  if (file_ == nullptr || offset < 0 || offset >= size_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset));
  if (growing_ && !stream) {
    // Decoded on a window ahead, so that the next reads find their bytes there.
    const int64_t want = std::min<int64_t>(size_, offset + static_cast<int64_t>(std::max(n, kWindowSize)));
    if (want > held_) held_ = growing_->FillTo(want);
    if (offset >= held_) {
      readError = true;
      return 0;
    }
    n = std::min<size_t>(n, static_cast<size_t>(held_ - offset));
  }
  size_t done = 0;
  while (done < n) {
    int64_t inWindow = offset - windowStart_;
    bool outside = inWindow < 0 || inWindow >= static_cast<int64_t>(window_.size());
    if (outside && n >= kDirectRead) {
      // A large read (the line count's, the non-stop display's) goes straight into the caller's
      // buffer where the window does not hold it.
      const size_t r = Fetch(offset, out + done, n - done, stream);
      if (r == 0) {
        readError = true;
        break;
      }
      done += r;
      offset += static_cast<int64_t>(r);
      continue;
    }
    if (outside) {
      window_.resize(kWindowSize);
      window_.resize(Fetch(offset, window_.data(), kWindowSize, stream));
      windowStart_ = offset;
      if (window_.empty()) {
        readError = true;
        break;
      }
      inWindow = 0;
    }
    size_t take = std::min(n - done, window_.size() - static_cast<size_t>(inWindow));
    std::memcpy(out + done, window_.data() + inWindow, take);
    done += take;
    offset += static_cast<int64_t>(take);
  }
  return done;
}

size_t DisplayFile::ReadThrough(int64_t offset, char* out, size_t n) {
  const bool past = offset + static_cast<int64_t>(n) > kCountedIntoCopy;
  return Read(offset, out, n, Streaming() || (growing_ != nullptr && past));
}

size_t DisplayFile::Fetch(int64_t offset, char* out, size_t n, bool stream) {
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - offset));
  if (growing_ && offset >= held_) return stream ? growing_->Stream(offset, out, n) : 0;
  if (growing_) n = std::min<size_t>(n, static_cast<size_t>(held_ - offset));
  for (;;) {
    const ssize_t r = pread(fileno(file_), out, n, offset);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? static_cast<size_t>(r) : 0;
  }
}

std::string HexPart(const unsigned char* bytes, int lineBytes) {
  char part[kHexPartLength];
  return std::string(part, static_cast<size_t>(PutHexPart(part, bytes, std::clamp(lineBytes, 0, kDumpBytes)) - part));
}

std::string CharPart(const unsigned char* bytes, int lineBytes) {
  std::string out(static_cast<size_t>(std::max(lineBytes, 0)), ' ');
  PutCharPart(out.data(), bytes, lineBytes);
  return out;
}

LineEndKind SampleLineEnds(const std::string& sample) {
  if (sample.find("\r\n") != std::string::npos) return LineEndKind::kCrLf;
  if (sample.find('\n') != std::string::npos) return LineEndKind::kLf;
  return LineEndKind::kNone;
}

bool SampleIsBinary(const std::string& sample) {
  return SampleLineEnds(sample) == LineEndKind::kNone ||
         sample.find_first_of(std::string("\x01\x02", 2)) != std::string::npos;
}

void RemoveStaging(Session& s) {
  if (s.req.stagingDirectory.empty()) return;
  s.plat.files->RemoveTree(s.req.stagingDirectory);
  s.req.stagingDirectory.clear();
  s.req.extractedCopy.clear();
}

namespace {

// The extractor writes into a directory of this run's own, made here and private to us; the
// member is shown or packed from there. So a member never shares a name with the node's work
// files or with another node's copies, and nobody else can put anything in its place. Its name is
// KXTMP + pid. What already holds that name is not this run's (it removes its own after every
// member) and is never used: it goes, a link as a link, and the directory is made anew. Where it
// cannot go (another account's, in a sticky work directory), a name with a random tail that
// nobody can foresee serves instead. Returns the directory's DOS path, "" when none could be made.
std::string MakeStagingDirectory(Session& s) {
  Files& files = *s.plat.files;
  const std::string base = s.cfg.workDirectory + "KXTMP" + std::to_string(s.plat.processId);
  if (files.MakePrivateDirectory(base + "\\")) return base + "\\";
  if (files.lastError != kDosFileExists) return {};
  if (files.RemoveTree(base + "\\") && files.MakePrivateDirectory(base + "\\")) return base + "\\";
  std::random_device random;
  for (int tries = 0; tries < 8; ++tries) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08X", static_cast<unsigned>(random()));
    const std::string other = base + tail + "\\";
    if (files.MakePrivateDirectory(other)) return other;
    if (files.lastError != kDosFileExists) return {};
  }
  return {};
}

// The one entry the extractor left in the run's directory, when it is a regular file (ours,
// whatever owner the extractor gave it: nobody else can write there) no larger than the member's
// size in the directory (the size every check was made with). "" for anything else: nothing, a
// link, a device, a directory, more than one file, a longer file.
std::string ExtractedCopy(Session& s, const std::string& staging, const Member& m) {
  Files& files = *s.plat.files;
  std::error_code ec;
  std::string name;
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files.ToLinux(staging), ec)) {
    name = entry.path().filename().string();
    ++entries;
  }
  if (ec || entries != 1) return {};
  const std::string copy = staging + name;
  if (!files.TakeOwnership(copy)) return {};
  const std::optional<int64_t> size = files.Size(copy);
  if (!size || *size > std::max<int64_t>(m.uncompressedSize, 0)) return {};
  return copy;
}

enum class ExtractorOutcome { kNoArchivePart, kNotStarted, kRan };

// The kind's extractor run on member m into `staging`, the run's own directory. `copy` gets the
// copy it left (ExtractedCopy), "" when it failed by its exit codes or left none that is usable.
// kNoArchivePart: the archive part of a self-extractor could not be copied out for it.
ExtractorOutcome RunExtractor(Session& s, const Member& m, const std::string& staging, std::string& copy) {
  Files& files = *s.plat.files;
  ToolArgs args;
  args.archive = ViewedFile(s);
  // The LZH extractor looks for the archive in a self-extractor only so far into it: it is given
  // a copy of the archive part, from where the catalogue found it. The copy's name is longer
  // than any member's name that is extracted, so no member can come out over it.
  const bool embeddedCopy = s.level().cat.readerKind == kKindLzh && s.level().cat.archiveStart > 0;
  if (embeddedCopy) {
    args.archive = staging + kEmbeddedCopyName;
    if (!files.CopyTail(ViewedFile(s), s.level().cat.archiveStart, args.archive)) {
      return ExtractorOutcome::kNoArchivePart;
    }
  }
  // The member as the archive stores it, so that of two names that differ only in case the
  // chosen one comes out, and only that one.
  args.member = ExtractorName(s, m);
  args.work = staging;
  ChildRequest request;
  if (!BuildToolCommand(s, ToolUse::kExtract, s.level().cat.readerKind, args, request)) {
    return ExtractorOutcome::kRan;
  }
  // The extractor may write no more than the room the disk-space check granted.
  request.fileSizeLimit = 2 * std::max<int64_t>(m.uncompressedSize, 1);
  RunTool(s, request);
  if (embeddedCopy) files.Remove(args.archive);
  CheckCarrier(s);
  if (s.req.toolNotStarted) return ExtractorOutcome::kNotStarted;
  // An extractor that reports an error (by its own exit codes) or was ended by a signal, for
  // instance at the file-size limit, may have left part of the member: never used.
  if (!ToolFailed(s, ToolUse::kExtract, s.level().cat.readerKind, s.req.toolExitCode)) {
    copy = ExtractedCopy(s, staging, m);
  }
  return ExtractorOutcome::kRan;
}

}  // namespace

void ClearStaleRunFiles(Session& s, const std::string& directory, const std::string& ending) {
  Files& files = *s.plat.files;
  std::error_code ec;
  const std::string dir = files.ToLinux(directory.empty() ? std::string(".") : directory);
  std::vector<std::string> stale;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 5 + ending.size() || name.compare(0, 5, "KXTMP") != 0 ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
      continue;
    // KXTMP + pid, or KXTMP + pid + "-" + 8 hexadecimal digits (MakeStagingDirectory).
    std::string digits = name.substr(5, name.size() - 5 - ending.size());
    if (const size_t dash = digits.find('-'); dash != std::string::npos) {
      if (digits.size() - dash != 9 ||
          digits.find_first_not_of("0123456789ABCDEF", dash + 1) != std::string::npos)
        continue;
      digits.resize(dash);
    }
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // A name with this run's own pid is not this run's either: a run keeps its files under that
    // name only within one extraction or one addition, never between commands. It is what a dead
    // run whose pid came round again left, or what someone put there.
    const long pid = std::stol(digits);
    if (pid == s.plat.processId || !ProcessAlive(pid)) stale.push_back(name);
  }
  for (const std::string& name : stale) files.RemoveTree(directory + name);
}

void ClearStaleExtractions(Session& s) {
  // Without reading or flagging there is no work directory (and none of ours in it).
  if (s.cfg.readEnabled == 0 && s.cfg.flagArchiveLimit == 0) return;
  ClearStaleRunFiles(s, s.cfg.workDirectory, "");
}

AfterMember ExtractMember(Session& s, int index) {
  DisplayState& d = s.disp;
  const Member& m = s.level().cat.members[index];
  const std::string member = s.req.spec;
  const bool flagMode = s.req.mode == RequestMode::kFlag;
  Files& files = *s.plat.files;

  s.con.lineEnd = 1;
  SayLine(s, "Checking " + s.req.activityWord + " request.  Please wait ...", 7, 1);
  // A file of that name in the work directory is another run's (or the node's own work file):
  // never deleted here. Wait for its owner once, then give up.
  const std::string leftover = s.cfg.workDirectory + member;
  if (files.Exists(leftover)) {
    Delay(s, 54);
    if (files.Exists(leftover)) {
      SendBlankLine(s);
      SayLine(s, "Error extracting file! (1)", 4, 1, 1);
      return AfterMember::kPrompt;
    }
  }
  const std::string staging = MakeStagingDirectory(s);
  if (staging.empty()) {
    SendBlankLine(s);
    SayLine(s, "Error extracting file! (1)", 4, 1, 1);
    return AfterMember::kPrompt;
  }
  s.req.stagingDirectory = staging;
  std::string copy;
  if (m.inProcess) {
    // Our own reader: it has shown why when there is no copy.
    copy = DecodeInProcess(s, index, staging, flagMode);
    if (copy.empty()) {
      RemoveStaging(s);
      if (flagMode) TakeBackFlaggedBytes(s);
      return AfterMember::kPrompt;
    }
  } else {
    const ExtractorOutcome ran = RunExtractor(s, m, staging, copy);
    if (ran == ExtractorOutcome::kNoArchivePart) {
      RemoveStaging(s);
      SendBlankLine(s);
      SayLine(s, "Error extracting file! (1)", 4, 1, 1);
      return AfterMember::kPrompt;
    }
    if (ran == ExtractorOutcome::kNotStarted) {
      RemoveStaging(s);
      return AfterMember::kPrompt;
    }
  }
  if (copy.empty()) {
    RemoveStaging(s);
    if (flagMode) {
      AddToFlagArchive(s, index, member, std::string());
    } else {
      ExtractError2(s);
    }
    return AfterMember::kPrompt;
  }
  s.req.extractedCopy = copy;
  if (flagMode) {
    AddToFlagArchive(s, index, member, copy);
    RemoveStaging(s);
    return AfterMember::kPrompt;
  }
  if (NestedArchivesOpen(s)) {
    switch (CheckNestedMember(s, index, copy)) {
      case NestedMember::kShow: break;
      case NestedMember::kOpen: return AfterMember::kPrompt;  // the copy is the driver's now
      case NestedMember::kNextMember:
        RemoveStaging(s);
        return AfterMember::kNextMember;
      case NestedMember::kPrompt:
        RemoveStaging(s);
        return AfterMember::kPrompt;
    }
  }
  d.displayPath = copy;
  d.displayName = member;
  const DisplayEnd end = ShowDisplay(s, index);
  EndGrowingCopy(s);
  RemoveStaging(s);
  return end == DisplayEnd::kNextMember ? AfterMember::kNextMember : AfterMember::kPrompt;
}

void ShowPlainFile(Session& s) {
  DisplayState& d = s.disp;
  std::string name = ViewedName(s);
  s.req.wildcardWalk = false;
  if (!CheckMemberType(s, name)) {
    PlainFileNext(s, true);
    return;
  }
  d.displayPath = s.targetFile;
  d.displayName = name;
  switch (ShowDisplay(s, 0)) {
    case DisplayEnd::kAnotherFile: PlainFileNext(s, true); return;
    default: PlainFileNext(s, false); return;
  }
}

bool ExtractQuietly(Session& s, const Member& m, std::string& bytes) {
  const std::string staging = MakeStagingDirectory(s);
  if (staging.empty()) return false;
  s.req.stagingDirectory = staging;
  std::string copy;
  const bool read = RunExtractor(s, m, staging, copy) == ExtractorOutcome::kRan && !copy.empty() &&
                    s.plat.files->ReadOwn(copy, bytes);
  RemoveStaging(s);
  return read;
}

}  // namespace kx
