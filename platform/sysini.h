// KXSYS.INI: the machine settings that the DOS programs took from the machine itself.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kx {

struct ToolTemplates {
  // Command templates with {archive}, {member}, {work}, {list} placeholders, keyed by use and kind,
  // e.g. "extract_zip", "add_lzh", "delete_zip". The first word is the program name.
  std::map<std::string, std::string> commands;
};

struct SysSettings {
  // [host]
  std::string configName = "PCBOARD.DAT";
  std::string resultName = "PCBVIEW.RES";
  int tailLimit = 64;
  // [drives]
  std::map<char, std::string> drives;
  // [port]
  enum class Transport { kStdio, kSocket, kSerial } transport = Transport::kStdio;
  int socketFd = 3;
  bool telnet = true;
  std::map<std::string, std::string> serialDevices;  // "com1".."com4" and "base_<hex>" -> device
  // [local]
  enum class Screen { kAuto, kTerminal, kNone } screen = Screen::kAuto;
  std::string tty;  // mirror a door session to this terminal
  // [memory]
  long memoryFree = 600000;
  int emsPages = 0;
  // [tools]
  ToolTemplates tools;
  // [printer]
  std::string printerDevice;  // empty: printer not ready
};

// Reads the file named by $KXSYS_INI, else programDirectory + "KXSYS.INI". A missing file gives
// the defaults. On an unknown section or key, or a value that cannot be used, returns nullopt and
// sets error to one line naming the file, the line and the key.
std::optional<SysSettings> LoadSysSettings(const std::string& programDirectory, std::string& error);

// The same from the text of an INI file (tests, fuzzing); name is used in error messages.
std::optional<SysSettings> ParseSysSettings(const std::string& text, const std::string& name,
                                            std::string& error);

}  // namespace kx
