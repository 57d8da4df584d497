// The read request: choosing members to read (and, in flag mode, to flag), with every refusal,
// the wildcard walk and the disk-space check.
#pragma once

#include <string>

namespace kx {

struct Session;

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

// The R command: availability and memory, then the selection in read mode. Returns to the view
// prompt.
void StartReadRequest(Session& s);

// The selection in s.req.mode (read mode from StartReadRequest; flag mode from the F command,
// with its own checks made and the operation word "Flag" set). Returns to the view prompt.
void SelectMembers(Session& s);

// May this name be read (configuration line 19)? false: refused, with the refusal shown unless
// in a wildcard walk; the caller goes on as the refusal rules say.
bool CheckMemberType(Session& s, const std::string& name);

// The name rule alone (no message).
bool MemberTypeAllowed(int readMode, const std::string& name);

}  // namespace kx
