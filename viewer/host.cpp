// The host's door data (PCBOARD.SYS, the host configuration file, the users file, the conference
// index), the utility-mode defaults, and the caller's line.
#include "viewer/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/text.h"
#include "platform/line_transports.h"
#include "platform/line_utf8.h"
#include "viewer/dropfile.h"
#include "viewer/session.h"

namespace kx {
namespace {

constexpr size_t kPcboardSysMinimum = 129;
constexpr size_t kUserRecordSize = 400;
constexpr int64_t kConferenceRecordSize = 548;
constexpr int64_t kConferencePathOffset = 517;
constexpr size_t kConferencePathSize = 32;
constexpr size_t kHostConfigLines = 159;
constexpr int kFossilAnswer = 0x1954;
// A drop file is a few hundred bytes; a larger one is not read (it may be a link to anything).
constexpr size_t kDropFileMostBytes = 64 * 1024;

// Fields at 1-based positions, as the host's descriptions give them. Callers check the length.
uint8_t Byte(const std::string& rec, size_t pos) { return static_cast<uint8_t>(rec[pos - 1]); }
uint16_t Word(const std::string& rec, size_t pos) {
  return static_cast<uint16_t>(Byte(rec, pos) | (Byte(rec, pos + 1) << 8));
}
int16_t SignedWord(const std::string& rec, size_t pos) {
  return static_cast<int16_t>(Word(rec, pos));
}
std::string Text(const std::string& rec, size_t pos, size_t len) { return rec.substr(pos - 1, len); }

// Blanks and NULs trimmed at both ends.
std::string TrimBlanksAndNuls(const std::string& text) {
  auto padding = [](char ch) { return ch == ' ' || ch == '\0'; };
  size_t a = 0, b = text.size();
  while (a < b && padding(text[a])) ++a;
  while (b > a && padding(text[b - 1])) --b;
  return text.substr(a, b - a);
}

// A toggle as the host writes it ("-1" on, " 0" off) as -1 or 0.
int Toggle(const std::string& text) { return ParseNumber(text) != 0 ? -1 : 0; }

// Fatal message written straight on the local screen, then the pause and the end.
[[noreturn]] void FatalScreenMessage(Session& s, int row, const std::string& text) {
  Screen& screen = *s.plat.screen;
  screen.Clear(1, kScreenRows, 7);
  screen.Put(row, 1, text, 7);
  screen.Present();
  ReportToSysop(s, text);
  TellSysop(s, text);
  Delay(s, 90);
  EndSession(s);
}

void UtilityDefaults(Session& s) {
  CallerInfo& c = s.caller;
  c.ansiGraphics = false;
  c.minutesLeft = 90;
  c.displayOn = -1;
  c.ansiTerminal = 1;
  c.graphicsLetter = "A";
  s.cfg.multiFile = 0;
  s.cfg.flagArchiveOnFlagLine = 0;
  c.pageLength = 22;
  c.expertMode = true;
  c.localConsole = true;
}

// PCBOARD.SYS: the caller and the node. Ends the session when it is missing or unusable.
void ReadPcboardSys(Session& s) {
  CallerInfo& c = s.caller;
  std::string path = s.nodeDirectory + "PCBOARD.SYS";
  std::string sys, fault;
  if (!s.plat.files->ReadHandedFile(path, kDropFileMostBytes, sys, fault)) {
    const int code = s.plat.files->lastError;
    s.errorFileName = path;
    if (code == kDosFileNotFound || code == kDosPathNotFound) EndStartupOnFileError(s);
    EndStartup(s, "Error: " + path + " " + fault);
  }
  if (sys.size() < kPcboardSysMinimum || sys[84] == ' ') {
    FatalScreenMessage(s, 12, path + " is empty or is not a PCBoard 14.5+ file.");
  }

  c.displayOn = Toggle(Text(sys, 1, 2));
  c.printerOn = Toggle(Text(sys, 3, 2));
  c.pageBellOn = Toggle(Text(sys, 5, 2));
  c.alarmOn = Toggle(Text(sys, 7, 2));
  c.ansiGraphics = sys[11] == 'Y';
  c.localConsole = UpperAscii(Text(sys, 19, 5)) == "LOCAL";
  c.userRecNo = Word(sys, 24);
  c.dlAllowance = static_cast<int32_t>(SignedWord(sys, 64)) * 1024;
  c.langExt = TrimBlanksAndNuls(Text(sys, 81, 4));
  c.callerName = Text(sys, 85, 25);
  c.minutesLeft = SignedWord(sys, 110);
  c.nodeNumber = Byte(sys, 112);
  if (c.nodeNumber == 255) c.nodeNumber = Word(sys, sys.size() - 1);
  c.nodeText = c.nodeNumber >= 1 ? std::to_string(c.nodeNumber) : std::string();
  c.nodeFieldWidth = c.nodeNumber > 99 ? 3 : 2;
  char port = sys[125];
  c.portNumber = port >= '0' && port <= '9' ? port - '0' : 0;
  c.ansiTerminal = Byte(sys, 129) != 0 ? 1 : 0;
  c.confNumber = sys.size() >= 144 ? Word(sys, 143) : 0;
  c.graphicsLetter = c.ansiTerminal == 0 ? "N" : c.ansiGraphics ? "G" : "A";

  if (c.displayOn == 0) {
    s.plat.screen->Clear(1, kScreenRows, 7);
    s.plat.screen->SetCursor(23, 1, false);
  }
}

// The host configuration file: the node directory's copy, else the one PCBDAT names.
void ReadHostConfiguration(Session& s) {
  HostSettings& h = s.host;
  std::string path = s.nodeDirectory + s.plat.settings.configName;
  std::string text;
  if (!s.plat.files->ReadWhole(path, text)) {
    std::string pcbdat = s.plat.Env("PCBDAT");
    bool read = false;
    if (!pcbdat.empty() && pcbdat != path) {
      path = pcbdat;
      read = s.plat.files->ReadWhole(path, text);
    }
    if (!read) {
      s.errorFileName = path;
      EndStartupOnFileError(s);
    }
  }
  h.hostConfigPath = path;
  std::vector<std::string> l = SplitLines(text, kHostConfigLines);
  if (l.size() < kHostConfigLines) {
    // A cut file would turn its missing lines into empty paths (the conference index ".@@@").
    EndStartup(s, "Error: " + path + " is too short (" + std::to_string(l.size()) + " lines, " +
                      std::to_string(kHostConfigLines) + " needed)");
  }
  auto line = [&](int n) -> const std::string& { return l[static_cast<size_t>(n - 1)]; };
  h.usersFilePath = line(29);
  h.callerLogPath = line(30);
  h.confIndexBase = line(31);
  h.fileSecurityList = line(33);
  h.portKind = UpperAscii(line(52));
  h.flowMode = ParseNumber(line(57)) == 0 ? 2 : 0;
  h.languagesOn = ParseNumber(line(74));
  h.subscriptionsOn = ParseNumber(line(81));
  h.defaultExtension = line(96);
  h.defaultColour = ParseNumber(line(110));
  h.defaultBright = ParseNumber(line(111));
  h.printerPort = ParseNumber(line(119));
  h.portIrq = ParseNumber(line(158));
  h.portBaseHex = line(159);
}

// NOCALLER, NOLPT and NOBEEP anywhere in the command tail.
void ApplyTailSwitches(Session& s) {
  CallerInfo& c = s.caller;
  const std::string& tail = s.commandTail;
  if (tail.find("NOCALLER") != std::string::npos) c.noCallerLog = true;
  if (tail.find("NOLPT") != std::string::npos) c.printerOn = 0;
  if (tail.find("NOBEEP") != std::string::npos) {
    c.alarmOn = 0;
    c.noBeep = true;
  }
}

void ApplyHostCorrections(Session& s) {
  CallerInfo& c = s.caller;
  HostSettings& h = s.host;
  if (h.printerPort == 0) c.printerOn = 0;
  if (h.languagesOn == 0) c.langExt.clear();
  if (c.nodeNumber > 0) h.callerLogPath += c.nodeText;
  h.useFossil = h.portKind.find("PORT") != std::string::npos;
  ApplyTailSwitches(s);
}

// "(MM-DD-YY)" from a YYMMDD text.
std::string LastOnText(const std::string& yymmdd) {
  std::string d = yymmdd;
  d.resize(6, ' ');
  return "(" + d.substr(2, 2) + "-" + d.substr(4, 2) + "-" + d.substr(0, 2) + ")";
}

// The caller's record of the users file. An unreadable file is not fatal: the caller goes on with
// security level 0 and no multi-file viewing.
void ReadUsersFile(Session& s) {
  CallerInfo& c = s.caller;
  Files& files = *s.plat.files;
  c.expertMode = false;
  c.lastOnText.clear();
  if (c.userRecNo == 0) c.lastOnText = std::string(10, ' ');

  bool failed = false;
  std::optional<int64_t> size = files.Size(s.host.usersFilePath);
  if (!size) {
    failed = true;
  } else if (c.userRecNo != 0) {
    int64_t offset = (static_cast<int64_t>(c.userRecNo) - 1) * static_cast<int64_t>(kUserRecordSize);
    if (*size >= offset + static_cast<int64_t>(kUserRecordSize)) {
      std::optional<std::string> rec = files.ReadAt(s.host.usersFilePath, offset, kUserRecordSize);
      if (!rec || rec->size() < kUserRecordSize) {
        failed = true;
      } else {
        const std::string& r = *rec;
        if (s.cfg.expertFromUsersFile == 1) c.expertMode = r[98] == 'Y';
        c.security = Byte(r, 108);
        c.pageLength = Byte(r, 111) < 1 ? 23 : Byte(r, 111);
        if (s.host.subscriptionsOn != 0) {
          std::string expiry = Text(r, 186, 6);
          int32_t expiryNumber = ParseNumber(expiry);
          int32_t today = ParseNumber(s.plat.clock->DateYYMMDD());
          if (expiryNumber != 0 && ParseNumber(expiry.substr(0, 2)) > 89 && today > expiryNumber) {
            c.security = Byte(r, 192);
          }
        }
        c.timesOn = Word(r, 109);
        c.lastOnText = LastOnText(Text(r, 88, 6));
        c.dlToday = MbfDoubleToLong(reinterpret_cast<const unsigned char*>(r.data()) + 115);
      }
    }
  }
  if (failed) {
    c.usersFileError = true;
    c.lastOnText = std::string(10, ' ');
    c.security = 0;
    c.timesOn = 0;
    s.cfg.readMinSecurity = 0;
    s.cfg.multiFile = 0;
    s.cfg.flagArchiveMinSecurity = 0;
  }
}

// The drop file's name as it is stored (Linux boards write door32.sys).
std::string StoredDropFileName(Session& s) {
  std::string stored = s.plat.files->ToLinux(s.host.dropFilePath);
  size_t slash = stored.find_last_of('/');
  return slash == std::string::npos ? stored : stored.substr(slash + 1);
}

// A start the door cannot go on with: one line for the sysop on standard error and the same in
// the logs (the caller log gets logLine), then the end. Nothing has been sent to the caller's
// line.
[[noreturn]] void EndForSysop(Session& s, const std::string& errorLine, const std::string& logLine) {
  if (s.plat.reportError) s.plat.reportError("talix: " + errorLine);
  TellSysop(s, errorLine, logLine);
  EndSession(s);
}

// A drop file the door cannot start from: standard error has its Linux path, the caller log its
// name as it is stored (Linux boards write door32.sys).
[[noreturn]] void BadDropFile(Session& s, const std::string& problem) {
  EndForSysop(s, s.plat.files->ToLinux(s.host.dropFilePath) + " " + problem,
              StoredDropFileName(s) + " " + problem);
}

// What PCBOARD.SYS and the users file would give, from a DOOR32.SYS or DOOR.SYS.
void TakeDropFileCaller(Session& s, const DropFile& d) {
  CallerInfo& c = s.caller;
  c.callerName = d.callerName;
  c.userRecNo = 0;
  c.security = d.security;
  c.minutesLeft = d.minutesLeft;
  c.nodeNumber = d.node;
  c.nodeText = d.node >= 1 ? std::to_string(d.node) : std::string();
  c.nodeFieldWidth = d.node > 99 ? 3 : 2;
  c.confNumber = 0;
  c.langExt.clear();
  // No daily limit given: the allowance check never refuses.
  auto bytes = [](int64_t k) { return static_cast<int32_t>(std::min<int64_t>(k * 1024, INT32_MAX)); };
  c.dlAllowance = d.dailyLimitK > 0 ? bytes(d.dailyLimitK) : INT32_MAX;
  c.dlToday = bytes(d.downloadedTodayK);
  c.ansiGraphics = d.ansi;
  c.ansiTerminal = d.ansi ? 1 : 0;
  c.graphicsLetter = c.ansiTerminal == 0 ? "N" : c.ansiGraphics ? "G" : "A";
  c.displayOn = -1;
  c.printerOn = c.pageBellOn = c.alarmOn = 0;
  c.timesOn = 0;
  c.pageLength = 23;
  c.expertMode = false;
  c.lastOnText = std::string(10, ' ');
  // A board may write "local" for a caller it runs on a pseudo-terminal (Envy's DOOR32.SYS line 1
  // is 0): a transport the sysop set says where the caller is, so that is a caller's session.
  c.localConsole = d.line == DropFile::Line::kLocal && !s.plat.settings.transportGiven;
  c.portNumber = d.comPort;
}

// The drop file's line decides the transport unless [port] transport is set (or /CONNECT); the
// caller's line is then made anew for it. A descriptor of -1, or standard input or output that
// is no socket, is the caller on standard input and output: how ENiGMA½ and Mystic start a door.
void ChooseDropFileLine(Session& s, const DropFile& d) {
  SysSettings& set = s.plat.settings;
  if (d.line == DropFile::Line::kLocal || set.transportGiven) return;
  const bool onStdio = d.line == DropFile::Line::kComPort || d.descriptor < 0 ||
                       ((d.descriptor == 0 || d.descriptor == 1) && !IsSocketDescriptor(d.descriptor));
  if (onStdio) {
    set.transport = SysSettings::Transport::kStdio;  // a COM port the board joined to our stdio too
  } else if (d.line == DropFile::Line::kTelnet) {
    set.transport = SysSettings::Transport::kSocket;
    set.socketFd = d.descriptor;
    s.host.dropDescriptor = d.descriptor;
  } else {
    set.transport = SysSettings::Transport::kSerial;
    set.serialFd = d.descriptor;
    s.host.dropDescriptor = d.descriptor;
  }
  if (s.plat.lineMaker) s.plat.line = s.plat.lineMaker(set);
}

// DOOR32.SYS or DOOR.SYS at `path`, with [board] in place of the PCBoard host files.
void ReadOtherDropFile(Session& s, const std::string& path, DropFile::Kind kind) {
  const SysSettings& board = s.plat.settings;
  HostSettings& h = s.host;
  h.dropFilePath = path;
  h.fileSecurityList = board.fileSecurity;
  h.defaultExtension = board.defaultExtension;
  h.printerPort = 0;
  h.flowMode = 0;
  h.defaultColour = 37;
  h.defaultBright = 0;
  h.deliver = board.deliver == SysSettings::Deliver::kDefault ? SysSettings::Deliver::kZmodem : board.deliver;
  ApplyTailSwitches(s);
  h.callerLogPath = ExpandNodeMacro(s, board.callerLog);  // no node number yet
  std::string text, fault;
  if (!s.plat.files->ReadHandedFile(path, kDropFileMostBytes, text, fault)) BadDropFile(s, fault);
  DropFile d;
  std::string problem = kind == DropFile::Kind::kDoor32 ? ParseDoor32Sys(text, d, !board.transportGiven)
                                                        : ParseDoorSys(text, d);
  if (!problem.empty()) BadDropFile(s, problem);
  TakeDropFileCaller(s, d);
  h.callerLogPath = ExpandNodeMacro(s, board.callerLog);
  ChooseDropFileLine(s, d);
}

// In door mode, the drop file that the second argument named, else the first of PCBOARD.SYS,
// DOOR32.SYS and DOOR.SYS in the node directory (any case). False for PCBOARD.SYS, which the
// PCBoard steps read. With none of them, one line naming the three and the end.
bool ReadDropFileOtherThanPcboard(Session& s) {
  Files& files = *s.plat.files;
  static constexpr struct {
    const char* name;
    bool pcboard;
    DropFile::Kind kind;
  } kDropFiles[] = {{"PCBOARD.SYS", true, DropFile::Kind::kDoor32},
                    {"DOOR32.SYS", false, DropFile::Kind::kDoor32},
                    {"DOOR.SYS", false, DropFile::Kind::kDoorSys}};
  const std::string& given = s.host.dropFileGiven;
  for (const auto& drop : kDropFiles) {
    std::string path = s.nodeDirectory + drop.name;
    // Whatever has the name counts (a FIFO or a directory is refused when read, not passed by).
    bool there = files.Exists(path) || files.DirectoryExists(path);
    if (given.empty() ? !there : given != drop.name) continue;
    if (drop.pcboard) return false;
    ReadOtherDropFile(s, path, drop.kind);
    return true;
  }
  s.host.callerLogPath = ExpandNodeMacro(s, s.plat.settings.callerLog);
  const std::string none = "no PCBOARD.SYS, DOOR32.SYS or DOOR.SYS";
  EndForSysop(s, none + " in " + s.plat.files->ToLinux(s.nodeDirectory), "Found " + none);
}

// Why the drop file's descriptor could not be used as the caller's line (the line's errno).
std::string DescriptorProblem(int answer) {
  std::string what = "line 2: the descriptor";
  switch (answer) {
    case EBADF: return what + " is not open";
    case ENOTSOCK: return what + " is not a socket";
    case ENOTTY: return what + " is not a terminal";
    default: return what + " cannot be used (" + std::strerror(answer) + ")";
  }
}

int ParseHex(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  long v = 0;
  for (; i != std::string::npos && i < text.size(); ++i) {
    char ch = text[i];
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) break;
    v = v * 16 + d;
    if (v > 0xFFFF) v = 0xFFFF;
  }
  return static_cast<int>(v);
}

}  // namespace

