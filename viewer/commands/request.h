// Further view requests: asking for a file by name, finding it on the download paths and fast
// index files, and the host's file-security list.
#pragma once

#include <string>

namespace kx {

struct Session;

struct ViewRequestState {
  std::string foundDirectory;  // directory the last requested file was found in (DOS, ends "\")
};

// The modes of the file-security check.
enum class SecurityMode { kView, kDownloadSource, kDownloadArchive };

// Door mode, start-up step 19: the first request from PCBDOOR, then the caller is asked until a
// file is found (s.targetFile set); an empty answer ends the session through FinishView.
void RunDoorRequests(Session& s);

// Asks for a file name (or validates `given` when it is not empty). Returns the valid name, or
// an empty name for no file.
std::string AskViewName(Session& s, const std::string& given = {});

// The name rules for a requested file (no default extension added here).
bool IsValidViewName(const std::string& name);

// Looks the name up on the conference's download paths and fast index files and applies the
// file-security list. true: found and allowed, s.targetFile set to directory + name.
bool FindViewFile(Session& s, const std::string& name);

// The file-security list for the viewed file or the flag archive.
bool CheckFileSecurity(Session& s, SecurityMode mode);

// "(" + typed + ") is not available at this time." in bright red with a beep.
void NotAvailable(Session& s, const std::string& typed);

// "Ask for another file" (catalogue, plain-file display, GIF): asks and looks up until a file is
// found (s.targetFile set, then returns); an empty answer ends the view through FinishView.
void AskForAnotherFile(Session& s);

// The S command: `given` is a name typed behind S (may be empty). true: a file was found
// (s.targetFile set) and is to be viewed next; false: back to the view prompt.
bool SelectAnotherFile(Session& s, const std::string& given);

}  // namespace kx
