// Everything one run of the maintenance manager keeps, passed by reference to every step.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kx {

// KXMM.CNF, the seven positional lines after their normalisation.
struct KxmmConfig {
  std::string talixConfigDirectory;  // line 1: ends in "\" (or "/")
  std::string talixConfigName;       // line 2: as written
  std::string swap;                  // line 3: upper-cased; swapping when it begins with "Y"
  std::string transferLog;           // line 4: upper-cased; DOWNLOAD.TXT, PCBFX.DAT or "NONE"
  std::string line5;                 // line 5: not used
  std::string colourDirectory;       // line 6: upper-cased, ends in "\" unless "NONE"
  std::string password;              // line 7: upper-cased and trimmed; a crypt(3) hash as written

  bool Swapping() const { return !swap.empty() && swap[0] == 'Y'; }
  bool PasswordIsHash() const { return !password.empty() && password[0] == '$'; }
};

// The seven screen attributes and the two derived from them.
struct MenuAttributes {
  uint8_t frame = 1;
  uint8_t innerBox = 4;
  uint8_t helpLine = 78;
  uint8_t items = 10;
  uint8_t bar = 62;
  uint8_t title = 12;
  uint8_t menuTitle = 14;
  uint8_t passwordBox = 113;
  uint8_t passwordField = 78;

  uint8_t TitleHighlight() const { return title >= 16 ? title : 12; }
  uint8_t MenuTitleHighlight() const { return menuTitle >= 16 ? menuTitle : 11; }
};

constexpr int kMenuItems = 9;

// Thrown where the run waits once it is to end at once (a hang-up, TERM, the terminal gone);
// caught by ManagerMain.
struct ManagerEnd {};

struct ManagerState {
  explicit ManagerState(Platform& p) : plat(p) {}
  Platform& plat;

  // Start-up values
  std::string filePath;  // upper-cased command tail
  std::string typedPath;  // the command tail as typed (trimmed): names the file beside a case twin
  std::string fileName;  // after the last separator
  FileStamp fileStamp;   // as found at start-up; put back after a comment rewrite
  // The same modification time to the nanosecond, when the file system gave it.
  std::optional<std::timespec> fileModTime;
  std::string fileTime, fileDate;
  std::string programDirectory;
  std::string cnfPath, advPath, testBatchPath, gifBatchPath;
  KxmmConfig cfg;
  bool box = true;
  bool desqview = false;  // never present on this platform
  MenuAttributes attr;
  std::array<std::string, kMenuItems> items;

  // Menu
  int bar = 1;         // item under the bar, 1-9
  bool pause = false;  // the next PutText waits up to 4 seconds or for a key

  // Set when start-up ended with one of its messages (main shows it once the screen is gone).
  std::string startupError;

  // Hands the starting program an Enter key on quit (the terminal's input queue); tests record it.
  std::function<void()> pushEnter;
  // True once a hang-up or TERM arrived (the program: the signal flag; tests: their own).
  std::function<bool()> endSignalled;
  // Once the screen has been handed to a child: shows the cell buffer as it stands (the cleared
  // screen, the shell's banner, a swap message) on the terminal the child inherits, the cursor
  // where the buffer has it. Null in tests.
  std::function<void(const Screen&)> terminalForChild;
};

}  // namespace kx
