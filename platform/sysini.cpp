// KXSYS.INI: read with libinih; every key is checked, a wrong one ends start-up with one line.
#include "platform/sysini.h"
#include "common/text.h"

#include <ini.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace kx {

namespace {

// Longer lines would be cut by the parser; they are refused instead.
constexpr size_t kMaxLine = 190;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Takes decimal text only if strtol uses all of it: "12x" stops at the x and fails. Empty text is
// refused first because strtol would give 0 for it. On failure out keeps its old value.
bool ParseLong(const std::string& text, long minimum, long maximum, long& out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < minimum || v > maximum) return false;
  out = v;
  return true;
}

// Matches without regard to case; on any other word out is left alone, so a refused value does not
// disturb the default.
bool ParseYesNo(const std::string& text, bool& out) {
  std::string v = Lower(text);
  if (v == "yes" || v == "true" || v == "on" || v == "1") {
    out = true;
    return true;
  }
  if (v == "no" || v == "false" || v == "off" || v == "0") {
    out = false;
    return true;
  }
  return false;
}

// "/srv/files//" becomes "/srv/files", while the root "/" keeps its one slash.
std::string StripTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// "base_3F8" -> "base_3f8"; empty when the part after "base_" is not a hexadecimal number.
std::string BaseKey(const std::string& key) {
  std::string hex = key.substr(5);
  if (hex.empty() || hex.size() > 4) return {};
  for (char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, "%lx", std::strtoul(hex.c_str(), nullptr, 16));
  return std::string("base_") + digits;
}

bool KnownSection(const std::string& section) {
  static const std::set<std::string> kSections = {"host",  "drives", "port",    "local",
                                                  "memory", "tools", "printer", "board",
                                                  "view"};
  return kSections.count(section) != 0;
}

// The name of the section a line opens ("[name]", blanks before it allowed), if it opens one.
std::optional<std::string> SectionHeader(const std::string& line) {
  size_t open = line.find_first_not_of(" \t");
  if (open == std::string::npos || line[open] != '[') return std::nullopt;
  size_t close = line.find(']', open);
  // A bracket that is never closed is no header here; the parser gets that line and reports it.
  if (close == std::string::npos) return std::nullopt;
  return line.substr(open + 1, close - open - 1);
}

// One of these lives for a single parse and reaches Handler through the parser's user pointer.
struct ParseState {
  SysSettings settings;
  std::set<std::string> seen;  // "section/key" already given
  std::string problem;  // first problem found, without the file and line
};

