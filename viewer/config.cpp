// The positional configuration file: reading, the fixed corrections, and the settings derived
// from the caller, the node and the disk.
#include "viewer/config.h"

#include <climits>
#include <cstdint>

#include "common/text.h"
#include "viewer/session.h"

namespace kx {
namespace {

constexpr size_t kConfigLines = 22;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Most settings are 16-bit numbers; a value outside that range is held at its nearest end.
int Number16(const std::string& text) {
  int32_t v = ParseNumber(text);
  if (v > INT16_MAX) return INT16_MAX;
  if (v < INT16_MIN) return INT16_MIN;
  return v;
}

}  // namespace

int32_t ParseNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  int64_t value = 0;
  bool hex = i + 1 < text.size() && text[i] == '&' && (text[i + 1] == 'H' || text[i + 1] == 'h');
  if (hex) {
    for (i += 2; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
      value = value * 16 + HexDigit(text[i]);
      if (value > INT32_MAX) value = INT32_MAX;
    }
  } else {
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + (text[i] - '0');
      if (value > INT32_MAX) value = INT32_MAX;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::vector<std::string> SplitLines(const std::string& text, size_t maxLines) {
  // A line ends at CR (the LF behind it belongs to the line end) or, for files written on Linux,
  // at a bare LF. A final piece without a line end is not a line.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size() && lines.size() < maxLines; ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

Config ParseConfiguration(const std::string& text) {
  std::vector<std::string> l = SplitLines(text, kConfigLines);
  l.resize(kConfigLines);
  auto line = [&](int n) -> const std::string& { return l[static_cast<size_t>(n - 1)]; };

  Config c;
  c.idleMinutes = Number16(line(1));
  c.line2 = line(2);
  c.sizeLimit = ParseNumber(line(3));
  // The work directory is made, not only found: in the spelling the sysop wrote.
  c.workDirectory = line(4);
  c.archiverDirectory = UpperAscii(line(5));
  c.readEnabled = Number16(line(6));
  c.readMinSecurity = Number16(line(7));
  c.lineLimit = ParseNumber(line(8));
  c.readDefault = line(9).find_first_of("?*") != std::string::npos ? line(9) : std::string();
  c.readQuestion = line(10).empty() ? std::string("(H)elp, Read this file?") : line(10);
  c.multiFile = Number16(line(11));
  c.flagArchiveLimit = Number16(line(12));
  c.flagArchiveMinSecurity = Number16(line(13));
  c.flagArchivePath = UpperAscii(line(14));
  c.keepFlagArchive = Number16(line(15));
  c.line16 = line(16);
  c.promptText = line(17).size() >= 64 ? line(17).substr(0, 63) : line(17);
  c.flagArchiveOnFlagLine = Number16(line(18));
  c.readableMembers = Number16(line(19));
  c.swapMode = Number16(line(20));
  c.expertFromUsersFile = Number16(line(21));
  c.line22 = line(22);
  if (c.flagArchiveLimit < 2) c.keepFlagArchive = 0;
  return c;
}

void ReadConfiguration(Session& s) {
  std::string text;
  if (!s.plat.files->ReadWhole(s.configPath, text)) {
    s.errorFileName = s.configPath;
    EndStartupOnFileError(s);
  }
  s.cfg = ParseConfiguration(text);
}

void ApplyCallerCorrections(Session& s) {
  s.cfg.flagArchivePath = ExpandNodeMacro(s, s.cfg.flagArchivePath);
  if (s.caller.security < 1) {
    s.caller.security = 0;
    s.cfg.readMinSecurity = 0;
    s.cfg.flagArchiveMinSecurity = 0;
  }
  s.cfg.menuFile = FindDisplayVariant(s, s.programDirectory + "KXMNU");
  s.cfg.menuExists = s.plat.files->Exists(s.cfg.menuFile);
}

void ApplySecurityMinimums(Session& s) {
  if (s.cfg.flagArchiveMinSecurity > s.caller.security) s.cfg.flagArchiveLimit = 0;
  if (s.cfg.readMinSecurity > s.caller.security) s.cfg.readEnabled = 0;
}

void SetUpWorkDirectory(Session& s) {
  Config& c = s.cfg;
  if (c.flagArchiveLimit == 0 && c.readEnabled == 0) return;
  // The node macro in any case: the line keeps the sysop's spelling.
  std::string dir = c.workDirectory;
  static const std::string kMacro = "@NODE@";
  for (size_t at = UpperAscii(dir).find(kMacro); at != std::string::npos;
       at = UpperAscii(dir).find(kMacro, at + s.caller.nodeText.size())) {
    dir.replace(at, kMacro.size(), s.caller.nodeText);
  }
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  // An empty line (or a lone separator) means the current directory: a bare "/" would name the
  // Linux root, which is not the board's drive that a DOS "\" meant.
  if (dir.empty()) {
    c.workDirectory.clear();
    return;
  }
  c.workDirectory = dir + "/";
  // Another node starting at the same moment may make a level between the look and the making:
  // that counts as made.
  Files& files = *s.plat.files;
  const std::string fault = files.MakeWorkDirectory(dir);
  if (fault.empty()) return;
  const std::string linuxPath = files.ToLinux(dir);
  const std::string line = "Work directory " + (linuxPath.empty() ? dir : linuxPath) + " " + fault;
  // Without one the door cannot read or flag anything, and says so where the sysop looks.
  if (!files.DirectoryExists(dir)) EndStartup(s, line, true);
  // One that is there but not ours alone: what we make in it could be swapped under us.
  c.readEnabled = 0;
  c.flagArchiveLimit = 0;
  if (s.plat.reportError) s.plat.reportError("talix: " + line);
  TellSysop(s, line);
  s.con.sysopTold = false;  // the session goes on: how it ends is still to be told
}

}  // namespace kx
