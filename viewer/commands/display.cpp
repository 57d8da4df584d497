#include "viewer/commands/display.h"

#include <optional>
#include <vector>

#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/level.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int64_t kDisplayBlock = 1024;

// Every occurrence of `macro` replaced, left to right; a value that itself holds macro text is
// not scanned again.
void ReplaceAll(std::string& line, const std::string& macro, const std::string& value) {
  std::string out;
  size_t from = 0;
  for (size_t at; (at = line.find(macro, from)) != std::string::npos; from = at + macro.size()) {
    out.append(line, from, at - from);
    out += value;
  }
  if (from == 0) return;
  out.append(line, from, std::string::npos);
  line = std::move(out);
}

std::string NamePart(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Padded(std::string name) {
  if (name.size() < 12) name.resize(12, ' ');
  return name;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsCode(const std::string& line, size_t at) {
  return at + 4 <= line.size() && line[at] == '@' && line[at + 1] == 'X';
}

// The reset sequence and the colour of the code at line[at] ("@X" + background + foreground);
// the local colour follows. Returns whether the colour blinks.
bool ApplyCode(Session& s, const std::string& line, size_t at, std::string& sequence) {
  int b = HexDigit(line[at + 2]);
  int f = HexDigit(line[at + 3]);
  ConsoleState& c = s.con;
  c.fgColour = f < 0 ? 7 : (f & 7);
  c.brightFlag = f >= 8 ? 1 : 0;
  c.bgColour = b < 0 ? 0 : (b & 7);
  c.blinkFlag = b >= 8 ? 1 : 0;
  bool blink = c.blinkFlag == 1;
  BuildColour(s);
  sequence = "\x1b[0m" + c.ansiPrefix;
  return blink;
}

void EchoLocal(Session& s, const std::string& text, int lineEnd) {
  s.con.lineText = text;
  s.con.lineEnd = lineEnd;
  ShowLocal(s);
  s.con.lineEnd = 0;
}

// One line with ANSI colour: pieces on the local screen in their colours, the whole line with
// its sequences to the caller, then the pager.
void SendAnsiLine(Session& s, const std::string& line) {
  std::string remote;
  bool blink = false;
  size_t at = line.find("@X");
  while (at != std::string::npos && !IsCode(line, at)) at = line.find("@X", at + 1);
  if (at == std::string::npos) {
    EchoLocal(s, line, 0);
    remote = line;
  } else {
    EchoLocal(s, line.substr(0, at), 1);
    remote = line.substr(0, at);
    while (at != std::string::npos) {
      std::string sequence;
      blink = ApplyCode(s, line, at, sequence);
      remote += sequence;
      size_t textFrom = at + 4;
      size_t next = line.find("@X", textFrom);
      while (next != std::string::npos && !IsCode(line, next)) next = line.find("@X", next + 1);
      std::string text = line.substr(textFrom, next == std::string::npos ? std::string::npos
                                                                          : next - textFrom);
      EchoLocal(s, text, 1);
      remote += text;
      at = next;
    }
    EchoLocal(s, "", 0);
  }
  if (!s.caller.localConsole) {
    s.con.rawOut = remote + (blink ? "\x1b[0m" : "") + "\r\n";
    SendRaw(s);
  }
  CheckInterrupt(s);
}

// Without ANSI: the codes removed, at most 79 characters, through the message line.
void SendPlainLine(Session& s, std::string line) {
  for (size_t at = line.find("@X"); at != std::string::npos; at = line.find("@X", at)) {
    if (IsCode(line, at)) {
      line.erase(at, 4);
    } else {
      ++at;
    }
  }
  if (line.size() > 79) line.resize(79);
  s.con.fgColour = 7;
  s.con.brightFlag = 0;
  s.con.lineText = line;
  s.con.lineEnd = 0;
  SendLine(s);
}

// Time and carrier before each line; a remote caller whose time is used up ends the session
// with the flag archive left off the flag line.
void CheckTimeAndCarrier(Session& s) {
  UpdateClock(s);
  if (!s.caller.localConsole && !s.utilityMode) {
    if (s.clk.now > s.clk.sessionEnd) {
      s.flag.flagArchiveLeftOff = true;
      EndSession(s);
    }
  }
  CheckCarrier(s);
}

}  // namespace

std::string FillDisplayMacros(const Session& s, std::string line) {
  std::string viewed = NamePart(s.targetFile);
  std::string flagFile = NamePart(s.cfg.flagArchivePath);
  ReplaceAll(line, "@FILENAME@", viewed);
  ReplaceAll(line, "@FILENAMEPD@", Padded(viewed));
  ReplaceAll(line, "@FLAGFILE@", flagFile);
  ReplaceAll(line, "@FLAGFILEPD@", Padded(flagFile));
  return line;
}

void ShowDisplayFile(Session& s, const std::string& path) {
  s.con.fgColour = 7;
  s.con.bgColour = 0;
  s.in.pagingActive = 1;
  s.in.lineCount = 0;
  s.in.interruptible = 1;
  std::optional<int64_t> size = s.plat.files->Size(path);
  if (!size) {
    s.errorFileName = path;
    ReportFileError(s);
    return;
  }
  bool ansi = s.caller.ansiGraphics;
  if (ansi) s.con.localAttr = AttributeOf(7, 0);
  const int64_t total = *size;
  int64_t pos = 0;
  while (pos < total) {
    bool lastBlock = total - pos < kDisplayBlock;
    int64_t want = std::min(kDisplayBlock, total - pos);
    // One byte more than the block, to know whether a CR at its end has its LF behind it.
    std::optional<std::string> got = s.plat.files->ReadAt(path, pos, static_cast<size_t>(want + 1));
    if (!got || got->empty()) break;
    const std::string& block = *got;
    int64_t n = std::min<int64_t>(want, static_cast<int64_t>(block.size()));
    // Lines end at CR (with the LF behind it) or at a lone LF; text after the last line end of a
    // block is read again at the start of the next one.
    int64_t lineStart = 0, consumed = 0;
    std::vector<std::string> lines;
    for (int64_t i = 0; i < n; ++i) {
      char c = block[static_cast<size_t>(i)];
      if (c != '\r' && c != '\n') continue;
      lines.push_back(block.substr(static_cast<size_t>(lineStart), static_cast<size_t>(i - lineStart)));
      if (c == '\r' && i + 1 < static_cast<int64_t>(block.size()) && block[static_cast<size_t>(i + 1)] == '\n') ++i;
      lineStart = consumed = i + 1;
    }
    if (lastBlock && lineStart < n) {
      // The file's last line, also without a line end; a DOS end-of-file mark alone is none.
      std::string last = block.substr(static_cast<size_t>(lineStart), static_cast<size_t>(n - lineStart));
      if (last != "\x1a") lines.push_back(std::move(last));
    } else if (consumed == 0) {
      // A line longer than a block: shown as one line, and the display goes on after it.
      lines.push_back(block.substr(0, static_cast<size_t>(n)));
      consumed = n;
    }
    for (const std::string& raw : lines) {
      std::string line = FillDisplayMacros(s, raw);
      CheckTimeAndCarrier(s);
      if (ansi) {
        SendAnsiLine(s, line);
      } else {
        SendPlainLine(s, line);
      }
      if (s.in.abortFlag) {
        s.level().cat.listingStopped = true;
        s.in.abortFlag = 0;
        return;
      }
    }
    if (lastBlock) break;
    pos += consumed;
  }
}

}  // namespace kx
