#include "manager/actions.h"

#include <crypt.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "common/swaprun.h"
#include "common/todays_kinds.h"
#include "manager/text.h"

namespace kx {

namespace {

constexpr const char* kRefusedKinds = "ZIPARJLZHPAKARCEXECOM";
constexpr const char* kPasswordQuestion = "Enter the password for this function";
constexpr const char* kPasswordEscape = "Press ESC to abort";
constexpr const char* kShellBanner =
    "   KXMM DOS Shell  Type EXIT to return to KXMM (Karu-Xeta Maintenance Manager)  ";
constexpr size_t kPasswordLength = 12;
constexpr char kPasswordDot = '.';
constexpr const char* kSwapFile = "KXMM.$$$";  // in the current directory
constexpr long kEmsPageBytes = 16384;
constexpr long kImageBytes = 180000;  // the program image the swap would have to hold

// Equal texts, compared without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void DrawPasswordBox(ManagerState& m) {
  uint8_t box = m.attr.passwordBox;
  PutText(m, std::string(1, '\xD6') + RepeatChar(196, 42) + '\xB7', 10, 19, box);
  for (int row = 11; row <= 17; ++row)
    PutText(m, std::string(1, '\xBA') + std::string(42, ' ') + '\xBA', row, 19, box);
  PutText(m, std::string(1, '\xD3') + RepeatChar(196, 42) + '\xBD', 18, 19, box);
  PutText(m, kPasswordQuestion, 14, 23, box);
  PutText(m, kPasswordEscape, 16, 32, box);
}

// The field at row 12, column 35: edited in place, every character shown as a dot. Enter ends
// the input; ESC aborts it (nullopt), whatever has been typed.
std::optional<std::string> ReadPasswordField(ManagerState& m) {
  constexpr int kRow = 12, kCol = 35;
  Screen& scr = *m.plat.screen;
  std::string text;
  size_t pos = 0;
  bool aborted = false;
  for (;;) {
    std::string shown(text.size(), kPasswordDot);
    shown.resize(kPasswordLength, ' ');
    PutText(m, shown, kRow, kCol, m.attr.passwordField);
    scr.SetCursor(kRow, kCol + static_cast<int>(std::min(pos, kPasswordLength - 1)), true);
    int key = WaitKey(m);
    if (key == kKeyEnter) break;
    if (key == kKeyEsc) {
      aborted = true;
      break;
    }
    if (key == kKeyBackspace) {
      if (pos > 0) {
        text.erase(pos - 1, 1);
        --pos;
      }
    } else if (key == kKeyLeft) {
      if (pos > 0) --pos;
    } else if (key == kKeyRight) {
      if (pos < text.size()) ++pos;
    } else if (key >= 32 && key <= 255 && key != 127) {
      if (pos < kPasswordLength) {
        if (pos < text.size())
          text[pos] = static_cast<char>(key);
        else
          text.push_back(static_cast<char>(key));
        ++pos;
      }
    }
  }
  scr.SetCursor(25, 1, false);
  if (aborted) return std::nullopt;
  return text;
}

}  // namespace

bool RefusedForDisplay(std::string_view fileName) {
  // Today's kinds are archives too, by the extension after the name's last dot.
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = fileName.substr(dot + 1);
    for (std::string_view kind : kTodaysKindExtensions)
      if (ext == kind) return true;
    for (std::string_view kind : kCompressorExtensions)
      if (ext == kind) return true;
  }
  // A name shorter than three characters is none of the kinds (a bare "A" or "ZI" is not an
  // archive, although the text holds it).
  if (fileName.size() < 3) return false;
  std::string_view last = fileName.substr(fileName.size() - 3);
  std::string_view kinds(kRefusedKinds);
  for (size_t at = 0; at + 3 <= kinds.size(); at += 3)
    if (kinds.substr(at, 3) == last) return true;
  return false;
}

