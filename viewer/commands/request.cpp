#include "viewer/commands/request.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/flagging.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kYellow = 6, kWhite = 7;

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// A question that leaves the cursor behind it.
void Ask(Session& s, const std::string& text) {
  s.con.lineText = text;
  s.con.fgColour = kYellow;
  s.con.brightFlag = 1;
  s.con.lineEnd = 1;
  SendLine(s);
}

// The usual refusal: a blank line, bright red with the bell, and the same text in the caller log.
void RefuseAndLog(Session& s, const std::string& text) {
  SayError(s, text);
  s.con.lineText = text;
  LogCaller(s);
}

// The directory part of a DOS path, with its separator ("" when there is none).
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

uint16_t Le16At(std::string_view bytes, size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names

// The host's default extension as it goes behind a name without one. Boards keep it with or
// without its dot ("ZIP" or ".ZIP"); a name never becomes NEWSZIP.
static std::string DefaultExtension(const Session& s) {
  const std::string& ext = s.host.defaultExtension;
  return ext.empty() || ext[0] == '.' ? ext : "." + ext;
}

std::string AskViewName(Session& s, const std::string& given) {
  // What the previous view left: plain-file and extracted modes, the first view, paging.
  s.level().cat.isPlainFile = false;
  s.level().cat.isArchive = false;
  s.level().cat.firstView = false;
  s.in.pagingActive = 0;
  std::string name = given;
  bool ask = name.empty();
  for (;;) {
    if (ask) {
      SendBlankLine(s);
      Ask(s, "Filename to View (Enter)=none? ");
      s.in.allowedKeys.clear();
      s.in.inputMaxLen = 12;
      ReadLine(s);
      name = s.in.inputText;
      if (name.empty()) return {};
    }
    ask = true;
    if (name.find('.') == std::string::npos) name += DefaultExtension(s);
    // ";" is no DOS file-name character; on the flag line the host would take it as the end of
    // a command and the start of the next.
    if (IsValidViewName(name) && name.find(';') == std::string::npos) return name;
    RefuseAndLog(s, "(" + name + ") is an invalid filename!");
  }
}

// ---------------------------------------------------------------------------------------------
// Download paths and fast index files

std::vector<std::string> SplitHostLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::vector<std::string> ParseDownloadPathList(std::string_view text) { return SplitHostLines(text); }

std::string FastIndexKey(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return (base + ext).substr(0, 11);
}

std::optional<std::string> LookUpFastIndex(std::string_view index, const std::string& name) {
  if (index.size() < 2 || name.empty()) return std::nullopt;
  const std::string key = FastIndexKey(UpperAscii(name));
  const uint32_t count = Le16At(index, 0);
  size_t position = kIndexHeaderSize;
  char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  if (first >= 'A' && first <= 'Z')
    position += kIndexRecordSize * size_t{Le16At(index, 2 + 2 * size_t(first - 'A'))};
  // Blocks of 150 records, each searched on its own; the last, short one too.
  for (; position < index.size(); position += kIndexBlockSize) {
    std::string_view block = index.substr(position, kIndexBlockSize);
    size_t hit = block.find(key);
    if (hit == std::string_view::npos) continue;
    size_t numberAt = position + hit + key.size();
    if (numberAt + 2 > index.size()) return std::nullopt;
    size_t record = Le16At(index, numberAt);
    size_t directoryAt = kIndexHeaderSize + kIndexRecordSize * size_t{count} +
                         kIndexDirectorySize * record;
    if (directoryAt >= index.size()) return std::nullopt;
    std::string directory(index.substr(directoryAt, kIndexDirectorySize));
    directory = directory.substr(0, directory.find('\0'));
    size_t last = directory.find_last_not_of(std::string(" \0", 2));
    directory = last == std::string::npos ? std::string() : directory.substr(0, last + 1);
    if (directory.empty()) return std::nullopt;
    return directory;
  }
  return std::nullopt;
}

namespace {

// The file directory + name, only when it lies directly inside that directory.
bool ExistsInDirectory(Session& s, const std::string& directory, const std::string& name) {
  if (directory.empty() || !IsValidViewName(name)) return false;
  Files& files = *s.plat.files;
  if (!files.Exists(directory + name)) return false;
  std::string dir = files.ToLinux(directory);
  const std::string full = files.ToLinux(directory + name);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  const size_t cut = full.rfind('/');
  return cut != std::string::npos && cut + 1 < full.size() && full.substr(0, cut) == dir;
}

// A line of the download path list that cannot be used goes to the caller log, once a session:
// the list's name and the line number, so a long path is not cut off by the log's width.
void LogUnusablePathLine(Session& s, const std::string& listPath, size_t line, const std::string& fault) {
  std::string text = NameOf(listPath) + " line " + std::to_string(line) + ": " + fault;
  std::vector<std::string>& logged = s.view.unusablePathLines;
  if (std::find(logged.begin(), logged.end(), text) != logged.end()) return;
  logged.push_back(text);
  s.con.lineText = text;
  LogCaller(s);
}

}  // namespace

bool FindViewFile(Session& s, const std::string& name) {
  Say(s, "Checking View request. Please wait ...", kWhite, 1);
  Files& files = *s.plat.files;
  std::string listPath = s.host.dlPathList.substr(0, s.host.dlPathList.find('\0'));
  std::string found;
  std::string listText;
  if (!listPath.empty() && files.ReadWhole(listPath, listText)) {
    const std::vector<std::string> entries = ParseDownloadPathList(listText);
    for (size_t line = 1; line <= entries.size(); ++line) {
      const std::string& entry = entries[line - 1];
      std::string directory;
      if (!entry.empty() && entry[0] == '%') {
        std::string indexPath = entry.substr(1);
        if (!indexPath.empty() && (indexPath.back() == '\\' || indexPath.back() == '/'))
          indexPath.pop_back();
        std::string index;
        if (indexPath.empty() || !files.ReadWhole(indexPath, index)) {
          LogUnusablePathLine(s, listPath, line, "the index file cannot be read");
          break;  // ends the search
        }
        directory = LookUpFastIndex(index, name).value_or(std::string());
      } else {
        directory = entry;
        if (!directory.empty() && !files.ReadableDirectory(directory)) {
          LogUnusablePathLine(s, listPath, line, "not a readable directory");
          continue;
        }
        // A Linux sysop may leave off the last "/": the line still names the directory.
        if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '/';
      }
      if (ExistsInDirectory(s, directory, name)) {
        found = directory;
        break;
      }
    }
  }
  if (found.empty()) {
    RefuseAndLog(s, "(" + name + ") not found!");
    return false;
  }
  s.flag.viewedFileFree = false;
  s.view.foundDirectory = found;
  s.view.pendingName = name;
  if (!CheckFileSecurity(s, SecurityMode::kView)) return false;
  s.targetFile = found + name;
  s.requestDirectory = found;
  s.requestName = name;
  s.level().cat.isPlainFile = false;
  s.level().cat.embeddedZip = s.level().cat.embeddedLzh = s.level().cat.embeddedArj = false;
  s.level().cat.arjStubSeen = false;
  s.level().cat.archiveStart = 0;
  return true;
}

// ---------------------------------------------------------------------------------------------
// The file-security list

SecurityLine ParseSecurityLine(const std::string& line) {
  std::string fields[4];
  size_t at = 0;
  for (int f = 0; f < 4 && at <= line.size(); ++f) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t comma = line.find(',', at);
    if (comma == std::string::npos) {
      fields[f] = line.substr(std::min(at, line.size()));
      at = line.size() + 1;
    } else {
      fields[f] = line.substr(at, comma - at);
      at = comma + 1;
    }
  }
  SecurityLine out;
  out.directory = fields[0];
  out.pattern = fields[1];
  if (out.pattern.find('.') == std::string::npos) out.pattern += ".*";
  out.level = ParseNumber(fields[2]);
  out.mark = fields[3];
  return out;
}

