// The spine of the viewer: the command tail, the start-up order, the usage screen, the file-error
// report and the one exit path.
#include <string>
#include <string_view>

#include "viewer/catalogue/level.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/flagarchive.h"
#include "common/text.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/request.h"
#include "viewer/commands/pager.h"
#include "viewer/session.h"
#include "viewer/view.h"

namespace kx {
namespace {

// What the member table of one view takes from the free memory (500 entries of name, two sizes
// and a status).
constexpr long kMemberTableBytes = 500L * (12 + 4 + 4 + 2);
constexpr long kStartMemoryNeed = 10000;
constexpr long kViewMemoryNeed = 5000;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && IsSeparator(path.back());
}

// Tokens of the command tail: runs of blanks and tabs before a token are skipped; a token ends at
// the next blank.
std::string NextToken(const std::string& tail, size_t& pos) {
  while (pos < tail.size() && (tail[pos] == ' ' || tail[pos] == '\t')) ++pos;
  size_t start = pos;
  while (pos < tail.size() && tail[pos] != ' ') ++pos;
  return tail.substr(start, pos - start);
}

std::string SkipLeadingBlanks(const std::string& commandLine) {
  size_t start = commandLine.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : commandLine.substr(start);
}

// Splits a path at its last separator: the name behind it, the directory up to and including it.
void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) {
    directory.clear();
    name = path;
  } else {
    directory = path.substr(0, cut + 1);
    name = path.substr(cut + 1);
  }
}

// Waits up to `ticks` timer ticks for a local key (the usage pause).
void WaitForLocalKey(Session& s, long ticks) {
  Platform& p = s.plat;
  long start = p.clock->Ticks();
  for (;;) {
    p.screen->Present();
    if (p.screen->ReadKey() != kKeyNone) return;
    if (TicksSince(s, start) >= ticks) return;
    p.clock->WaitForInput(-1, p.screen->PollFd(), 1);
  }
}

// A local session (the sysop at the board's own console) started like a stdio door, or a door
// whose drop file put the caller on an inherited socket or tty: standard output is the sysop's
// terminal, not a caller's, so the local screen and keyboard go there.
void UseSysopTerminal(Session& s) {
  Platform& p = s.plat;
  const bool callerOnStdout = !s.caller.localConsole && p.settings.transport == SysSettings::Transport::kStdio;
  if (callerOnStdout || s.utilityMode || !p.sysopTerminal || p.screen->HasTerminal()) return;
  if (std::unique_ptr<Screen> terminal = p.sysopTerminal()) p.screen = std::move(terminal);
}

// The second argument of a door start: the node directory, or the drop file in it (many boards
// hand a door the drop file's own path); the node directory is then the file's directory.
void TakeNodeArgument(Session& s, const std::string& second) {
  std::string directory, name;
  SplitPath(second, directory, name);
  const bool dropFile = (name == "PCBOARD.SYS" || name == "DOOR32.SYS" || name == "DOOR.SYS") &&
                        !s.plat.files->DirectoryExists(second);
  if (!dropFile) {
    s.nodeDirectory = second;
    if (!EndsWithSeparator(s.nodeDirectory)) s.nodeDirectory += "/";
    return;
  }
  s.host.dropFileGiven = name;
  s.nodeDirectory = directory.empty() ? s.plat.files->CurrentDirectory() : directory;
  if (!EndsWithSeparator(s.nodeDirectory)) s.nodeDirectory += "/";
}

constexpr std::string_view kConnectSwitch = "/CONNECT=";

// Where /CONNECT= begins an argument of its own in the upper-cased tail; npos when none does.
// The switch is ours, not one of the DOS switches found anywhere: a viewed file's path or name
// holding "/CONNECT=" (an upload named that way) never chooses a peer.
size_t FindConnectArgument(const std::string& tail) {
  for (size_t at = tail.find(kConnectSwitch); at != std::string::npos;
       at = tail.find(kConnectSwitch, at + 1)) {
    if (at == 0 || tail[at - 1] == ' ' || tail[at - 1] == '\t') return at;
  }
  return std::string::npos;
}