int32_t MbfDoubleToLong(const unsigned char* b) {
  // Microsoft Binary Format: byte 7 the exponent (bias 128, 0 means zero), bit 7 of byte 6 the
  // sign, the rest a mantissa 0.1xxx with the leading 1 implied.
  int exponent = b[7];
  if (exponent == 0) return 0;
  bool negative = (b[6] & 0x80) != 0;
  uint64_t mantissa = (uint64_t{1} << 55) | (uint64_t{b[6] & 0x7Fu} << 48);
  for (int i = 0; i < 6; ++i) mantissa |= uint64_t{b[i]} << (8 * i);
  int shift = exponent - 128 - 56;  // value = mantissa * 2^shift
  int64_t whole;
  if (exponent - 128 <= 0) {
    whole = 0;
  } else if (exponent - 128 > 31) {
    whole = INT32_MAX;  // beyond a 32-bit count: held at its end
  } else {
    whole = static_cast<int64_t>(mantissa >> -shift);
  }
  if (whole > INT32_MAX) whole = INT32_MAX;
  return static_cast<int32_t>(negative ? -whole : whole);
}

void ReadHostData(Session& s) {
  if (s.utilityMode) {
    UtilityDefaults(s);
    return;
  }
  if (s.nodeDirectory.empty() || (s.nodeDirectory.back() != '\\' && s.nodeDirectory.back() != '/')) {
    s.nodeDirectory += "/";
  }
  if (s.doorMode && ReadDropFileOtherThanPcboard(s)) return;
  ReadPcboardSys(s);
  ReadHostConfiguration(s);
  ApplyHostCorrections(s);
  ReadUsersFile(s);
  const SysSettings::Deliver wanted = s.plat.settings.deliver;
  s.host.deliver = wanted == SysSettings::Deliver::kDefault ? SysSettings::Deliver::kKbd : wanted;
}