std::optional<SecurityLine> FindSecurityLine(std::string_view listText,
                                             const std::string& directory,
                                             const std::string& name) {
  for (const std::string& raw : SplitHostLines(listText)) {
    SecurityLine line = ParseSecurityLine(raw);
    if (!line.directory.empty() && line.directory != directory) continue;
    if (MatchWildcard(name, line.pattern)) return line;
  }
  return std::nullopt;
}

bool CheckFileSecurity(Session& s, SecurityMode mode) {
  std::string directory, name, refusedName;
  bool* exemption = &s.flag.viewedFileFree;
  switch (mode) {
    case SecurityMode::kView:
      directory = s.view.foundDirectory;
      name = s.view.pendingName;
      refusedName = name;
      break;
    case SecurityMode::kDownloadSource:
      directory = DirectoryOf(s.targetFile);
      name = NameOf(s.targetFile);
      refusedName = s.cfg.flagArchiveName;
      break;
    case SecurityMode::kDownloadArchive:
      directory = s.cfg.flagArchiveDirectory;
      name = s.cfg.flagArchiveName;
      refusedName = s.cfg.flagArchiveName;
      exemption = &s.flag.flagArchiveFree;
      break;
  }
  const std::string& listPath = s.host.fileSecurityList;
  if (listPath.empty()) return true;
  Files& files = *s.plat.files;
  std::string listText;
  if (!files.ReadWhole(listPath, listText)) {
    // No list means no restrictions; a list that is there but cannot be read must not.
    if (!files.Exists(listPath) && !files.DirectoryExists(listPath)) return true;
    RefuseAndLog(s, "Unable to read file security list " + UpperAscii(listPath));
    if (mode != SecurityMode::kView) s.flag.featureOn = false;
    return false;
  }
  std::optional<SecurityLine> line = FindSecurityLine(listText, directory, name);
  if (!line) return true;
  if (line->level > s.caller.security) {
    if (mode == SecurityMode::kView) {
      RefuseAndLog(s, "Insufficient security for Viewing (" + refusedName + ")");
    } else {
      RefuseAndLog(s, "Insufficient security for downloading (" + refusedName + ")");
      s.flag.featureOn = false;
    }
    return false;
  }
  if (line->mark == "FREE" || line->mark == "NOTIME") {
    *exemption = true;
    return true;
  }
  if (line->mark.empty() || mode != SecurityMode::kView) return true;
  SendBlankLine(s);
  Ask(s, "(" + name + ") Enter the password for viewing? ");
  s.in.allowedKeys.clear();
  s.in.inputMaxLen = 12;
  s.in.passwordEcho = 1;
  ReadLine(s);
  s.in.passwordEcho = 0;
  bool right = s.in.inputText == line->mark;
  // The answer is not kept where anything could show or log it later.
  std::fill(s.in.inputText.begin(), s.in.inputText.end(), '\0');
  s.in.inputText.clear();
  if (right) return true;
  RefuseAndLog(s, "Incorrect View Password for File (" + name + ")");
  return false;
}

