// DOOR32.SYS and DOOR.SYS: one field a line, read by line number.
#include "viewer/dropfile.h"

#include <climits>
#include <vector>

#include "common/text.h"

namespace kx {
namespace {

constexpr size_t kDoor32Lines = 11;
constexpr size_t kDoorSysLines = 31;     // the lines the door reads
constexpr size_t kDoorSysMostLines = 52;  // the lines the format has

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

std::string LineFault(size_t n, const std::string& fault) {
  return "line " + std::to_string(n) + ": " + fault;
}

// Reads line n (1-based) as a number into out; "" or the complaint. The complaint never quotes
// the line: the drop file may be a link to a file the caller must not see.
std::string NumberField(const std::vector<std::string>& lines, size_t n, const char* what,
                        bool allowNegative, long& out) {
  if (!ReadNumber(lines[n - 1], allowNegative, out)) {
    return LineFault(n, std::string("the ") + what + " is not a number");
  }
  return {};
}

// A blank line stands for 0 (boards leave the download figures empty).
std::string NumberFieldOrZero(const std::vector<std::string>& lines, size_t n, const char* what,
                              long& out) {
  out = 0;
  if (Trimmed(lines[n - 1]).empty()) return {};
  return NumberField(lines, n, what, false, out);
}

// More lines than the format has, blank ones at the end aside: a name with a line break in it
// has pushed the fields after it down, so none of them can be trusted.
std::string TooLong(const std::vector<std::string>& lines, size_t most) {
  size_t used = lines.size();
  while (used > 0 && Trimmed(lines[used - 1]).empty()) --used;
  if (used <= most) return {};
  return LineFault(most + 1, "more lines than the format has (a damaged file)");
}

// A name goes to the screen and the caller log: a control byte in it is a damaged file.
bool HasControlByte(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  }
  return false;
}

std::string TooShort(size_t have, size_t need) {
  return "line " + std::to_string(have + 1) + ": missing (the file has " + std::to_string(have) +
         " lines, " + std::to_string(need) + " are needed)";
}

}  // namespace

std::string ParseDoor32Sys(const std::string& text, DropFile& out, bool readDescriptor) {
  std::vector<std::string> l = DropLines(text);
  if (l.size() < kDoor32Lines) return TooShort(l.size(), kDoor32Lines);
  std::string problem = TooLong(l, kDoor32Lines);
  if (!problem.empty()) return problem;
  DropFile d;
  d.kind = DropFile::Kind::kDoor32;
  long n = 0;
  if (!(problem = NumberField(l, 1, "line type", false, n)).empty()) return problem;
  if (n > 2) return LineFault(1, "the line type is not 0 (local), 1 (serial) or 2 (telnet)");
  d.line = n == 0 ? DropFile::Line::kLocal : n == 1 ? DropFile::Line::kSerial : DropFile::Line::kTelnet;
  if (d.line != DropFile::Line::kLocal && readDescriptor) {
    if (!(problem = NumberField(l, 2, "descriptor", true, n)).empty()) return problem;
    if (n < -1) return LineFault(2, "the descriptor is below -1");
    d.descriptor = static_cast<int>(n);
  }
  const size_t nameLine = Trimmed(l[5]).empty() ? 7 : 6;
  d.callerName = Trimmed(l[nameLine - 1]);
  if (d.callerName.empty()) return LineFault(6, "no caller name (nor an alias on line 7)");
  if (HasControlByte(d.callerName)) return LineFault(nameLine, "the caller name holds a control byte");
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
  std::string problem = TooLong(l, kDoorSysMostLines);
  if (!problem.empty()) return problem;
  DropFile d;
  d.kind = DropFile::Kind::kDoorSys;
  std::string port = UpperAscii(Trimmed(l[0]));
  if (!port.empty() && port.back() == ':') port.pop_back();
  long n = 0;
  if (port.size() < 4 || port.compare(0, 3, "COM") != 0 || !ReadNumber(port.substr(3), false, n)) {
    return LineFault(1, "the port is not COM0: to COM9:");
  }
  d.comPort = static_cast<int>(n);
  d.line = n == 0 ? DropFile::Line::kLocal : DropFile::Line::kComPort;
  if (!(problem = NumberField(l, 4, "node number", false, n)).empty()) return problem;
  d.node = static_cast<int>(n);
  d.callerName = Trimmed(l[9]);
  if (d.callerName.empty()) return LineFault(10, "no caller name");
  if (HasControlByte(d.callerName)) return LineFault(10, "the caller name holds a control byte");
  if (!(problem = NumberField(l, 15, "security level", false, n)).empty()) return problem;
  d.security = static_cast<int>(n);
  if (!(problem = NumberField(l, 19, "minutes left", true, n)).empty()) return problem;
  d.minutesLeft = n < 0 ? 0 : static_cast<int>(n);
  d.ansi = UpperAscii(Trimmed(l[19])) == "GR";
  if (!(problem = NumberFieldOrZero(l, 30, "kilobytes downloaded today", n)).empty()) return problem;
  d.downloadedTodayK = static_cast<int32_t>(n);
  if (!(problem = NumberFieldOrZero(l, 31, "daily kilobyte limit", n)).empty()) return problem;
  d.dailyLimitK = static_cast<int32_t>(n);
  out = d;
  return {};
}

}  // namespace kx
