// Shared test helpers: a temporary directory, builders for the files the viewer reads (its own
// configuration file, PCBOARD.SYS, the host configuration file, the users file, the conference
// index), and a viewer session on the scripted platform.
//
// Typical use:
//   kx::test::SessionFixture f;                 // temp dir as C:, node directory C:\NODE\ .
//   f.WriteBoard();                             // a remote caller with the default builders
//   f.Run("C:\\TALIX.CNF C:\\NODE /DOOR");       // start-up and views until the session ends
//   EXPECT_NE(f.sent().find("..."), npos);      // what the caller saw
//   EXPECT_EQ(f.screen().RowText(24), ...);     // the local screen
// Or, for one operation: f.NewSession() gives a Session in a known state (see below) without
// running start-up; call the operation inside f.Catch([&]{ ... }) when it may end the session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scripted.h"
#include "viewer/session.h"

namespace kx::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // Linux path, no trailing "/"
  // path() + "/" + relative (relative may hold "/" to name sub-directories).
  std::string File(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers on Linux paths. WriteFile creates missing parent directories.
void WriteFile(const std::string& linuxPath, const std::string& bytes);
std::string ReadFile(const std::string& linuxPath);  // "" when missing
bool FileExists(const std::string& linuxPath);
// What a shell command line prints (standard output and error), for looking at what the real
// archivers made.
std::string CommandOutput(const std::string& command);

// Lines joined with CR LF, each line ended (also the last).
std::string CrLfLines(const std::vector<std::string>& lines);

// The viewer's 22-line configuration file. Defaults: an installation with reading and a flag
// archive switched off and a 5-minute inactivity limit.
struct ConfigFile {
  std::vector<std::string> lines = std::vector<std::string>(22);
  ConfigFile();
  ConfigFile& Set(int lineNumber, const std::string& text);  // 1-based
  std::string Build() const;                                // 22 lines, CR LF each
};

// PCBOARD.SYS. Build() gives `length` bytes (at least 129 to be accepted); fields beyond the
// length are cut off. With node 255, `wideNode` is written into the last two bytes.
struct PcboardSys {
  std::string display = "-1", printer = " 0", pageBell = " 0", alarm = " 0";
  char graphics = 'Y';
  std::string speed = "38400";  // "LOCAL" for a local session
  uint16_t userRecord = 2;
  int16_t dlAllowanceK = 1000;
  std::string langExt = "    ";
  std::string name = "JOHN DOE";  // padded to 25
  int16_t minutesLeft = 60;
  uint8_t node = 1;
  uint16_t wideNode = 0;
  char port = '1';
  uint8_t ansiTerminal = 1;
  uint16_t conference = 0;
  size_t length = 144;
  std::string Build() const;
};

// The host configuration file: lines 1-159 (empty unless set), CR LF each.
struct HostConfig {
  std::map<int, std::string> lines;
  HostConfig();  // sets the lines the viewer reads to workable defaults (see support.cpp)
  HostConfig& Set(int lineNumber, const std::string& text);
  std::string Build() const;
};

// One 400-byte users-file record.
struct UserRecord {
  std::string lastOn = "261219";  // YYMMDD
  char expert = 'N';
  uint8_t security = 20;
  uint16_t timesOn = 41;
  uint8_t pageLength = 23;
  double dlToday = 0;          // bytes downloaded today (stored as an MBF double)
  std::string expiry = "000000";
  uint8_t expiredSecurity = 5;
  std::string Build() const;   // exactly 400 bytes
};
// A users file of records 1..n.
std::string UsersFile(const std::vector<UserRecord>& records);

// A number as the 8 bytes of a Microsoft Binary Format double.
std::string MbfDouble(double value);

// The conference index: `count` records of 548 bytes; paths[conf] is the download-path list
// name at offset 517 (NUL-terminated, at most 31 characters).
std::string ConferenceIndex(const std::map<int, std::string>& paths, int count);

// A viewer session on the scripted platform over a temporary directory.
//  - the temp directory is drive C: and the program directory;
//  - the node directory is C:\NODE\ (Linux: dir/NODE), also the current directory, so a viewer
//    or utility start finds the node's files there as a door start does;
//  - the clock stands at 12:00:00 on 12-20-2026 and moves only when the session waits.
// A session that waits more than `maxWaits` times throws std::runtime_error, so a test that
// forgot a key fails instead of hanging.
class SessionFixture {
 public:
  SessionFixture();
  ~SessionFixture();

  TempDir dir;
  ScriptedPlatform sp;
  ConfigFile config;
  PcboardSys pcboard;
  HostConfig host;
  std::vector<UserRecord> users;  // written as USERS (records 1..n); default: 2 records
  std::map<int, std::string> confPaths;  // the conference index CONF.@@@ (default: conf 0)
  long maxWaits = 2000000;

  // Writes C:\TALIX.CNF, and in the node directory PCBOARD.SYS and PCBOARD.DAT, then USERS and
  // CONF.@@@ in the temp directory, from the members above.
  void WriteBoard();
  // Creates a new Session (dropping any earlier one) and runs start-up and the views for the
  // command line until the session ends. True when it ended through SessionEnd.
  bool Run(const std::string& commandLine);
  // A new Session that has not started: the defaults of start-up step 2, clock started, colours
  // set up. remote: a caller on the scripted line (opened) with ANSI graphics; otherwise a local
  // console.
  Session& NewSession(bool remote = true);
  // Runs fn; true when it ended the session (SessionEnd thrown).
  bool Catch(const std::function<void()>& fn);
  // Puts s's caller on one end of a new local socket pair, a telnet connection or a raw one, the
  // line opened there: sv[0] is the line's end, sv[1] the caller's. False when either fails.
  static bool PutCallerOnSocket(Session& s, bool telnet, int sv[2]);

  // Input given while the session waits for it: each step is delivered at one wait of the clock
  // (so always after ReadLine's type-ahead flush), in order; `waitsBefore` further waits pass
  // first. Once a script was given and is used up, the next wait drops the carrier (unless
  // hangUpAfterScript is false), so a session that asks for more input than scripted ends.
  void CallerTypes(const std::string& bytes, long waitsBefore = 0);
  void SysopPresses(std::vector<int> keys, long waitsBefore = 0);
  void IdleWaits(long waits);  // waits with no input (one tick each)
  bool hangUpAfterScript = true;

  Session& session() { return *session_; }
  ScriptedLine& line() { return *sp.line; }
  ScriptedScreen& screen() { return *sp.screen; }
  ScriptedClock& clock() { return *sp.clock; }
  const std::string& sent() const { return sp.line->sent; }
  // Linux path of a file in the temp directory / the node directory.
  std::string Path(const std::string& relative) const { return dir.File(relative); }
  std::string NodePath(const std::string& name) const { return dir.File("NODE/" + name); }
  // Row text without trailing blanks.
  std::string Row(int row) const;

 private:
  struct Step {
    std::string bytes;
    std::vector<int> keys;
    long waitsBefore = 0;
  };
  void OnWait();
  std::unique_ptr<Session> session_;
  std::vector<Step> script_;
  size_t next_ = 0;
};

}  // namespace kx::test
