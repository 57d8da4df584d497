// DOOR32.SYS and DOOR.SYS: one field a line, read by line number.
#include "viewer/dropfile.h"

#include <climits>
#include <vector>

#include "common/text.h"

namespace kx {
namespace {

constexpr size_t kDoor32Lines = 11;
constexpr size_t kDoorSysLines = 31;

// Lines end at LF, CR LF or a lone CR; a last line without an end counts too.
std::vector<std::string> DropLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string Trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// A decimal number that is the whole (trimmed) line; a leading "-" only when allowed.
bool ReadNumber(const std::string& line, bool allowNegative, long& out) {
  std::string t = Trimmed(line);
  size_t i = 0;
  bool negative = false;
  if (allowNegative && !t.empty() && t[0] == '-') {
    negative = true;
    i = 1;
  }
  if (i >= t.size()) return false;
  long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    if (v > INT_MAX) return false;
  }
  out = negative ? -v : v;
  return true;
}

// Reads line n (1-based) as a number into out; "" or the complaint.
std::string NumberField(const std::vector<std::string>& lines, size_t n, const char* what,
                        bool allowNegative, long& out) {
  if (!ReadNumber(lines[n - 1], allowNegative, out)) {
    return "line " + std::to_string(n) + ": " + what + " \"" + Trimmed(lines[n - 1]) +
           "\" is not a number";
  }
  return {};
}

std::string TooShort(size_t have, size_t need) {
  return "line " + std::to_string(have + 1) + ": missing (the file has " + std::to_string(have) +
         " lines, " + std::to_string(need) + " are needed)";
}

}  // namespace

std::string ParseDoor32Sys(const std::string& text, DropFile& out) {
  std::vector<std::string> l = DropLines(text);
  if (l.size() < kDoor32Lines) return TooShort(l.size(), kDoor32Lines);
  DropFile d;
  d.kind = DropFile::Kind::kDoor32;
  long n = 0;
  std::string problem = NumberField(l, 1, "line type", false, n);
  if (!problem.empty()) return problem;
  if (n > 2) return "line 1: line type " + std::to_string(n) + " is not 0 (local), 1 (serial) or 2 (telnet)";
  d.line = n == 0 ? DropFile::Line::kLocal : n == 1 ? DropFile::Line::kSerial : DropFile::Line::kTelnet;
  if (d.line != DropFile::Line::kLocal) {
    if (!(problem = NumberField(l, 2, "descriptor", false, n)).empty()) return problem;
    d.descriptor = static_cast<int>(n);
  }
  d.callerName = Trimmed(l[5]);
  if (d.callerName.empty()) d.callerName = Trimmed(l[6]);
  if (d.callerName.empty()) return "line 6: no caller name (nor an alias on line 7)";
  if (!(problem = NumberField(l, 8, "security level", false, n)).empty()) return problem;
  d.security = static_cast<int>(n);
  if (!(problem = NumberField(l, 9, "minutes left", true, n)).empty()) return problem;
  d.minutesLeft = n < 0 ? 0 : static_cast<int>(n);
  if (!(problem = NumberField(l, 10, "emulation", false, n)).empty()) return problem;
  d.ansi = n >= 1;
  if (!(problem = NumberField(l, 11, "node number", false, n)).empty()) return problem;
  d.node = static_cast<int>(n);
  out = d;
  return {};
}

std::string ParseDoorSys(const std::string& text, DropFile& out) {
  std::vector<std::string> l = DropLines(text);
  if (l.size() < kDoorSysLines) return TooShort(l.size(), kDoorSysLines);
  DropFile d;
  d.kind = DropFile::Kind::kDoorSys;
  std::string port = UpperAscii(Trimmed(l[0]));
  if (!port.empty() && port.back() == ':') port.pop_back();
  long n = 0;
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0 || !ReadNumber(port.substr(3), false, n)) {
    return "line 1: port \"" + Trimmed(l[0]) + "\" is not COM0: to COM9:";
  }
  d.comPort = static_cast<int>(n);
  d.line = n == 0 ? DropFile::Line::kLocal : DropFile::Line::kComPort;
  std::string problem;
  if (!(problem = NumberField(l, 4, "node number", false, n)).empty()) return problem;
  d.node = static_cast<int>(n);
  d.callerName = Trimmed(l[9]);
  if (d.callerName.empty()) return "line 10: no caller name";
  if (!(problem = NumberField(l, 15, "security level", false, n)).empty()) return problem;
  d.security = static_cast<int>(n);
  if (!(problem = NumberField(l, 19, "minutes left", true, n)).empty()) return problem;
  d.minutesLeft = n < 0 ? 0 : static_cast<int>(n);
  d.ansi = UpperAscii(Trimmed(l[19])) == "GR";
  if (!(problem = NumberField(l, 30, "kilobytes downloaded today", false, n)).empty()) return problem;
  d.downloadedTodayK = static_cast<int32_t>(n);
  if (!(problem = NumberField(l, 31, "daily kilobyte limit", false, n)).empty()) return problem;
  d.dailyLimitK = static_cast<int32_t>(n);
  out = d;
  return {};
}

}  // namespace kx