bool PasswordMatches(const std::string& stored, const std::string& typed) {
  std::string answer = TrimBlanks(UpperAscii(typed));
  if (!stored.empty() && stored[0] == '$') {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hashed = crypt_r(answer.c_str(), stored.c_str(), data.get());
    return hashed != nullptr && hashed[0] == '$' && SameText(hashed, stored);
  }
  return SameText(answer, stored);
}

std::vector<std::string> ActionCommand(ManagerState& m, int item) {
  Files& files = *m.plat.files;
  switch (item) {
    case 1:
      // The path as typed: the viewer upper-cases it and, like us, keeps to the file named.
      return {files.ToLinux(m.programDirectory + "talix"),
              m.cfg.talixConfigDirectory + m.cfg.talixConfigName, "/L", m.typedPath};
    case 3:
      return {"/bin/sh", files.ToLinux(m.testBatchPath), files.ToLinux(m.filePath)};
    case 4:
      return {"/bin/sh", files.ToLinux(m.gifBatchPath), files.ToLinux(m.filePath)};
    default: {
      std::string shell = m.plat.Env("COMSPEC");
      if (shell.empty()) shell = m.plat.Env("SHELL");
      if (shell.empty()) shell = "/bin/sh";
      return {shell};
    }
  }
}

MenuNext RunAction(ManagerState& m, int item) {
  Screen& scr = *m.plat.screen;
  if (item == 1) {
    scr.Clear(1, 23);
    PutText(m, "Wait...", 20, 35, 14);
  }
  if (item == 4 && RefusedForDisplay(m.fileName)) {
    scr.Beep();
    return MenuNext::kRedrawMenu;
  }
  if (item == 8 && !m.cfg.password.empty()) {
    DrawPasswordBox(m);
    std::optional<std::string> answer = ReadPasswordField(m);
    if (!answer || !PasswordMatches(m.cfg.password, *answer)) return MenuNext::kShowMenu;
  }
  if (item == 3 || item == 4 || item == 8) scr.Clear(1, kScreenRows);
  if (item == 8) {
    bool bottom = m.cfg.Swapping() && !m.desqview;
    PutText(m, kShellBanner, bottom ? 24 : 1, 1, 112);
    scr.SetCursor(bottom ? 23 : 2, 1, true);
  }

  ChildRequest request;
  request.argv = ActionCommand(m, item);
  request.interactive = true;
  auto wanted = [&m] { return !EndWanted(m); };
  bool swapFile = m.cfg.Swapping() &&
                  static_cast<long>(m.plat.settings.emsPages) * kEmsPageBytes < kImageBytes;
  // The child gets the terminal showing what the screen shows now.
  auto handOver = [&] {
    scr.Present();
    scr.Suspend();
    if (m.terminalForChild) m.terminalForChild(scr);
  };
  bool run = false;
  ChildResult child;
  if (swapFile) {
    handOver();
    SwapRunResult result = SwapAndRun(*m.plat.files, *m.plat.runner, kSwapFile, request, wanted);
    run = !result.swapFileFailed;
    child = result.child;
    if (result.swapFileFailed) {  // reported, then the program runs without a swap file
      scr.Resume();
      PutText(m, "Error: " + std::to_string(result.swapError) + " while attempting to swap for shell",
              21, 18, m.attr.TitleHighlight());
    }
  }
  if (!run) {
    handOver();
    child = m.plat.runner->Run(request, wanted);
  }
  EndIfWanted(m);  // the child was ended with us
  scr.Resume();
  // No command interpreter stands between us and the program to say that it is missing.
  if (!child.started) {
    scr.Beep();
    m.pause = true;
    PutText(m, "Error: " + std::to_string(Files::FromErrno(child.errorNumber)) +
                   " while attempting to run " + request.argv[0],
            22, 18, m.attr.TitleHighlight());
  }
  return MenuNext::kShowMenu;
}

}  // namespace kx