void OpenCallerPort(Session& s) {
  CallerInfo& c = s.caller;
  HostSettings& h = s.host;
  int port = c.portNumber;
  int irq = 0;
  const bool dropFile = !h.dropFilePath.empty();
  if (!h.useFossil && port > 2 && !dropFile) {
    port = ParseHex(h.portBaseHex);
    irq = h.portIrq;
  }
  if (c.localConsole) {
    c.portNumber = 0;
    c.displayOn = -1;
    c.pageLength = 22;
    if (c.userRecNo == 1) {  // the sysop at the console: no byte or line limit
      s.cfg.sizeLimit = 0;
      s.cfg.lineLimit = 0;
    }
    return;
  }
  if (s.plat.settings.utf8) s.plat.line = MakeUtf8Line(std::move(s.plat.line));
  int answer = s.plat.line->Open(port, irq, h.flowMode, h.useFossil);
  const SysSettings& set = s.plat.settings;
  if (set.transport == SysSettings::Transport::kConnect && answer != kFossilAnswer) {
    std::string where = set.connectHost.empty() ? "port " + std::to_string(set.connectPort)
                                                : set.connectHost + ":" + std::to_string(set.connectPort);
    const std::string text = answer == EINTR && HangUpSignalled()
                                 ? "Connecting to " + where + " ended by a signal"
                                 : "Cannot connect to " + where + " (" + std::strerror(answer) + ")";
    EndForSysop(s, text, text);
  }
  if (dropFile && answer != kFossilAnswer) {
    if (h.dropDescriptor >= 0) BadDropFile(s, DescriptorProblem(answer));
    BadDropFile(s, "the caller's line cannot be opened (" + std::string(std::strerror(answer)) + ")");
  }
  if (h.useFossil && answer != kFossilAnswer) {
    FatalScreenMessage(s, 1, "Error initializing FOSSIL (" + std::to_string(answer) + ")");
  }
  if (!h.useFossil && answer != kFossilAnswer) {
    // Without a FOSSIL there is no answer to show, but a line that did not open has no caller.
    FatalScreenMessage(s, 1, "Error opening the caller's line (" + std::to_string(answer) + ")");
  }
  if (s.plat.line->CarrierLost()) EndSession(s);
}

