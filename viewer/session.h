// One run of the viewer is one session: all of its state, made of one part per subsystem, passed
// by reference. Nothing is global, so a test runs many sessions in one process.
#pragma once

#include <string>

#include "platform/platform.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/pager.h"
#include "viewer/commands/read.h"
#include "viewer/commands/request.h"
#include "viewer/config.h"
#include "viewer/console/input.h"
#include "viewer/console/output.h"
#include "viewer/console/status.h"
#include "viewer/host.h"

namespace kx {

// Thrown by EndSession once its cleanup is done; main (or a test) catches it. Nothing else
// unwinds a session.
struct SessionEnd {};

struct Session {
  explicit Session(Platform& p) : plat(p) {}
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
  CatalogueState cat;
  RequestState req;
  DisplayState disp;
  FlagState flag;
  ViewRequestState view;

  // What the console's input routine hands up to the commands: the stop after a full page, and
  // the end of the view when nobody answers (an idle caller, a utility run without a keyboard).
  void (*pageFull)(Session&) = PagerCheck;
  void (*endView)(Session&) = FinishView;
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
// A start-up that cannot go on: `text` as ReportFileError shows its line, the same line for the
// sysop on standard error, then EndSession. OnFileError: ReportFileError's line.
[[noreturn]] void EndStartup(Session& s, const std::string& text);
[[noreturn]] void EndStartupOnFileError(Session& s);
// One line about a failed start-up on standard error, unless a terminal shows the local screen
// (where the line stays readable): a stdio door's local screen may be shown nowhere.
void ReportToSysop(Session& s, const std::string& text);
[[noreturn]] void InsufficientMemory(Session& s);
[[noreturn]] void EndSession(Session& s);

}  // namespace kx