// PORT or HOST:PORT ([::1]:PORT for an IPv6 address); false when it is neither.
bool ParseConnectTarget(const std::string& value, std::string& host, int& port) {
  size_t colon = value.rfind(':');
  std::string digits = colon == std::string::npos ? value : value.substr(colon + 1);
  host = colon == std::string::npos ? std::string() : value.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (colon != std::string::npos && host.empty()) return false;
  if (digits.empty() || digits.size() > 5) return false;
  port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

// /CONNECT=PORT or /CONNECT=HOST:PORT in the command tail: the door connects to a board that
// listens for it, and that connection is the caller's line, whatever KXSYS.INI or a drop file
// says. Like every switch it counts only within the tail limit.
void TakeConnectSwitch(Session& s, const std::string& commandLine) {
  size_t at = FindConnectArgument(s.commandTail);
  if (at == std::string::npos) {
    if (FindConnectArgument(UpperAscii(commandLine)) == std::string::npos) return;
    EndStartup(s, "Error: /CONNECT lies beyond [host] tail_limit (" +
                      std::to_string(s.plat.settings.tailLimit) + " characters)");
  }
  size_t pos = at + kConnectSwitch.size();
  std::string value = NextToken(s.commandTail, pos);
  SysSettings& set = s.plat.settings;
  if (!ParseConnectTarget(value, set.connectHost, set.connectPort)) {
    EndStartup(s, "Error: /CONNECT=" + value + " is not PORT or HOST:PORT");
  }
  set.transport = SysSettings::Transport::kConnect;
  set.transportGiven = true;
  if (s.plat.lineMaker) s.plat.line = s.plat.lineMaker(set);
}

}  // namespace

bool ParseCommandLine(Session& s, const std::string& commandLine) {
  std::string tail = SkipLeadingBlanks(commandLine);
  if (tail.empty()) return false;
  size_t limit = s.plat.settings.tailLimit > 0 ? static_cast<size_t>(s.plat.settings.tailLimit) : 0;
  s.commandTail = UpperAscii(tail.substr(0, limit));
  s.doorMode = s.commandTail.find("/DOOR") != std::string::npos;
  s.noByteLimit = s.commandTail.find("/NOBYTE") != std::string::npos;

  size_t pos = 0;
  std::string first = NextToken(s.commandTail, pos);
  std::string second = NextToken(s.commandTail, pos);
  std::string third = NextToken(s.commandTail, pos);
  s.configPath = first;
  if (s.doorMode) {
    TakeNodeArgument(s, second);
  } else {
    s.targetFile = second;
  }
  if (second == "/L") {
    s.targetFile = third;
    s.utilityMode = true;
  }
  if (s.targetFile.empty() && !s.doorMode) return false;
  if (!s.targetFile.empty()) {
    // The file as typed is the one meant when a twin's name differs from it only in case.
    std::string typed = tail.substr(0, limit);
    size_t at = 0;
    for (int skip = second == "/L" ? 2 : 1; skip > 0; --skip) NextToken(typed, at);
    s.plat.files->PreferSpelling(NextToken(typed, at));
  }

  s.programDirectory = UpperAscii(s.plat.programDirectory);
  s.plat.files->KnowDirectory(s.plat.programDirectory);
  if (!s.programDirectory.empty() && !EndsWithSeparator(s.programDirectory)) {
    s.programDirectory += "/";
  }
  if (s.configPath.find_first_of(":\\/") == std::string::npos) {
    s.configPath = s.programDirectory + s.configPath;
  }
  return true;
}

bool CallerOnStandardOutput(const std::string& commandLine) {
  std::string tail = UpperAscii(SkipLeadingBlanks(commandLine));
  if (tail.empty()) return false;
  size_t pos = 0;
  NextToken(tail, pos);
  std::string second = NextToken(tail, pos);
  std::string third = NextToken(tail, pos);
  if (second == "/L") return false;
  // The caller is on a connection the door makes: standard output may show the local screen.
  if (FindConnectArgument(tail) != std::string::npos) return false;
  bool door = tail.find("/DOOR") != std::string::npos;
  return door || !second.empty();
}

