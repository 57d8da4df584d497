#include "viewer/commands/tools.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "common/swaprun.h"
#include "common/text.h"
#include "viewer/catalogue/level.h"
#include "viewer/session.h"

namespace kx {

namespace {

const char* const kKindKeys[] = {"", "zip", "lzh", "pak", "arc", "arj"};

const char* UseWord(ToolUse use) {
  switch (use) {
    case ToolUse::kExtract: return "extract_";
    case ToolUse::kAdd: return "add_";
    case ToolUse::kDelete: return "delete_";
  }
  return "";
}

std::string Lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The program's base name in lower case ("/usr/bin/7zz" -> "7zz").
std::string ProgramBase(const std::string& program) {
  size_t slash = program.find_last_of("/\\");
  return Lower(slash == std::string::npos ? program : program.substr(slash + 1));
}

bool HasWord(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

bool HasAny(const std::string& name, const char* chars) {
  return name.find_first_of(chars) != std::string::npos;
}

// How a program takes a member name, and what its exit codes mean. What each archiver does
// with its arguments: unzip takes [ ] * ? as patterns and a backslash before each makes it
// literal; zip and 7zz match literally only with their switches (-nw; -spd); 7zz reads "@name"
// as a list file unless "--" comes before it; arc and nomarch take * and ?, arj also [ ], with
// no way to escape them; arc reads "@name" and arj "!name" as a list file; lhasa takes * and ?, and knows
// an all-capitals name from a packer without letter case only in lower case (as `lhasa l`
// shows it), matching case by case. unzip, 7zz and arj keep exit code 1 for warnings; for arc,
// nomarch, lhasa and the rest 1 already means the member did not come out whole (a bad CRC).
struct NamingRule {
  bool escapeWithBackslash = false;  // unzip
  bool foldsCase = false;            // names that differ only in case are one name to it
  const char* unnameable = "[]*?";   // characters that cannot be passed literally
  const char* badFirst = "-@!";      // first characters taken as an option or a list file
  bool lowerCaseCaseless = false;    // lhasa
  int firstFailureCode = 1;          // the lowest exit code that means failure
};

NamingRule RuleFor(const std::vector<std::string>& words) {
  NamingRule r;
  std::string prog = words.empty() ? std::string() : ProgramBase(words[0]);
  if (prog == "unzip") {
    r.escapeWithBackslash = true;
    r.unnameable = "";
    r.badFirst = "-";
    r.foldsCase = HasWord(words, "-C");
    r.firstFailureCode = 2;
  } else if (prog == "lhasa") {
    // lhasa shows and matches the names of DOS archives in lower case.
    r.foldsCase = true;
    r.unnameable = "*?";
    r.badFirst = "";
    r.lowerCaseCaseless = true;
  } else if (prog == "zip") {
    if (HasWord(words, "-nw")) r.unnameable = "";
    r.badFirst = "-@";
  } else if (prog == "7zz" || prog == "7z" || prog == "7za" || prog == "7zr") {
    if (HasWord(words, "-spd")) r.unnameable = "";
    r.foldsCase = HasWord(words, "-ssc-");
    r.badFirst = HasWord(words, "--") ? "" : "-@";
    r.firstFailureCode = 2;
  } else if (prog == "arc") {
    r.unnameable = "*?";
    r.badFirst = "-@";
  } else if (prog == "nomarch") {
    r.unnameable = "*?";
    r.badFirst = "-";
  } else if (prog == "arj") {
    r.unnameable = "[]*?";
    r.badFirst = "-!";
    r.firstFailureCode = 2;
  }
  return r;
}

std::string EscapeMember(const NamingRule& r, const std::string& member) {
  if (!r.escapeWithBackslash) return member;
  std::string out;
  for (char c : member) {
    if (c == '[' || c == ']' || c == '*' || c == '?') out += '\\';
    out += c;
  }
  return out;
}

// A DOS path as an absolute Linux path ("" when it cannot be mapped).
std::string LinuxPath(Session& s, const std::string& dosPath) {
  if (dosPath.empty()) return {};
  std::string p = s.plat.files->ToLinux(dosPath);
  if (p.empty()) return {};
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs.string();
}

// The session's time limit, for the check while a child runs.
bool TimeUsedUp(Session& s) {
  return !s.utilityMode && s.plat.clock->MonotonicSeconds() > s.clk.sessionEnd;
}

bool CallerGone(Session& s) {
  return HangUpSignalled() || (!s.caller.localConsole && s.plat.line->CarrierLost());
}

// Pages of 16 KB the program image would take in EMS.
constexpr int kImagePages = 13;

}  // namespace

std::string ToolKey(ToolUse use, int kind) {
  if (kind < 1 || kind > 5) return {};
  return std::string(UseWord(use)) + kKindKeys[kind];
}

std::string ToolTemplate(const Session& s, ToolUse use, int kind) {
  auto& cmds = s.plat.settings.tools.commands;
  auto it = cmds.find(ToolKey(use, kind));
  return it == cmds.end() ? std::string() : it->second;
}

std::string ToolProgram(const Session& s, ToolUse use, int kind) {
  std::vector<std::string> w = SplitWords(ToolTemplate(s, use, kind));
  return w.empty() ? std::string() : w[0];
}

bool CheckToolPresent(Session& s, const std::string& program) {
  const std::string& dir = s.cfg.archiverDirectory;
  if (dir.empty()) return true;
  if (s.plat.files->Exists(dir + program)) return true;
  Say(s, "Unable to locate " + dir + program + ". Check configuration.", 4, 1, 1);
  Delay(s, 36);
  SendBlankLine(s);
  return false;
}

bool ToolFailed(const Session& s, ToolUse use, int kind, int exitCode) {
  if (exitCode == 0) return false;
  return exitCode < 0 || exitCode >= RuleFor(SplitWords(ToolTemplate(s, use, kind))).firstFailureCode;
}

bool ToolCanName(const Session& s, ToolUse use, int kind, const std::string& member) {
  std::vector<std::string> words = SplitWords(ToolTemplate(s, use, kind));
  if (words.empty() || member.empty()) return false;
  for (unsigned char c : member)
    if (c < 32 || c == '/' || c == '\\') return false;
  NamingRule r = RuleFor(words);
  if (HasAny(member, r.unnameable)) return false;
  if (std::string(r.badFirst).find(member[0]) != std::string::npos) return false;
  return true;
}

std::string ExtractorName(const Session& s, const Member& m) {
  std::string name = m.stored.empty() ? m.name : m.stored;
  const NamingRule r = RuleFor(SplitWords(ToolTemplate(s, ToolUse::kExtract, s.level().cat.readerKind)));
  if (r.lowerCaseCaseless && m.caselessName &&
      name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
    name = Lower(name);
  }
  return name;
}

bool ToolFoldsCase(const Session& s, ToolUse use, int kind) {
  return RuleFor(SplitWords(ToolTemplate(s, use, kind))).foldsCase;
}

bool BuildToolCommand(Session& s, ToolUse use, int kind, const ToolArgs& args,
                      ChildRequest& request) {
  std::string tmpl = ToolTemplate(s, use, kind);
  std::vector<std::string> words = SplitWords(tmpl);
  if (words.empty()) return false;
  if (!args.member.empty() && !ToolCanName(s, use, kind, args.member)) return false;
  NamingRule rule = RuleFor(words);

  // An empty work directory (configuration line 4 left empty) is the current directory.
  std::string work = LinuxPath(s, args.work.empty() ? std::string(".") : args.work);
  if (!work.empty() && work.back() != '/') work += '/';
  std::map<std::string, std::string> values = {
      {"archive", LinuxPath(s, args.archive)},
      // An added member is a file in the work directory, not a name inside an archive.
      {"member", use == ToolUse::kAdd ? args.member : EscapeMember(rule, args.member)},
      {"work", work},
      {"list", LinuxPath(s, args.list)},
  };
  // The program word itself is not a placeholder: archiver directory + name, or a PATH lookup.
  std::string rest = tmpl.substr(tmpl.find(words[0]) + words[0].size());
  request = ChildRequest{};
  std::string program = words[0];
  if (!s.cfg.archiverDirectory.empty()) {
    std::string p = LinuxPath(s, s.cfg.archiverDirectory + program);
    if (!p.empty()) program = p;
  }
  request.argv.push_back(program);
  for (std::string& a : ExpandToolTemplate(rest, values)) request.argv.push_back(std::move(a));
  request.cwd = work;
  request.quiet = true;
  return true;
}

MemoryFit CheckToolMemory(Session& s, long needed) {
  long free = s.plat.MemoryFree();
  if (free < 10000) InsufficientMemory(s);
  if (free >= needed) return MemoryFit::kFits;
  if (s.cfg.swapMode != 0 && free + kSwapAllowance >= needed) return MemoryFit::kNeedsSwap;
  return MemoryFit::kTooLittle;
}

std::string SwapFileName(const Session& s) {
  return s.cfg.workDirectory + "KXSWP" + std::to_string(s.caller.nodeNumber) + ".$$$";
}

bool WaitStillWanted(Session& s) { return !CallerGone(s) && !TimeUsedUp(s); }

bool OwnWaitStillWanted(Session& s) {
  if (!s.caller.localConsole) s.plat.line->SendPending();
  return WaitStillWanted(s);
}

void EndUnwantedWait(Session& s) {
  CheckCarrier(s);
  if (TimeUsedUp(s)) {
    s.flag.flagArchiveLeftOff = true;
    EndSession(s);
  }
}

bool RunTool(Session& s, const ChildRequest& request) {
  s.req.toolNotStarted = false;
  bool swapRoute = (s.req.flagOperation && s.flag.needsSwap) || s.req.readNeedsSwap ||
                   s.req.deleteNeedsSwap;
  auto stillWanted = [&s]() { return WaitStillWanted(s); };

  // The swap file is needed when swap mode says so: always with 2, with 1 when the EMS pages
  // cannot hold the program. With 0 the child runs in the memory that is left.
  bool swapFile = swapRoute && (s.cfg.swapMode == 2 ||
                                (s.cfg.swapMode == 1 && s.plat.settings.emsPages < kImagePages));
  if (swapFile) {
    SwapRunResult r = SwapAndRun(*s.plat.files, *s.plat.runner, SwapFileName(s), request,
                                 stillWanted);
    if (r.swapFileFailed) {
      Say(s, SwapErrorText(r.swapError), 4, 1, 1);
      s.req.toolNotStarted = true;
      return true;
    }
    s.req.toolExitCode = r.child.exitCode;
  } else {
    s.req.toolExitCode = s.plat.runner->Run(request, stillWanted).exitCode;
  }
  if (TimeUsedUp(s)) {
    s.flag.flagArchiveLeftOff = true;
    EndSession(s);
  }
  return false;
}

}  // namespace kx
