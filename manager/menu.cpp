/*
 * Fills ManagerState from the command tail and KXMM.CNF, paints the menu, turns keys into an item
 * number and runs that item's action until the answer is kQuit. ManagerMain drives this, and
 * StartManager must succeed first, because drawing and the actions use the paths, attributes and
 * item texts it sets. The MenuNext an action returns decides whether the screen is cleared before
 * the next DrawMenu. The key waits throw ManagerEnd once the run is to end, which unwinds to
 * ManagerMain and skips Quit.
 */
#include "manager/menu.h"

#include <algorithm>
#include <cctype>

#include "manager/actions.h"
#include "manager/text.h"
#include "manager/transfers.h"
#include "manager/zipcomment.h"

namespace kx {

namespace {

constexpr size_t kCnfLineLength = 59;  // the 60-character line buffer of the DOS program
constexpr long kPauseTicks = 73;       // 4 seconds at 18.2 ticks a second

constexpr const char* kTitle = "KXMM - Shelver ALT-V Karu-Xeta Maintenance Manager";
constexpr const char* kMenuTitle = "KXMM Menu";
constexpr const char* kHelpLine =
    "   Use arrow keys to move bar, press ENTER to select, ESC to exit.   ";

constexpr const char* kItemTexts[kMenuItems] = {
    " View - read file contents with TALIX.  ",
    " View DOWNLOAD.TXT transfer information ",
    " Test file using KXMMTEST.BAT           ",
    " Display GIF (etc.) using KXMMGIF.BAT   ",
    " View ZIP file advertisement (comment)  ",
    " Add a comment to ZIP (KXMMADV.TXT)     ",
    " Delete ZIP advertisement (comment)     ",
    " Temporarily exit to DOS command prompt ",
    " Quit - return to previous application  ",
};
constexpr const char* kGifItemText = " Display GIF resolution with TALIX.     ";

bool EndsInSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

std::string WithSeparator(std::string s) {
  if (!EndsInSeparator(s)) s += '/';
  return s;
}

// Lines end at CR (the LF behind it skipped) or at a lone LF; a last line without an end counts.
std::vector<std::string> CnfLines(std::string_view bytes, size_t count) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (lines.size() < count && i < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = bytes.size();
    lines.emplace_back(bytes.substr(i, end - i));
    i = end;
    if (i < bytes.size() && bytes[i] == '\r') ++i;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
  }
  // Pads a short file with empty lines, so ParseKxmmConfig can index all seven; text behind the
  // seventh line is never looked at.
  lines.resize(count);
  return lines;
}

}  // namespace

KxmmConfig ParseKxmmConfig(std::string_view bytes) {
  std::vector<std::string> raw = CnfLines(bytes, 7);
  // A crypt(3) hash is longer than the line buffer of the old program; only that line keeps its
  // whole length, and it keeps its case.
  std::string passwordLine = TrimBlanks(raw[6]);
  for (auto& line : raw)
    if (line.size() > kCnfLineLength) line.resize(kCnfLineLength);
  KxmmConfig c;
  c.talixConfigDirectory = WithSeparator(raw[0]);
  c.talixConfigName = raw[1];
  c.swap = UpperAscii(raw[2]);
  c.transferLog = UpperAscii(raw[3]);
  c.line5 = raw[4];
  c.colourDirectory = UpperAscii(raw[5]);
  if (c.colourDirectory != "NONE") c.colourDirectory = WithSeparator(c.colourDirectory);
  if (!passwordLine.empty() && passwordLine[0] == '$')
    c.password = passwordLine;
  else
    c.password = TrimBlanks(UpperAscii(raw[6]));
  return c;
}

// Monochrome sets all nine attributes itself. On colour the defaults of the struct stand unless
// the file reaches the byte for them: a 3-byte file changes only frame and title. Byte 2 is not
// used, and the two password attributes have no byte, so they keep their defaults.
MenuAttributes ChooseAttributes(bool colourAdapter, std::string_view clr) {
  MenuAttributes a;
  if (!colourAdapter) {
    a.frame = 7;
    a.innerBox = 7;
    a.helpLine = 112;
    a.items = 7;
    a.bar = 112;
    a.title = 15;
    a.menuTitle = 15;
    a.passwordBox = 112;
    a.passwordField = 15;
    return a;
  }
  auto byte = [&](size_t n, uint8_t& into) {  // n counted from 1; a short file keeps the default
    if (clr.size() >= n) into = static_cast<uint8_t>(clr[n - 1]);
  };
  byte(1, a.frame);
  byte(3, a.title);
  byte(4, a.innerBox);
  byte(5, a.menuTitle);
  byte(6, a.items);
  byte(7, a.bar);
  byte(8, a.helpLine);
  return a;
}

std::string StampTimeText(const FileStamp& s) {
  return std::to_string(s.hour) + ":" + std::to_string(s.minute) + ":" + std::to_string(s.second);
}

std::string StampDateText(const FileStamp& s) {
  return std::to_string(s.month) + "-" + std::to_string(s.day) + "-" + std::to_string(s.year);
}