void ShowUsage(Session& s) {
  static constexpr struct {
    int row;
    const char* text;
  } kUsageRows[] = {
      {2, "PCBVIEW.BAT configuration"},
      {3, "Usage:   TALIX  CONFIG-FILE  COMPRESSED-FILE"},
      {4, "Example: talix talix.cnf %1"},
      {6, "SHELVER configuration"},
      {7, "Usage:   TALIX  CONFIG-FILE  /L"},
      {8, "Example: talix shelver.cnf /L"},
      {10, "DOOR configuration"},
      {11, "Usage:   TALIX  CONFIG-FILE  NODE-ROOT  /DOOR"},
      {12, "Example: talix talix.cnf c:\\pcb /door"},
      {14, "Local-utility configuration"},
      {15, "Usage:   TALIX  CONFIG-FILE  /L  COMPRESSED-FILE"},
      {16, "Example: talix local.cnf /L FILENAME.ZIP"},
      {18, "Pausing for 5 seconds (press any key) ..."},
  };
  Screen& screen = *s.plat.screen;
  screen.Clear(1, kScreenRows, 7);
  for (const auto& r : kUsageRows) screen.Put(r.row, 1, r.text, 7);
  screen.SetCursor(18, 42, true);
  screen.EmptyKeyboard();
  WaitForLocalKey(s, 91);  // 5 seconds
  throw SessionEnd{};
}

namespace {

std::string FileErrorText(Session& s) {
  std::string reason;
  int code = s.plat.files->lastError;
  switch (code) {
    case kDosDeviceUnavailable: reason = " (Device unavailable)"; break;
    case kDosPathNotFound: reason = " (Drive or Path not found)"; break;
    case kDosLocked: reason = " (Locked by another process)"; break;
    case kDosFileNotFound: reason = " (File not found)"; break;
    default: reason = " (Error reading file) (" + std::to_string(code) + ")"; break;
  }
  return "Error: " + s.errorFileName + reason;
}

void ShowErrorLine(Session& s, const std::string& text) {
  ConsoleState& c = s.con;
  EchoBlankLine(s);
  c.lineText = text;
  c.fgColour = 4;
  c.brightFlag = 1;
  EchoLine(s);
  if (s.caller.localConsole) Delay(s, 36);
}

}  // namespace

void ReportFileError(Session& s) { ShowErrorLine(s, FileErrorText(s)); }

void ReportToSysop(Session& s, const std::string& text) {
  if (s.plat.reportError && !s.plat.screen->HasTerminal()) s.plat.reportError("talix: " + text);
}

void EndStartup(Session& s, const std::string& text, bool toStandardError) {
  // The line names the board's files: it is the sysop's. A caller learns only that the door
  // cannot start, and has time to read it before the board draws its own screen again.
  if (s.caller.localConsole) {
    ShowErrorLine(s, text);
  } else {
    SayError(s, kCannotStart);
    s.con.lineText = text;
    ShowLocal(s);
  }
  if (toStandardError && s.plat.reportError) s.plat.reportError("talix: " + text);
  else ReportToSysop(s, text);
  TellSysop(s, text);
  WaitForCallerToRead(s);
  EndSession(s);
}

void TellSysop(Session& s, const std::string& text, const std::string& callerLogText) {
  LogForSysop(s, text, callerLogText);
  s.con.sysopTold = true;
}

void EndStartupOnFileError(Session& s) { EndStartup(s, FileErrorText(s)); }

void InsufficientMemory(Session& s) {
  SayError(s, "Insufficient memory for Karu-Xeta operations!");
  TellSysop(s, "Insufficient memory for Karu-Xeta operations!");
  EndSession(s);
}

Session::Session(Platform& p) : plat(p), pageFull(PagerCheck), endView(FinishView) {
  levels.push_back(std::make_unique<ViewLevel>());
}

Session::~Session() = default;