// Returns "" when the value was taken, else what is wrong with it.
// `key` is lower-cased for matching, `shown` as the file spells it for messages.
std::string Apply(SysSettings& s, const std::string& section, const std::string& key, const std::string& shown,
                  const std::string& value) {
  auto bad = [&](const std::string& what) {
    return "bad value \"" + value + "\" for [" + section + "] " + shown + " (" + what + ")";
  };
  auto unknownKey = [&] { return "unknown key \"" + shown + "\" in [" + section + "]"; };
  long n = 0;
  if (section == "host") {
    if (key == "config_name" || key == "result_name") {
      if (value.empty() || value.find_first_of("/\\") != std::string::npos) return bad("a file name");
      (key == "config_name" ? s.configName : s.resultName) = value;
    } else if (key == "tail_limit") {
      if (!ParseLong(value, 1, 32767, n)) return bad("a number from 1 to 32767");
      s.tailLimit = static_cast<int>(n);
    } else {
      return unknownKey();
    }
  } else if (section == "drives") {
    if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) {
      return "unknown key \"" + shown + "\" in [drives] (a drive letter A to Z)";
    }
    if (value.empty() || value[0] != '/') return bad("an absolute Linux directory");
    s.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])))] = StripTrailingSlashes(value);
  } else if (section == "port") {
    if (key == "transport") {
      std::string v = Lower(value);
      if (v == "stdio") s.transport = SysSettings::Transport::kStdio;
      else if (v == "socket") s.transport = SysSettings::Transport::kSocket;
      else if (v == "serial") s.transport = SysSettings::Transport::kSerial;
      else return bad("stdio, socket or serial");
      s.transportGiven = true;
    } else if (key == "socket_fd") {
      if (!ParseLong(value, 0, 65535, n)) return bad("a descriptor number");
      s.socketFd = static_cast<int>(n);
    } else if (key == "telnet") {
      if (!ParseYesNo(value, s.telnet)) return bad("yes or no");
      s.telnetGiven = true;
    } else if (key == "com1" || key == "com2" || key == "com3" || key == "com4") {
      if (value.empty() || value[0] != '/') return bad("a device path");
      s.serialDevices[key] = value;
    } else if (key.rfind("base_", 0) == 0) {
      std::string norm = BaseKey(key);
      if (norm.empty()) return "unknown key \"" + shown + "\" in [port] (base_ and a hexadecimal address)";
      if (value.empty() || value[0] != '/') return bad("a device path");
      s.serialDevices[norm] = value;
    } else {
      return unknownKey();
    }
  } else if (section == "local") {
    if (key == "screen") {
      std::string v = Lower(value);
      if (v == "auto") s.screen = SysSettings::Screen::kAuto;
      else if (v == "terminal") s.screen = SysSettings::Screen::kTerminal;
      else if (v == "none") s.screen = SysSettings::Screen::kNone;
      else return bad("auto, terminal or none");
    } else if (key == "tty") {
      if (value.empty() || value[0] != '/') return bad("a terminal device path");
      s.tty = value;
    } else {
      return unknownKey();
    }
  } else if (section == "memory") {
    if (key == "free") {
      if (!ParseLong(value, 0, 2147483647L, n)) return bad("a number of bytes");
      s.memoryFree = n;
    } else if (key == "ems_pages") {
      if (!ParseLong(value, 0, 32767, n)) return bad("a number of pages");
      s.emsPages = static_cast<int>(n);
    } else if (key == "decoder_mb") {
      if (!ParseLong(value, 1, 65536, n)) return bad("a number of megabytes");
      s.decoderMemory = static_cast<int64_t>(n) << 20;
    } else {
      return unknownKey();
    }
  } else if (section == "tools") {
    if (DefaultToolTemplates().count(key) == 0) return unknownKey();
    if (value.find_first_not_of(" \t") == std::string::npos) return bad("a command");
    if (key == "send" && (" " + value + " ").find(" {files} ") == std::string::npos) {
      return bad("a command with {files} as a word of its own");
    }
    s.tools.commands[key] = value;
  } else if (section == "printer") {
    if (key == "device") {
      if (value.empty() || value[0] != '/') return bad("a file or device path");
      s.printerDevice = value;
    } else {
      return unknownKey();
    }
  } else if (section == "board") {
    if (key == "download_paths" || key == "file_security" || key == "caller_log" || key == "error_log") {
      if (value.empty()) return bad("a file path");
      (key == "download_paths"  ? s.downloadPaths
       : key == "file_security" ? s.fileSecurity
       : key == "caller_log"    ? s.callerLog
                                : s.errorLog) = value;
    } else if (key == "default_extension") {
      if (value.size() < 2 || value[0] != '.' || value.find_first_of(" ./\\*?:", 1) != std::string::npos) {
        return bad("a dot and an extension, such as .ZIP");
      }
      s.defaultExtension = value;
    } else if (key == "deliver") {
      std::string v = Lower(value);
      if (v == "kbd") s.deliver = SysSettings::Deliver::kKbd;
      else if (v == "zmodem") s.deliver = SysSettings::Deliver::kZmodem;
      else if (v == "none") s.deliver = SysSettings::Deliver::kNone;
      else return bad("kbd, zmodem or none");
    } else if (key == "charset") {
      std::string v = Lower(value);
      if (v == "cp437") s.utf8 = false;
      else if (v == "utf8" || v == "utf-8") s.utf8 = true;
      else return bad("cp437 or utf8");
    } else {
      return unknownKey();
    }
  } else if (section == "view") {
    if (key == "art" || key == "description") {
      if (!ParseYesNo(value, key == "art" ? s.viewArt : s.viewDescription)) return bad("yes or no");
    } else if (key == "nested") {
      if (!ParseYesNo(value, s.viewNested)) return bad("yes or no");
    } else {
      return unknownKey();
    }
  } else if (section.empty()) {
    return "key \"" + shown + "\" outside a section";
  } else {
    return "unknown section [" + section + "]";
  }
  return {};
}

// Called by the parser for each key. Returning 1 accepts it and 0 marks the line as an error.
// Section and key are compared in lower case, while the name goes into messages as written.
int Handler(void* user, const char* section, const char* name, const char* value) {
  auto* st = static_cast<ParseState*>(user);
  std::string sec = Lower(section), key = Lower(name);
  std::string problem;
  // A key given twice (also an indented line, which the parser reads as a continuation) would
  // quietly replace the first value.
  if (!st->seen.insert(sec + "/" + key).second) {
    problem = "[" + sec + "] " + std::string(name) + " given twice";
  } else {
    problem = Apply(st->settings, sec, key, name, value);
  }
  if (problem.empty()) return 1;
  // Later refusals do not replace the first message.
  if (st->problem.empty()) st->problem = problem;
  return 0;
}

}  // namespace

