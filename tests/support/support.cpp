#include "tests/support/support.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/line.h"

namespace kx::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxtest.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw on a failed removal, which in a destructor would end the
  // test program.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& relative) const { return path_ + "/" + relative; }

void WriteFile(const std::string& linuxPath, const std::string& bytes) {
  std::filesystem::path p(linuxPath);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(linuxPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check is enough for both steps, as a failed open leaves the stream failed through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + linuxPath);
}

std::string ReadFile(const std::string& linuxPath) {
  std::ifstream in(linuxPath, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& linuxPath) { return std::filesystem::exists(linuxPath); }

std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  // A pipe that cannot be opened gives the same empty text as a silent command, and the exit
  // status is dropped.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

ConfigFile::ConfigFile() {
  Set(1, "5");           // inactivity limit, minutes
  Set(4, "C:\\WORK\\");  // work directory
  Set(6, "0");           // (R)ead off
  Set(11, "0");          // no multi-file viewing
  Set(12, "0");          // no flag archive
  Set(14, "C:\\FLAGS\\MYFILES@NODE@.ZIP");
  Set(17, "View command?");
}

ConfigFile& ConfigFile::Set(int lineNumber, const std::string& text) {
  lines.at(static_cast<size_t>(lineNumber - 1)) = text;
  return *this;
}

std::string ConfigFile::Build() const { return CrLfLines(lines); }

namespace {

// Positions count from 1. The text is cut or blank-padded to len, and writing stops at the
// record's end. Position 85 with length 25 fills rec[84] to rec[108]; "JOHN DOE" gets 17 blanks.
void PutText(std::string& rec, size_t pos, const std::string& text, size_t len) {
  std::string t = text;
  t.resize(len, ' ');
  for (size_t i = 0; i < len && pos - 1 + i < rec.size(); ++i) rec[pos - 1 + i] = t[i];
}

// Low byte first. Each byte is checked by itself, so a word at the last position keeps only its
// low half.
void PutWord(std::string& rec, size_t pos, uint16_t v) {
  if (pos <= rec.size()) rec[pos - 1] = static_cast<char>(v & 0xFF);
  if (pos + 1 <= rec.size()) rec[pos] = static_cast<char>(v >> 8);
}

void PutByte(std::string& rec, size_t pos, uint8_t v) {
  if (pos <= rec.size()) rec[pos - 1] = static_cast<char>(v);
}

}  // namespace

std::string PcboardSys::Build() const {
  // Built at 144 bytes or more so that every field has room, then cut to the wanted length below.
  // Bytes no field covers stay zero.
  std::string rec(std::max<size_t>(length, 144), '\0');
  PutText(rec, 1, display, 2);
  PutText(rec, 3, printer, 2);
  PutText(rec, 5, pageBell, 2);
  PutText(rec, 7, alarm, 2);
  PutByte(rec, 12, static_cast<uint8_t>(graphics));
  PutText(rec, 19, speed, 5);
  PutWord(rec, 24, userRecord);
  PutWord(rec, 64, static_cast<uint16_t>(dlAllowanceK));
  PutText(rec, 81, langExt, 4);
  PutText(rec, 85, name, 25);
  PutWord(rec, 110, static_cast<uint16_t>(minutesLeft));
  PutByte(rec, 112, node);
  PutByte(rec, 126, static_cast<uint8_t>(port));
  PutByte(rec, 129, ansiTerminal);
  PutWord(rec, 143, conference);
  rec.resize(length);
  // Follows the resize because the place depends on the final length. At 144 bytes it is position
  // 143, so wideNode replaces the conference number.
  if (node == 255 && rec.size() >= 2) PutWord(rec, rec.size() - 1, wideNode);
  return rec;
}

HostConfig::HostConfig() {
  Set(29, "C:\\USERS");
  Set(30, "C:\\CALLER");
  Set(31, "C:\\CONF");
  Set(33, "C:\\FSEC.LST");
  Set(52, "");
  Set(57, "0");
  Set(74, "0");
  Set(81, "0");
  Set(96, "ZIP");
  Set(110, "37");
  Set(111, "0");
  Set(119, "1");
}

HostConfig& HostConfig::Set(int lineNumber, const std::string& text) {
  lines[lineNumber] = text;
  return *this;
}

std::string HostConfig::Build() const {
  std::vector<std::string> all(159);
  for (const auto& [n, text] : lines) {
    // Unlike ConfigFile::Set, a line number out of range is not refused when set; it is left out
    // here.
    if (n >= 1 && n <= 159) all[static_cast<size_t>(n - 1)] = text;
  }
  return CrLfLines(all);
}

// The last byte is the exponent plus 128, and an exponent byte of 0 means zero, hence the early
// return. For 10, frexp gives 0.625 and 4: byte 7 is 0x84, byte 6 is 0x20, the rest are 0. For -10
// byte 6 becomes 0xA0. The exponent must lie between -127 and 127 to fit.
std::string MbfDouble(double value) {
  std::string out(8, '\0');
  if (value == 0) return out;
  bool negative = value < 0;
  int exp2 = 0;
  double frac = std::frexp(std::fabs(value), &exp2);  // value = frac * 2^exp2, frac in [0.5, 1)
  uint64_t mantissa = static_cast<uint64_t>(std::ldexp(frac, 56));  // bit 55 set
  out[7] = static_cast<char>(exp2 + 128);
  for (int i = 0; i < 6; ++i) out[static_cast<size_t>(i)] = static_cast<char>((mantissa >> (8 * i)) & 0xFF);
  // The mantissa's top bit is always set, so the format leaves it out and keeps the sign in its
  // place.
  out[6] = static_cast<char>(((mantissa >> 48) & 0x7F) | (negative ? 0x80 : 0));
  return out;
}

std::string UserRecord::Build() const {
  std::string rec(400, ' ');
  PutText(rec, 88, lastOn, 6);
  PutByte(rec, 99, static_cast<uint8_t>(expert));
  PutByte(rec, 108, security);
  PutWord(rec, 109, timesOn);
  PutByte(rec, 111, pageLength);
  std::string mbf = MbfDouble(dlToday);
  // Counted from 0 here, unlike the Put helpers: the number takes positions 116 to 123.
  for (size_t i = 0; i < 8; ++i) rec[115 + i] = mbf[i];
  PutText(rec, 186, expiry, 6);
  PutByte(rec, 192, expiredSecurity);
  return rec;
}

std::string UsersFile(const std::vector<UserRecord>& records) {
  std::string out;
  for (const UserRecord& r : records) out += r.Build();
  return out;
}

std::string ConferenceIndex(const std::map<int, std::string>& paths, int count) {
  std::string out(static_cast<size_t>(count) * 548, '\0');
  for (const auto& [conf, path] : paths) {
    // Conferences the index has no record for are skipped. Conference 1's path starts at 548 + 517
    // = 1065.
    if (conf < 0 || conf >= count) continue;
    size_t at = static_cast<size_t>(conf) * 548 + 517;
    std::string p = path.substr(0, 31);
    for (size_t i = 0; i < p.size(); ++i) out[at + i] = p[i];
    out[at + p.size()] = '\0';
  }
  return out;
}

// dir is declared before sp, so the directory exists when the platform is given its path. The
// callback keeps a pointer to this fixture, which stays in place because TempDir cannot be copied.
SessionFixture::SessionFixture() : sp(dir.path(), dir.path() + "/NODE") {
  std::filesystem::create_directories(dir.File("NODE"));
  users = {UserRecord{}, UserRecord{}};
  users[0].security = 110;  // the sysop's record
  confPaths[0] = "C:\\DLPATH.LST";
  sp.clock->onWait = [this] { OnWait(); };
}

void SessionFixture::OnWait() {
  if (sp.clock->waits > maxWaits) throw std::runtime_error("session waited too long");
  // Without a script the fixture leaves the line alone, carrier included.
  if (script_.empty()) return;
  if (next_ >= script_.size()) {
    if (hangUpAfterScript) sp.line->carrierLost = true;
    return;
  }
  Step& step = script_[next_];
  // Each wait uses up one count, so a step with waitsBefore 2 arrives at the third wait. An idle
  // step takes one more wait to be passed over: IdleWaits(3) lasts four.
  if (step.waitsBefore > 0) {
    --step.waitsBefore;
    return;
  }
  if (!step.bytes.empty()) sp.line->Type(step.bytes);
  for (int k : step.keys) sp.screen->keys.push_back(k);
  ++next_;
}

void SessionFixture::CallerTypes(const std::string& bytes, long waitsBefore) {
  // OnWait decides when the carrier drops once there is a script, so the line's own hang-up is
  // switched off.
  sp.line->hangUpWhenDone = false;
  // Run and NewSession do not rewind the script; steps queued later follow those already used.
  script_.push_back(Step{bytes, {}, waitsBefore});
}

void SessionFixture::SysopPresses(std::vector<int> keys, long waitsBefore) {
  sp.line->hangUpWhenDone = false;
  script_.push_back(Step{{}, std::move(keys), waitsBefore});
}

void SessionFixture::IdleWaits(long waits) {
  sp.line->hangUpWhenDone = false;
  script_.push_back(Step{{}, {}, waits});
}

SessionFixture::~SessionFixture() = default;

void SessionFixture::WriteBoard() {
  WriteFile(Path("TALIX.CNF"), config.Build());
  WriteFile(NodePath("PCBOARD.SYS"), pcboard.Build());
  WriteFile(NodePath("PCBOARD.DAT"), host.Build());
  WriteFile(Path("USERS"), UsersFile(users));
  // The index has four records, so entries in confPaths above conference 3 are not written.
  // Members changed after this call need another one to reach the disk.
  WriteFile(Path("CONF.@@@"), ConferenceIndex(confPaths, 4));
}

bool SessionFixture::Run(const std::string& commandLine) {
  session_ = std::make_unique<Session>(sp.platform);
  return Catch([&] { RunSession(*session_, commandLine); });
}

bool SessionFixture::PutCallerOnSocket(Session& s, bool telnet, int sv[2]) {
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  SysSettings set;
  set.transport = SysSettings::Transport::kSocket;
  set.socketFd = sv[0];
  set.telnet = telnet;
  s.plat.line = MakeCallerLine(set);
  return s.plat.line->Open(1, 0, 0, false) == 0x1954;
}

// The settings come from here, not from the builders, so WriteBoard is not needed first. The
// reference holds until the next NewSession or Run replaces the session.
Session& SessionFixture::NewSession(bool remote) {
  session_ = std::make_unique<Session>(sp.platform);
  Session& s = *session_;
  s.programDirectory = sp.platform.programDirectory;
  s.nodeDirectory = "C:\\NODE\\";
  s.caller.displayOn = -1;
  s.caller.pageLength = 23;
  s.con.screenRow = 23;
  s.caller.minutesLeft = 60;
  s.cfg.idleMinutes = 5;
  if (remote) {
    s.caller.localConsole = false;
    s.caller.ansiGraphics = true;
    s.caller.ansiTerminal = 1;
    sp.line->Open(1, 0, 2, false);
  }
  StartSessionClock(s);
  SetUpColours(s);
  return s;
}

bool SessionFixture::Catch(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SessionEnd&) {
    return true;
  }
  return false;
}

std::string SessionFixture::Row(int row) const {
  std::string text = sp.screen->RowText(row);
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace kx::test
