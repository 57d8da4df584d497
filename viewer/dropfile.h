// The drop files of boards that do not write PCBOARD.SYS: DOOR32.SYS (with the caller's
// connection as an inherited descriptor) and DOOR.SYS.
#pragma once

#include <cstdint>
#include <string>

namespace kx {

struct DropFile {
  enum class Kind { kDoor32, kDoorSys } kind = Kind::kDoor32;
  // How the caller is reached: no caller (the sysop at the console), an inherited tty, an
  // inherited telnet socket, or a COM port (DOOR.SYS; the board connects it to our stdio).
  enum class Line { kLocal, kSerial, kTelnet, kComPort } line = Line::kLocal;
  // DOOR32.SYS line 2 (serial and telnet); -1 (ENiGMA½, Mystic) puts the caller on standard
  // input and output.
  int descriptor = -1;
  int comPort = 0;      // DOOR.SYS line 1: COMn:
  std::string callerName;
  int security = 0;
  int minutesLeft = 0;
  bool ansi = false;
  int node = 0;
  // DOOR.SYS lines 30 and 31; a limit of 0 (or DOOR32.SYS, which has none) means no limit.
  int32_t downloadedTodayK = 0;
  int32_t dailyLimitK = 0;
};

// The fields of the drop file's text. Returns "" when it is usable, otherwise what is wrong with
// it as "line N: ..." (the caller puts the file's name in front); the complaint quotes nothing of
// the text. A file with more lines than its format has is refused as damaged. readDescriptor
// false: line 2 is not read (KXSYS.INI chooses the caller's line).
std::string ParseDoor32Sys(const std::string& text, DropFile& out, bool readDescriptor = true);
std::string ParseDoorSys(const std::string& text, DropFile& out);

}  // namespace kx
