// The viewer's positional configuration file: 22 lines, each a typed setting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

struct Session;

struct Config {
  int idleMinutes = 0;            // line 1: keyboard inactivity limit (minutes)
  std::string line2;              // line 2: not used
  int32_t sizeLimit = 0;          // line 3: members above this many bytes are refused; <= 0 none
  std::string workDirectory;      // line 4: upper-cased; once derived (start-up step 15) @NODE@
                                  // replaced and ending in "/", or empty for the current directory
  std::string archiverDirectory;  // line 5: upper-cased; empty = search path
  int readEnabled = 0;            // line 6
  int readMinSecurity = 0;        // line 7
  int32_t lineLimit = 0;          // line 8: lines (text) or bytes (hex) shown of a member; <= 0 none
  std::string readDefault;        // line 9: kept only with "?" or "*"
  std::string readQuestion;       // line 10: empty becomes "(H)elp, Read this file?"
  int multiFile = 0;              // line 11
  int flagArchiveLimit = 0;       // line 12: members in the flag archive; 0 = off
  int flagArchiveMinSecurity = 0; // line 13
  std::string flagArchivePath;    // line 14: upper-cased, @NODE@ replaced
  int keepFlagArchive = 0;        // line 15: forced to 0 when line 12 is below 2
  std::string line16;             // line 16: ignored
  std::string promptText;         // line 17: cut to 63 characters when 64 or longer
  int flagArchiveOnFlagLine = 0;  // line 18
  int readableMembers = 0;        // line 19: 0 text only, 1 any (hex), 2+ no executables/archives
  int swapMode = 0;               // line 20: 0 none
  int expertFromUsersFile = 0;    // line 21
  std::string line22;             // line 22: ignored

  // Derived settings
  std::string flagArchiveName, flagArchiveDirectory;
  std::string menuFile;
  bool menuExists = false;
};

// "  -12", "&H1F", "7x" -> -12, 31, 7; empty or non-numeric -> 0.
int32_t ParseNumber(const std::string& text);

// The lines of a text file split at CR (the LF behind a CR skipped) or at a bare LF; a final
// line without a line end is dropped. At most maxLines lines.
std::vector<std::string> SplitLines(const std::string& text, size_t maxLines);

// The file's text into Config with the corrections that need no host data.
Config ParseConfiguration(const std::string& text);

void ReadConfiguration(Session& s);        // start-up step 5
void ApplyCallerCorrections(Session& s);   // start-up step 7
void ApplySecurityMinimums(Session& s);    // start-up step 9 (after the port)
void SetUpWorkDirectory(Session& s);       // start-up step 15

}  // namespace kx