// Only the text of item 1 depends on the file; its number stays the same. ".GIF" matches anywhere
// in the name, so A.GIF.ZIP gets the GIF text too. The name must already be upper-cased, as
// StartManager passes it.
std::string MenuItemText(int item, const std::string& fileName) {
  if (item == 1 && fileName.find(".GIF") != std::string::npos) return kGifItemText;
  return kItemTexts[item - 1];
}

// m.pause is a one-shot request: the text goes into the screen first, then this call waits, so the
// message is what the sysop sees meanwhile. Set the flag right before the message, or an earlier
// write takes the pause.
void PutText(ManagerState& m, std::string_view text, int row, int col, uint8_t attr) {
  m.plat.screen->Put(row, col, text, attr);
  if (m.pause) {
    m.pause = false;
    PauseForKey(m);
  }
}

bool EndWanted(ManagerState& m) {
  return m.plat.screen->Lost() || (m.endSignalled && m.endSignalled());
}

void EndIfWanted(ManagerState& m) {
  if (EndWanted(m)) throw ManagerEnd{};
}

bool KeyWaiting(ManagerState& m) {
  EndIfWanted(m);
  return m.plat.screen->ReadKey() != kKeyNone;
}

// Presents only when no key is queued, so pending writes become visible just before the wait. Each
// wake-up goes round again through EndIfWanted, which is how a hang-up gets out of a wait for a
// key.
int WaitKey(ManagerState& m) {
  for (;;) {
    EndIfWanted(m);
    int key = m.plat.screen->ReadKey();
    if (key != kKeyNone) return key;
    m.plat.screen->Present();
    m.plat.clock->WaitForInput(m.plat.screen->PollFd(), -1, 1);
  }
}

bool WaitKeyOrTicks(ManagerState& m, long ticks) {
  Clock& clock = *m.plat.clock;
  long start = clock.Ticks();
  for (;;) {
    EndIfWanted(m);
    if (m.plat.screen->ReadKey() != kKeyNone) return true;
    long now = clock.Ticks();
    // With start 10 ticks before midnight and now 20 ticks after it, this gives 30. One midnight
    // is covered, enough for a pause of seconds.
    long waited = now >= start ? now - start : now + kTicksPerDay - start;  // over midnight
    if (waited >= ticks) return false;
    m.plat.screen->Present();
    clock.WaitForInput(m.plat.screen->PollFd(), -1, 1);
  }
}

void PauseForKey(ManagerState& m) { WaitKeyOrTicks(m, kPauseTicks); }

namespace {

void StartupError(ManagerState& m, const std::string& text) {
  Screen& scr = *m.plat.screen;
  scr.Put(25, 1, text, 12);
  scr.SetCursor(25, 29, true);
  scr.Present();
  m.startupError = text;
}

// Items 1 to 9 lie on rows 10 to 18. Column 22 is two right of where DrawMenu starts the line, so
// the bar covers the text but not the letter and blank before it.
void ShowItem(ManagerState& m, int item, uint8_t attr) {
  PutText(m, m.items[item - 1], 9 + item, 22, attr);
}

}  // namespace

bool StartManager(ManagerState& m, const std::string& commandTail) {
  Platform& p = m.plat;
  Files& files = *p.files;
  m.typedPath = TrimBlanks(commandTail);
  m.filePath = UpperAscii(m.typedPath);
  // The file the sysop named is the one worked on, even beside a twin in another case.
  files.PreferSpelling(m.typedPath);
  if (m.filePath.empty()) {
    StartupError(m, "Error: No filename specified");
    return false;
  }
  std::optional<FileStamp> stamp;
  if (files.Exists(m.filePath)) stamp = files.GetStamp(m.filePath);
  if (!stamp) {
    StartupError(m, "Error: File not found");
    return false;
  }
  m.fileStamp = *stamp;
  m.fileModTime = ExactModTime(files.ToLinux(m.filePath));
  m.fileTime = StampTimeText(*stamp);
  m.fileDate = StampDateText(*stamp);
  size_t cut = m.filePath.find_last_of("\\/");
  m.fileName = cut == std::string::npos ? m.filePath : m.filePath.substr(cut + 1);
  m.programDirectory = WithSeparator(p.programDirectory);
  m.cnfPath = m.programDirectory + "KXMM.CNF";
  m.advPath = m.programDirectory + "KXMMADV.TXT";
  m.testBatchPath = m.programDirectory + "KXMMTEST.BAT";
  m.gifBatchPath = m.programDirectory + "KXMMGIF.BAT";

  std::string cnf;
  if (!files.ReadWhole(m.cnfPath, cnf)) {
    StartupError(m, "Error: " + m.cnfPath);
    return false;
  }
  m.cfg = ParseKxmmConfig(cnf);

  m.box = UpperAscii(p.Env("BOX")).find("NO") == std::string::npos;
  m.desqview = false;
  bool colour = p.screen->ColourAdapter();
  std::string clr;
  // The configured directory is tried first, then the bare file name. Eight bytes are enough
  // because ChooseAttributes uses none beyond the eighth; a failed read leaves clr empty and the
  // defaults in force.
  if (colour && m.cfg.colourDirectory != "NONE") {
    std::string path = m.cfg.colourDirectory + "PCBSM.CLR";
    if (!files.Exists(path)) path = "PCBSM.CLR";
    std::optional<std::string> head = files.ReadAt(path, 0, 8);
    if (head) clr = *head;
  }
  m.attr = ChooseAttributes(colour, clr);

  for (int i = 1; i <= kMenuItems; ++i) m.items[i - 1] = MenuItemText(i, m.fileName);
  return true;
}

