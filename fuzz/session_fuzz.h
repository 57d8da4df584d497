// A viewer session on the scripted platform for the fuzz targets that need one: files written
// into one temporary directory (drive C:, node directory C:\NODE\), a remote caller whose
// answers come from the input, and a clock that moves only while the session waits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scripted.h"
#include "viewer/session.h"

namespace kx::fuzz {

// The directory lives as long as the fuzzing process and is removed at its end; each input
// rewrites the files it uses.
struct FuzzDirectory {
  std::string path;
  FuzzDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxfuzz.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path = buf.data();
    std::filesystem::create_directories(path + "/NODE");
    std::filesystem::create_directories(path + "/WORK");
  }
  ~FuzzDirectory() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline const std::string& FuzzRoot() {
  static const FuzzDirectory dir;
  return dir.path;
}

inline void PutFile(const std::string& relative, std::string_view bytes) {
  std::ofstream out(FuzzRoot() + "/" + relative, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Splits the input at the first "\0\0": the caller's answers before it (one per line, each
// typed once the output shows another "?" prompt), the file's bytes after it. Without the
// separator the whole input is the file and the caller hangs up at the first question.
struct FuzzInput {
  std::vector<std::string> answers;
  std::string_view file;
};

inline FuzzInput SplitInput(const uint8_t* data, size_t size, size_t maxAnswers = 16) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  FuzzInput in;
  size_t cut = all.find(std::string_view("\0\0", 2));
  if (cut == std::string_view::npos) {
    in.file = all;
    return in;
  }
  std::string_view keys = all.substr(0, cut);
  in.file = all.substr(cut + 2);
  size_t start = 0;
  while (start <= keys.size() && in.answers.size() < maxAnswers) {
    size_t end = keys.find('\n', start);
    if (end == std::string_view::npos) end = keys.size();
    in.answers.emplace_back(keys.substr(start, end - start));
    start = end + 1;
  }
  return in;
}

// A session in the state start-up leaves for a remote caller with ANSI graphics. The caller's
// answers are typed while the session waits for input (so never dropped as type-ahead), each
// once another "?" has been sent; with none left, the caller hangs up.
struct FuzzSession {
  ScriptedPlatform sp{FuzzRoot(), FuzzRoot() + "/NODE"};
  std::unique_ptr<Session> session;
  long maxWaits = 20000;
  std::vector<std::string> answers;
  size_t nextAnswer = 0;
  size_t matched = 0;

  FuzzSession() {
    sp.line->hangUpWhenDone = false;
    sp.clock->onWait = [this] {
      // Bounded: a session that keeps waiting loses its caller.
      if (sp.clock->waits > maxWaits || nextAnswer >= answers.size()) {
        sp.line->carrierLost = true;
        return;
      }
      size_t at = sp.line->sent.find('?', matched);
      if (at == std::string::npos) return;
      matched = at + 1;
      sp.line->Type(answers[nextAnswer++] + "\r");
    };
    session = std::make_unique<Session>(sp.platform);
    Session& s = *session;
    s.programDirectory = sp.platform.programDirectory;
    s.nodeDirectory = "C:\\NODE\\";
    s.caller.displayOn = -1;
    s.caller.pageLength = 23;
    s.con.screenRow = 23;
    s.caller.minutesLeft = 60;
    s.cfg.idleMinutes = 5;
    s.caller.localConsole = false;
    s.caller.ansiGraphics = true;
    s.caller.ansiTerminal = 1;
    sp.line->Open(1, 0, 2, false);
    StartSessionClock(s);
    SetUpColours(s);
  }

  void Answer(const std::vector<std::string>& given) { answers = given; }

  // Runs fn; an ending session (SessionEnd) is a normal outcome.
  template <typename Fn>
  void Run(Fn fn) {
    try {
      fn(*session);
    } catch (const SessionEnd&) {
    }
    // KX_FUZZ_SHOW=1: what the caller saw, to check what a seed reaches.
    if (std::getenv("KX_FUZZ_SHOW")) std::fwrite(sp.line->sent.data(), 1, sp.line->sent.size(), stderr);
  }
};

}  // namespace kx::fuzz