// ---------------------------------------------------------------------------------------------

void NotAvailable(Session& s, const std::string& typed) {
  SayError(s, "(" + typed + ") is not available at this time.");
}

void RunDoorRequests(Session& s) {
  std::string name = UpperAscii(Trim(s.plat.Env("PCBDOOR")));
  for (;;) {
    name = AskViewName(s, name);
    if (name.empty()) FinishView(s);
    if (FindViewFile(s, name)) return;
    name.clear();
  }
}

void AskForAnotherFile(Session& s) {
  for (;;) {
    std::string name = AskViewName(s);
    if (name.empty()) FinishView(s);
    if (FindViewFile(s, name)) return;
  }
}

bool SelectAnotherFile(Session& s, const std::string& given) {
  // The default extension is added by the name question's rules, once.
  std::string name = Trim(given);
  // The file being viewed stays when no other is chosen: what asking reset comes back.
  const bool plain = s.level().cat.isPlainFile, archive = s.level().cat.isArchive, first = s.level().cat.firstView;
  auto keepCurrent = [&]() {
    s.level().cat.isPlainFile = plain;
    s.level().cat.isArchive = archive;
    s.level().cat.firstView = first;
    return false;
  };
  // A name typed behind S passes the same name rules as an asked one.
  name = AskViewName(s, name);
  for (;;) {
    if (name.empty()) return keepCurrent();
    if (FindViewFile(s, name)) break;
    name = AskViewName(s);
  }
  if (s.flag.addedToFlagArchive && s.flag.featureOn && s.cfg.keepFlagArchive == 0)
    s.flag.mustDownloadFirst = true;
  return true;
}

}  // namespace kx
