// A caller on the scripted line who answers each prompt once it has been sent, and archives
// made by the real packers at test time: the fixture of the view command tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/support/support.h"

namespace kx::test::view {

// Runs a command line in a directory; the test fails when it does not succeed.
inline void Shell(const std::string& dir, const std::string& command) {
  std::string full = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

inline std::string NumberedLines(int count, const std::string& eol = "\r\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + " of the file" + eol;
  return text;
}

// A board with reading on and a remote caller; the viewed archive is C:\TEST.<ext>.
struct ReadFixture : SessionFixture {
  ReadFixture() {
    config.Set(6, "1");
    config.Set(17, "View command (L,R,C,Z,X,B,H,Q)?");
    config.Set(19, "1");
    pcboard.graphics = 'N';
    std::filesystem::create_directories(Path("WORK"));
    std::filesystem::create_directories(Path("SRC"));
    // The caller answers at the input wait, once the prompt it answers has been sent; with no
    // answer left the caller hangs up.
    line().hangUpWhenDone = false;
    sp.clock->onWait = [this] {
      if (answers.empty()) {
        line().carrierLost = true;
        return;
      }
      size_t at = sent().find(answers.front().first, matched);
      if (at == std::string::npos) {
        if (++idle > 20000) throw std::runtime_error("no prompt for: " + answers.front().second);
        return;
      }
      idle = 0;
      matched = at + answers.front().first.size();
      line().Type(answers.front().second);
      answers.pop_front();
    };
  }
  // Keys typed once `prompt` has been sent (after what earlier answers waited for).
  void Answer(const std::string& prompt, const std::string& keys) { answers.emplace_back(prompt, keys); }
  std::deque<std::pair<std::string, std::string>> answers;
  size_t matched = 0;
  long idle = 0;
  // Files into SRC, then packed there with the command into C:\<archive>.
  void Pack(const std::map<std::string, std::string>& files, const std::string& command,
            const std::string& archive) {
    for (auto& [name, bytes] : files) WriteFile(Path("SRC/" + name), bytes);
    Shell(Path("SRC"), command);
    std::filesystem::rename(Path("SRC/" + archive), Path(archive));
  }
  bool View(const std::string& archive) {
    WriteBoard();
    return Run("C:\\TALIX.CNF C:\\" + archive);
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = sent().find(text); at != std::string::npos; at = sent().find(text, at + 1)) ++n;
    return n;
  }
};

}  // namespace kx::test::view
