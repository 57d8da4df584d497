// A viewer session on the scripted platform for the flagging and view-request tests: a caller
// on the line (what is sent is kept), answers typed on the keyboard one line per input wait, a
// drive C: in a fresh temporary directory, and a caller log there.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/scripted.h"
#include "viewer/session.h"

namespace kx::testing {

inline std::string MakeTempRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kxflagXXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  return made ? std::string(made) : std::string();
}

struct FlagSession {
  explicit FlagSession(std::string r = MakeTempRoot()) : root(std::move(r)), sp(root), s(sp.platform) {
    s.caller.localConsole = false;
    s.caller.callerName = "JOHN DOE";
    s.caller.security = 10;
    s.caller.nodeNumber = 1;
    s.caller.nodeText = "1";
    s.cfg.idleMinutes = 60;
    s.clk.running = true;
    s.clk.sessionStart = 0;
    s.clk.sessionEnd = 2 * 86400;  // time never runs out unless a test says so
    s.host.callerLogPath = "C:\\CALLER.LOG";
    s.nodeDirectory = "C:\\NODE\\";
    s.programDirectory = "C:\\PROG\\";
    s.cfg.workDirectory = "C:\\WORK\\";
    std::filesystem::create_directories(root + "/NODE");
    std::filesystem::create_directories(root + "/PROG");
    std::filesystem::create_directories(root + "/WORK");
    // One typed line per input wait, when the keyboard is empty.
    sp.clock->onWait = [this]() {
      if (!sp.screen->keys.empty() || answers.empty()) return;
      for (char c : answers.front()) sp.screen->keys.push_back(static_cast<unsigned char>(c));
      sp.screen->keys.push_back(13);
      answers.pop_front();
    };
  }
  ~FlagSession() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  void Type(const std::string& line) { answers.push_back(line); }
  const std::string& Sent() const { return sp.line->sent; }
  std::string Path(const std::string& rel) const { return root + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Path(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Path(rel)); }
  std::string Log() const { return Read("CALLER.LOG"); }
  // Runs f; true when it ended the session.
  template <class F>
  bool Ends(F f) {
    try {
      f();
    } catch (const SessionEnd&) {
      return true;
    }
    return false;
  }

  std::string root;
  ScriptedPlatform sp;
  Session s;
  std::deque<std::string> answers;
};

}  // namespace kx::testing
