// The host's door data: PCBOARD.SYS, the host configuration file, the users file, the conference
// index, or on other boards DOOR32.SYS or DOOR.SYS with KXSYS.INI [board]; and the caller's line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sysini.h"

namespace kx {

struct Session;

struct CallerInfo {
  std::string callerName;
  uint16_t userRecNo = 0;
  int minutesLeft = 0;
  int nodeNumber = 0;
  std::string nodeText;
  int nodeFieldWidth = 2;
  uint16_t confNumber = 0;
  std::string langExt;
  int32_t dlAllowance = 0;
  bool ansiGraphics = false;
  int ansiTerminal = 1;
  std::string graphicsLetter = "A";
  int displayOn = -1;  // -1 on, 0 off (F9)
  int printerOn = 0;   // -1 on, 0 off
  int pageBellOn = 0;
  int alarmOn = 0;
  int security = 0;
  uint16_t timesOn = 0;
  int pageLength = 22;
  bool expertMode = true;
  int32_t dlToday = 0;
  std::string lastOnText;
  bool usersFileError = false;
  bool localConsole = true;
  bool noCallerLog = false;
  bool noBeep = false;
  int portNumber = 0;
};

struct HostSettings {
  std::string usersFilePath;     // line 29
  std::string callerLogPath;     // line 30 (+ nodeText when node > 0)
  std::string confIndexBase;     // line 31; the index is + ".@@@"
  std::string fileSecurityList;  // line 33
  std::string portKind;          // line 52, upper-cased
  bool useFossil = false;
  int flowMode = 0;              // from line 57: 0 -> 2 (RTS/CTS), else 0
  int languagesOn = 0;           // line 74
  int subscriptionsOn = 0;       // line 81
  std::string defaultExtension;  // line 96
  int defaultColour = 37;        // line 110: ANSI 30-37
  int defaultBright = 0;         // line 111
  int printerPort = 0;           // line 119
  int portIrq = 0;               // line 158
  std::string portBaseHex;       // line 159
  std::string dlPathList;        // from the conference index (start-up step 18), without its NUL
  std::string hostConfigPath;    // the host configuration file actually read
  // A board without PCBoard's host files: the drop file read (DOS path as found), and KXSYS.INI
  // [board] stands in for the host configuration, users file and conference index.
  std::string dropFilePath;
  // The drop file's name when the second argument named the file itself (upper case), else "".
  std::string dropFileGiven;
  int dropDescriptor = -1;       // the inherited descriptor it named as the caller's line
  // How flagged files reach the caller ([board] deliver, or the drop file's default).
  SysSettings::Deliver deliver = SysSettings::Deliver::kKbd;
};

// Microsoft Binary Format double (8 bytes) as a 32-bit integer, fraction dropped.
int32_t MbfDoubleToLong(const unsigned char* bytes);

void ReadHostData(Session& s);           // start-up step 6 (utility defaults in utility mode)
void OpenCallerPort(Session& s);         // start-up step 9
void ReadConferenceIndex(Session& s);    // start-up step 18
// Replaces every "@NODE@" in text by nodeText.
std::string ExpandNodeMacro(const Session& s, const std::string& text);
// path without extension -> the security-level and language variant that exists.
std::string FindDisplayVariant(Session& s, const std::string& path);

}  // namespace kx
