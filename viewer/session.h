// One run of the viewer is one session: the state of the whole run, made of one part per
// subsystem, and the views open in it, passed by reference. Nothing is global, so a test runs
// many sessions in one process. The state of one view (its member table and catalogue) is not
// here but in the view's level.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "viewer/config.h"
#include "viewer/console/input.h"
#include "viewer/console/output.h"
#include "viewer/console/status.h"
#include "viewer/host.h"

namespace kx {

// Thrown by EndSession once its cleanup is done; main (or a test) catches it. Nothing else
// unwinds a session.
struct SessionEnd {};

class GrowingCopy;
// The view of one file (viewer/catalogue/level.h): the board's file, or an archive inside it.
struct ViewLevel;

// The read request (viewer/commands/read.*).
enum class RequestMode { kRead, kFlag };

// Mode, activity word, wildcard walk and the needs-swap flags; reset by the prompt before every
// command. Also the prompt's own state that lasts across its cycles.
struct RequestState {
  std::string extractedCopy;     // DOS path of the extracted member, inside the directory below
  std::string stagingDirectory;  // DOS path of this run's own extraction directory, while it exists

  RequestMode mode = RequestMode::kRead;
  std::string activityWord = "Read";
  bool readNeedsSwap = false;
  bool deleteNeedsSwap = false;
  bool flagOperation = false;
  bool toolNotStarted = false;
  int toolExitCode = 0;  // of the last tool run (128 + signal when a signal ended it)
  // A member read that holds an archive ([view] nested): its index and the kind its bytes
  // showed; its copy (extractedCopy) waits for the driver to open it as a level of its own.
  int nestedIndex = 0;
  int nestedKind = 0;

  std::string typedCommand;  // the whole answer at the view prompt
  std::string answer;        // the member question's answer
  std::string spec;          // the answer; during a walk, the member being processed
  bool wildcardWalk = false;
  std::string pattern;
  int memberIndex = 0;
  bool anyMatched = false;
  int oversizeCount = 0;
  bool found = false;
  bool withinLimit = false;

  // The view prompt.
  bool rePrompt = false;
  std::string savedName;  // the viewed file's name after every catalogue pass
  std::string helpFile;   // program directory + KXHLP variant, found once
  bool helpFileFound = false;
};

// The pager and the displays (viewer/commands/pager.*, textview.*, extract.*).
// What is being shown: name, lines shown and total units for the percentage, the pager kind, the
// text viewer's visible columns and the requests the pager leaves for it.
struct DisplayState {
  std::string displayPath;  // DOS path opened: work directory + member, or the plain file
  std::string displayName;  // name used in messages
  int64_t fileSize = 0;
  int savedPageLength = 0;
  int32_t linesShown = 0;   // text: lines taken from the file; hex: bytes shown
  int32_t totalUnits = 0;   // hex: the file size
  // Text: counts the lines on until more than n are known, or all of them, and gives the lines
  // known. A text is counted only as far as a percentage or a find needs.
  std::function<int32_t(int64_t n)> countLines;
  bool showPercent = false;
  int pagerKind = 0;        // 0 simple prompt; 1 text prompt; 2 text prompt with (R)epeat
  bool notText = false;
  bool lineLimitHit = false;

  // The text viewer's view of each line: columns 1-79 or 54 on.
  int colStart = 1, colCount = 79;
  bool onFoundPage = false;
  bool screenDisturbed = false;
  std::string searchText;

  // Requests from the pager, carried out by the text viewer.
  bool findReq = false, repeatReq = false, pageUpReq = false, pageUpFromFound = false;
  bool topReq = false, scrollReq = false, scrollOnFound = false, flagWholeReq = false;
  std::string flagWord;  // FL, FLA or FLAG as answered at the pager
  // Art shown to an ANSI caller: the colours in force, reset before the prompt and sent again
  // after it ("" for any other display).
  std::string artColours;

  // The copy being shown while our own reader still decodes it (null for every other copy).
  std::shared_ptr<GrowingCopy> growing;
};

// Flagging (viewer/commands/flagging.*, flagarchive.*): everything about it and the caller's
// flag archive that lives for one run.
struct FlagState {
  std::string flagLine;             // "FLAG " + each flagged name and one blank; empty = none
  std::vector<std::string> flaggedFiles;  // the whole files on the flag line, as DOS paths
  bool flagArchiveLeftOff = false;  // time ran out, or the flag archive is already on the line
  bool addedToFlagArchive = false;  // a member was added to the flag archive in this run

  int32_t flaggedBytes = 0;         // bytes counted against the daily allowance in this run
  int32_t lastCountedBytes = 0;     // what the last allowance check added (taken back when the
                                    // member is not added after all)
  bool viewedFileFree = false;      // file-security FREE / NOTIME for the viewed file
  bool flagArchiveFree = false;     // file-security FREE / NOTIME for the flag archive

