// A manager run over a scratch directory: KXMM.CNF, the chosen file and the other files a test
// puts there, scripted keys and a screen the test reads back cell by cell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "manager/menu.h"
#include "manager/state.h"
#include "platform/scripted.h"

namespace kx::test {

// Thrown when the program waits for a key the script does not have.
struct ScriptEnded {};

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a command line of the test's own (the real archivers); fails the test when it fails.
inline void Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  ASSERT_EQ(rc, 0) << command;
}

inline std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!root_.empty()) std::filesystem::remove_all(root_);  // a test that starts over
    char tmpl[] = "/tmp/kxmm_test_XXXXXX";
    root_ = mkdtemp(tmpl);
    sp_ = std::make_unique<ScriptedPlatform>(root_.string() + "/");
    sp_->platform.settings.memoryFree = 524288;
    m_ = std::make_unique<ManagerState>(sp_->platform);
    entersPushed = 0;
    m_->pushEnter = [this] { ++entersPushed; };
    sp_->clock->onWait = [this] { OnWait(); };
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // KXMM.CNF from its seven lines (CR LF ends).
  void WriteConfig(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    WriteFile(root_ / "KXMM.CNF", text);
  }
  void StandardConfig(const std::string& password = "", const std::string& swap = "N",
                      const std::string& log = "NONE") {
    WriteConfig({root_.string() + "/CFG", "TALIX.CFG", swap, log, "", "NONE", password});
  }

  // Keys the program reads; `idle` steps run each time it waits with no key left.
  // The keys reach the keyboard at the program's next wait for input (the menu empties the
  // keyboard before it waits).
  void Keys(std::initializer_list<int> keys) {
    for (int k : keys) pending_.push_back(k);
  }
  void Text(const std::string& s) {
    for (char c : s) pending_.push_back(static_cast<unsigned char>(c));
  }
  void AtIdle(std::function<void()> step) { idle_.push_back({std::move(step), false}); }
  // Runs at the very next wait once the keys are used up: a message shown during a pause.
  void AtWait(std::function<void()> step) { idle_.push_back({std::move(step), true}); }

  // Runs the whole program; true when it ended by itself (not by running out of script).
  bool Run(const std::string& tail) {
    try {
      ManagerMain(*m_, tail);
      return true;
    } catch (const ScriptEnded&) {
      return false;
    }
  }

  // Runs fn in a child process without the rights of root (as nobody when the tests run as
  // root), so that permission bits count as they do for a sysop; true when fn answered true.
  bool AsUnprivileged(const std::function<bool()>& fn) {
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      _exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  Cell At(int row, int col) const { return sp_->platform.screen->At(row, col); }
  std::string Row(int row) const { return sp_->platform.screen->RowText(row); }
  // The text at row/col of the given length.
  std::string TextAt(int row, int col, size_t n) const { return Row(row).substr(col - 1, n); }
  // True when every cell of the text at row/col has attribute attr.
  bool AttrAt(int row, int col, size_t n, uint8_t attr) const {
    for (size_t i = 0; i < n; ++i)
      if (At(row, col + static_cast<int>(i)).attr != attr) return false;
    return true;
  }

  std::filesystem::path root_;
  std::unique_ptr<ScriptedPlatform> sp_;
  std::unique_ptr<ManagerState> m_;
  int entersPushed = 0;

 private:
  void OnWait() {
    if (!sp_->screen->keys.empty()) return;
    if (!pending_.empty()) {
      sp_->screen->keys.insert(sp_->screen->keys.end(), pending_.begin(), pending_.end());
      pending_.clear();
      idleWaits_ = 0;
      return;
    }
    ++idleWaits_;
    // Pauses of up to four seconds pass by themselves; a key wait with no script ends the run.
    bool immediate = !idle_.empty() && idle_.front().immediate;
    if (!immediate && idleWaits_ < 1000) return;
    idleWaits_ = 0;
    if (idle_.empty()) throw ScriptEnded{};
    auto step = std::move(idle_.front().run);
    idle_.pop_front();
    step();
  }
  struct Step {
    std::function<void()> run;
    bool immediate;
  };
  std::deque<Step> idle_;
  std::deque<int> pending_;
  int idleWaits_ = 0;
};

}  // namespace kx::test