void EndSession(Session& s) {
  if (s.ended) throw SessionEnd{};
  s.ended = true;
  Platform& p = s.plat;
  // An end that is not the caller's Q, nor one a line was already written about.
  if (!s.flag.viewFinished && !s.con.sysopTold && !s.utilityMode) {
    const bool hungUp = HangUpSignalled() || (!s.caller.localConsole && p.line->CarrierLost());
    if (hungUp) {
      LogForSysop(s, "Session ended: the caller hung up");
    } else if (s.clk.running && s.clk.now > s.clk.sessionEnd) {
      LogForSysop(s, "Session ended: the caller's time is used up");
    }
  }

  // Open files are owned by the operations that use them (each opens and closes within itself;
  // the caller log is appended line by line), so there is no handle left to close here.

  // The extracted copy lies in the run's own extraction directory, which goes with all in it.
  if (!s.req.extractedCopy.empty()) {
    p.files->Remove(s.req.extractedCopy);
    s.req.extractedCopy.clear();
  }
  if (!s.req.stagingDirectory.empty()) {
    p.files->RemoveTree(s.req.stagingDirectory);
    s.req.stagingDirectory.clear();
  }
  // So do the copies of archives opened inside the board's file, each in its level's directory.
  for (const auto& level : s.levels) {
    if (!level->directory.empty()) p.files->RemoveTree(level->directory);
    level->directory.clear();
  }
  if (s.caller.displayOn != 0) {
    p.screen->Put(24, 1, std::string(kScreenCols, ' '), 7);
    p.screen->Put(25, 1, std::string(kScreenCols, ' '), 7);
    p.screen->SetCursor(p.screen->cursorRow(), 1, true);
    p.screen->Present();
  }
  if (!s.caller.localConsole) p.line->Close();

  if (s.cfg.flagArchiveOnFlagLine == 1 && s.flag.addedToFlagArchive && !s.flag.flagArchiveLeftOff) {
    if (s.flag.flagLine.empty()) s.flag.flagLine = "FLAG ";
    s.flag.flagLine += s.cfg.flagArchiveName;
  }
  if (!s.flag.flagLine.empty() && s.host.deliver == SysSettings::Deliver::kKbd) {
    // The host reads this file as typed input when we return, so the one CR at the end must be
    // the only key that ends a line: control bytes inside a name never reach it. A failed write
    // is not reported.
    std::string typed;
    for (char c : s.flag.flagLine) {
      if (static_cast<unsigned char>(c) >= 32 && c != 127) typed += c;
    }
    p.files->WriteWhole(s.nodeDirectory + "PCBSTUFF.KBD", typed + "\r");
  }
  throw SessionEnd{};
}

void RunSession(Session& s, const std::string& commandLine) {
  Platform& p = s.plat;
  // Ctrl-Break and Ctrl-C are keys here: the local keyboard is read raw by the platform, and a
  // stdio door's input is the caller's. SIGINT and SIGQUIT end the session as a hang-up does.
  s.caller.localConsole = true;
  s.caller.displayOn = -1;
  s.caller.pageLength = 23;
  s.in.inputMaxLen = 16;

  if (!ParseCommandLine(s, commandLine)) ShowUsage(s);
  TakeConnectSwitch(s, commandLine);
  if (!s.doorMode) {
    s.nodeDirectory = p.files->CurrentDirectory();
    if (!EndsWithSeparator(s.nodeDirectory)) s.nodeDirectory += "/";
  }

  ReadConfiguration(s);                       // 5
  ReadHostData(s);                            // 6
  UseSysopTerminal(s);
  ApplyCallerCorrections(s);                  // 7
  DetectDisplayAdapter(s);                    // 8
  s.con.screenRow = 23;
  OpenCallerPort(s);                          // 9 (a local console only takes its settings)
  ApplySecurityMinimums(s);
  StartSessionClock(s);                       // 10
  SetUpColours(s);                            // 11
  SplitPath(s.targetFile, s.requestDirectory, s.requestName);  // 12
  SplitPath(s.cfg.flagArchivePath, s.cfg.flagArchiveDirectory, s.cfg.flagArchiveName);
  DrawStatusLine(s);                          // 13
  if (s.cfg.multiFile == 1 && !s.doorMode) {  // 14
    p.files->WriteWhole(s.nodeDirectory + p.settings.resultName, "");
  }
  SetUpWorkDirectory(s);                      // 15
  ClearStaleExtractions(s);
  SetUpFlagArchive(s);                        // 16
  if (p.MemoryFree() < kStartMemoryNeed) InsufficientMemory(s);  // 17
  if (s.cfg.flagArchiveLimit != 0) CheckFlagArchiveMemory(s);
  if (s.cfg.multiFile == 1 || s.doorMode) ReadConferenceIndex(s);  // 18
  if (s.doorMode) RunDoorRequests(s);         // 19

  for (;;) {                                  // 20, 21
    if (p.MemoryFree() - kMemberTableBytes < kViewMemoryNeed) InsufficientMemory(s);
    ViewFile(s);
  }
}

int ProgramMain(Platform& plat, const std::string& commandLine) {
  Session s(plat);
  try {
    RunSession(s, commandLine);
  } catch (const SessionEnd&) {
  }
  // The last messages (the usage screen, a file that was not found, a file error) stay readable on
  // the sysop's terminal after the program has ended.
  plat.screen->LeaveShownAtExit();
  return 0;
}

}  // namespace kx