void DrawMenu(ManagerState& m) {
  const MenuAttributes& a = m.attr;
  // The frames come first, since their rows write blanks across the inside and would wipe text
  // already there.
  if (m.box) {
    PutText(m, std::string(1, '\xC9') + RepeatChar(205, 78) + '\xBB', 1, 1, a.frame);
    for (int row = 2; row <= 23; ++row)
      PutText(m, std::string(1, '\xBA') + std::string(78, ' ') + '\xBA', row, 1, a.frame);
    PutText(m, std::string(1, '\xD6') + RepeatChar(196, 67) + '\xB7', 5, 6, a.innerBox);
    for (int row = 6; row <= 21; ++row)
      PutText(m, std::string(1, '\xBA') + std::string(67, ' ') + '\xBA', row, 6, a.innerBox);
  }
  PutText(m, RepeatChar(196, 67), 7, 7, a.innerBox);
  PutText(m, kTitle, 3, 14, a.title);
  PutText(m, kMenuTitle, 6, 36, a.menuTitle);
  PutText(m, std::to_string(m.plat.MemoryFree() / 1000) + "K available", 20, 32, a.menuTitle);
  PutText(m, kHelpLine, 22, 6, a.helpLine);
  std::string shown = "(" + m.fileName + ")";
  // Centres on column 40: (TEST.ZIP) is 10 characters and starts at 35. From 80 characters on the
  // result would be 0 or less, hence the lower bound of 1 below.
  int col = 40 - static_cast<int>(shown.size() / 2);
  PutText(m, shown, 8, std::max(col, 1), a.items);
  for (int item = 1; item <= kMenuItems; ++item) {
    std::string line = std::string(1, static_cast<char>('A' + item - 1)) + " " + m.items[item - 1];
    PutText(m, line, 9 + item, 20, a.items);
  }
  m.bar = 1;
  ShowItem(m, 1, a.bar);
}

// Arrows repaint the old item, move with wrap-around (down from 9 goes to 1) and stay in the loop.
// A letter picks its item without moving the bar: c gives 3 even with the bar on 1. Esc gives 9,
// which RunItem answers with kQuit. Other keys are ignored.
int MenuKeyLoop(ManagerState& m) {
  for (;;) {
    int key = WaitKey(m);
    int chosen = 0;
    if (key == kKeyDown || key == kKeyUp) {
      ShowItem(m, m.bar, m.attr.items);
      if (key == kKeyDown)
        m.bar = m.bar == kMenuItems ? 1 : m.bar + 1;
      else
        m.bar = m.bar == 1 ? kMenuItems : m.bar - 1;
      ShowItem(m, m.bar, m.attr.bar);
      continue;
    }
    if (key >= 'A' && key <= 'I') chosen = key - 'A' + 1;
    else if (key >= 'a' && key <= 'i') chosen = key - 'a' + 1;
    else if (key == kKeyEnter) chosen = m.bar;
    else if (key == kKeyEsc) chosen = kMenuItems;
    if (chosen == 0) continue;
    // Takes the highlight off the item under the bar, which after a letter key need not be the
    // chosen one.
    ShowItem(m, m.bar, m.attr.items);
    return chosen;
  }
}

namespace {

MenuNext RunItem(ManagerState& m, int item) {
  switch (item) {
    case 1: case 3: case 4: case 8: return RunAction(m, item);
    case 2: return ShowTransferInfo(m);
    case 5: case 6: case 7: return ZipCommentAction(m, item);
    default: return MenuNext::kQuit;
  }
}

void Quit(ManagerState& m) {
  if (m.pushEnter) m.pushEnter();
  m.plat.screen->Clear(1, kScreenRows);
  m.plat.screen->SetCursor(1, 1, true);
  m.plat.screen->Present();
}

}  // namespace

int ManagerMain(ManagerState& m, const std::string& commandTail) {
  if (!StartManager(m, commandTail)) return 0;
  try {
    MenuNext next = MenuNext::kShowMenu;
    while (next != MenuNext::kQuit) {
      if (next == MenuNext::kShowMenu) {
        // Keys typed while an action ran are dropped here, so they cannot pick a menu item unseen.
        // kRedrawMenu skips this block and keeps both the queued keys and the screen.
        m.plat.screen->EmptyKeyboard();
        m.plat.screen->Clear(1, kScreenRows);
      }
      m.plat.screen->SetCursor(25, 1, false);
      DrawMenu(m);
      next = RunItem(m, MenuKeyLoop(m));
    }
  } catch (const ManagerEnd&) {
    // Nobody asked for the program that started us to get an Enter key.
    return 0;
  }
  Quit(m);
  return 0;
}

}  // namespace kx