// Built on first use and shared from then on. Each new SysSettings copies it into tools, so keys
// the file leaves out keep their default command.
const std::map<std::string, std::string>& DefaultToolTemplates() {
  static const std::map<std::string, std::string> kDefaults = {
      {"extract_zip", "unzip -o -qq -j {archive} {member} -d {work}"},
      {"extract_lzh", "lhasa -xfiqw={work} {archive} {member}"},
      {"extract_pak", "nomarch -U {archive} {member}"},
      {"extract_arc", "arc xo {archive} {member}"},
      {"extract_arj", "7zz e -y -bso0 -bsp0 -spd -ssc -o{work} -- {archive} {member}"},
      {"add_zip", "zip -q -j -nw {archive} {work}{member}"},
      {"add_lzh", "jlha a0q {archive} {member}"},
      {"add_pak", "arc aw {archive} {member}"},
      {"add_arc", "arc aw {archive} {member}"},
      {"add_arj", "arj a -e -y {archive} {member}"},
      {"delete_zip", "zip -q -nw -d {archive} {member}"},
      {"send", "sz -b -e -- {files}"},
  };
  return kDefaults;
}

std::vector<std::string> ExpandToolTemplate(const std::string& tmpl,
                                            const std::map<std::string, std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& word : SplitWords(tmpl)) {
    bool onlyPlaceholder = false;
    std::string result;
    size_t i = 0;
    while (i < word.size()) {
      bool replaced = false;
      if (word[i] == '{') {
        size_t close = word.find('}', i);
        if (close != std::string::npos) {
          auto it = values.find(word.substr(i + 1, close - i - 1));
          if (it != values.end()) {
            if (i == 0 && close + 1 == word.size()) onlyPlaceholder = true;
            result += it->second;
            i = close + 1;
            replaced = true;
          }
        }
      }
      if (!replaced) result += word[i++];
    }
    if (onlyPlaceholder && result.empty()) continue;
    out.push_back(result);
  }
  return out;
}

std::optional<SysSettings> ParseSysSettings(const std::string& raw, const std::string& name,
                                            std::string& error) {
  // Lines end at LF, CR LF or a lone CR (a file written on DOS).
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      // CR LF becomes one line end, not two, which keeps the line numbers in messages true to the
      // file.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  // Lines the parser would cut, and bytes it would stop at, are refused before it sees them.
  // A section without keys never reaches the handler: the first unknown one is noted here.
  size_t nul = text.find('\0');
  size_t lineNo = 1, start = 0;
  std::string unknownSection;
  // The last line may lack a line end: end is then the text size and start goes one past it, which
  // stops the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::optional<std::string> header = SectionHeader(text.substr(start, end - start));
    // Only noted, not returned: the loop must still check the remaining lines, and a problem the
    // parser finds takes precedence over this one.
    if (header && unknownSection.empty() && !KnownSection(Lower(*header))) {
      unknownSection = name + " line " + std::to_string(lineNo) + ": unknown section [" + Lower(*header) + "]";
    }
    // Without a NUL byte nul is npos, which is never below end, so the test fails for every line.
    if (nul >= start && nul < end) {
      error = name + " line " + std::to_string(lineNo) + ": not a text line";
      return std::nullopt;
    }
    if (end - start > kMaxLine) {
      error = name + " line " + std::to_string(lineNo) + ": line longer than " + std::to_string(kMaxLine) +
              " characters";
      return std::nullopt;
    }
    start = end + 1;
    ++lineNo;
  }
  ParseState st;
  int rc = ini_parse_string(text.c_str(), Handler, &st);
  // The parser returns 0 for success, a line number for the first bad line, and a negative value
  // when it could not work at all.
  if (rc == 0 && unknownSection.empty()) return st.settings;
  if (rc == 0) {
    error = unknownSection;
    return std::nullopt;
  }
  if (rc > 0) {
    error = name + " line " + std::to_string(rc) + ": " +
            (st.problem.empty() ? std::string("not a section, key = value or comment") : st.problem);
  } else {
    error = name + ": cannot be read";
  }
  return std::nullopt;
}

std::optional<SysSettings> LoadSysSettings(const std::string& programDirectory, std::string& error) {
  const char* env = std::getenv("KXSYS_INI");
  std::string path = env && *env ? env : programDirectory + "KXSYS.INI";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT && !(env && *env)) return SysSettings{};
  // Read with stdio, not a C++ stream: the first stream of a run costs it the set-up of the C++
  // locale, a tenth of a millisecond of every door's start.
  std::FILE* in = std::fopen(path.c_str(), "rbe");
  if (in == nullptr || S_ISDIR(st.st_mode)) {
    if (in != nullptr) std::fclose(in);
    error = path + ": cannot be opened";
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) {
    error = path + ": cannot be read";
    return std::nullopt;
  }
  return ParseSysSettings(text, path, error);
}

}  // namespace kx