void ReadConferenceIndex(Session& s) {
  if (!s.host.dropFilePath.empty()) {  // no conference index: the one list of [board]
    s.host.dlPathList = s.plat.settings.downloadPaths;
    return;
  }
  std::string path = s.host.confIndexBase + ".@@@";
  int64_t offset = static_cast<int64_t>(s.caller.confNumber) * kConferenceRecordSize +
                   kConferencePathOffset;
  std::optional<std::string> bytes = s.plat.files->ReadAt(path, offset, kConferencePathSize);
  if (!bytes) {
    s.errorFileName = path;
    EndStartupOnFileError(s);
  }
  size_t nul = bytes->find('\0');
  s.host.dlPathList = nul == std::string::npos ? std::string() : bytes->substr(0, nul);
}

std::string ExpandNodeMacro(const Session& s, const std::string& text) {
  static const std::string kMacro = "@NODE@";
  std::string out = text;
  size_t pos = out.find(kMacro);
  while (pos != std::string::npos) {
    out.replace(pos, kMacro.size(), s.caller.nodeText);
    pos = out.find(kMacro, pos);
  }
  return out;
}

std::string FindDisplayVariant(Session& s, const std::string& path) {
  std::string chosen = path;
  if (s.caller.security > 0 && s.plat.files->Exists(chosen + std::to_string(s.caller.security))) {
    chosen += std::to_string(s.caller.security);
  }
  if (!s.caller.langExt.empty() && s.plat.files->Exists(chosen + s.caller.langExt)) {
    chosen += s.caller.langExt;
  }
  return chosen;
}

}  // namespace kx