  // The flag archive (configuration lines 12-15) and its list file.
  bool featureOn = false;           // flag archive usable in this run
  int kind = 0;                     // 1 ZIP, 2 LZH, 3 PAK, 4 ARC, 5 ARJ; 0 none
  std::string listPath;             // work directory + archive base name + ".INF" (DOS path)
  bool archiveExists = false;       // the flag archive holds members
  int memberCount = 0;              // members in the flag archive (the catalogue counts the list)
  bool listShown = false;           // kept archive shown and its download question answered
  bool needsSwap = false;           // the packer needs the swap route
  bool outOfMemory = false;         // not even with swapping
  bool securityTested = false;      // download checks of the file-security list have run
  bool mustDownloadFirst = false;   // another file opened after adding, archive not kept
  bool viewFinished = false;        // the view ended through FinishView (Q, or no key in time)
};

// Further view requests (viewer/commands/request.*).
struct ViewRequestState {
  std::string foundDirectory;  // directory the last requested file was found in (DOS, ends "\")
  std::string pendingName;     // the name being checked against the file-security list
  std::vector<std::string> unusablePathLines;  // download path lines already logged as unusable
};

struct Session {
  explicit Session(Platform& p);
  ~Session();
  Platform& plat;

  // Run modes and paths
  bool doorMode = false;
  bool utilityMode = false;
  bool noByteLimit = false;
  std::string commandTail;
  std::string configPath;
  std::string targetFile;
  std::string nodeDirectory;
  std::string programDirectory;
  std::string requestName, requestDirectory;
  std::string errorFileName;
  bool ended = false;  // EndSession has run (a second call only unwinds)

  Config cfg;
  CallerInfo caller;
  HostSettings host;
  ConsoleState con;
  InputState in;
  ClockState clk;
  StatusState status;
  RequestState req;
  DisplayState disp;
  FlagState flag;
  ViewRequestState view;

  // The views open, the board's file first: the driver stacks one for each archive opened
  // inside the one before. There is always the board's; level() is the one being looked at.
  std::vector<std::unique_ptr<ViewLevel>> levels;
  ViewLevel& level() { return *levels.back(); }
  const ViewLevel& level() const { return *levels.back(); }

  // What the console's input routine hands up to the commands: the stop after a full page, and
  // the end of the view when nobody answers (an idle caller, a utility run without a keyboard).
  // PagerCheck and FinishView unless a test puts others.
  void (*pageFull)(Session&);
  void (*endView)(Session&);
};

// The program: start-up, then the views, then EndSession. Returns the exit code (always 0).
int ProgramMain(Platform& plat, const std::string& commandLine);

// The start-up order and the views of one session. Ends only by throwing SessionEnd (from
// EndSession, or from ShowUsage); tests call it to keep the Session for inspection.
void RunSession(Session& s, const std::string& commandLine);

// The command tail into the mode flags and paths (s.plat.settings.tailLimit characters count).
// False when the usage screen is due (nothing to view outside door mode, or an empty tail).
bool ParseCommandLine(Session& s, const std::string& commandLine);

// Whether a start with this command line has the caller on standard output (a door or viewer
// start); false for the usage screen and utility mode, where standard output is the sysop's.
bool CallerOnStandardOutput(const std::string& commandLine);

void ShowUsage(Session& s);
void ReportFileError(Session& s);
// A start-up that cannot go on: `text` on the local screen, and to a local caller as
// ReportFileError shows its line; a caller on the line is told only that the door cannot start
// (kCannotStart) and has time to read it. The same line for the sysop on standard error (when no
// terminal shows the local screen, or `toStandardError`) and in the logs (LogForSysop), then
// EndSession. OnFileError: ReportFileError's line.
[[noreturn]] void EndStartup(Session& s, const std::string& text, bool toStandardError = false);
// What the caller of a door that cannot start is told (the sysop's line names the board's files).
inline constexpr const char* kCannotStart =
    "TALIX cannot start: the door is not set up right. Please tell the sysop.";
// The sysop's line about an end that is not the caller's Q: the logs (LogForSysop), once.
void TellSysop(Session& s, const std::string& text, const std::string& callerLogText = "");
[[noreturn]] void EndStartupOnFileError(Session& s);
// One line about a failed start-up on standard error, unless a terminal shows the local screen
// (where the line stays readable): a stdio door's local screen may be shown nowhere.
void ReportToSysop(Session& s, const std::string& text);
[[noreturn]] void InsufficientMemory(Session& s);
[[noreturn]] void EndSession(Session& s);

}  // namespace kx
