#include "viewer/commands/read.h"

#include <vector>

#include "common/text.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/nested.h"
#include "viewer/commands/request.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

void Red(Session& s, const std::string& text, int bell = 0) { Say(s, text, 4, 1, bell); }

// Where one step of the selection sends the request.
enum class Step { kNextMember, kPrompt, kQuestion, kProcess };

// The host default colour as the pending colour: what an answer is typed in.
void InputColour(Session& s) {
  int ansi = s.host.defaultColour - 30;
  int pc = 7;
  for (int i = 0; i < 8; ++i)
    if (kAnsiOrder[i] == ansi) pc = i;
  s.con.fgColour = pc;
  s.con.brightFlag = s.host.defaultBright ? 1 : 0;
}

bool FlagMode(const Session& s) { return s.req.mode == RequestMode::kFlag; }

// A read answer that holds "*" or "?" walks the table; any other answer is one exact name, even
// one that starts or ends with "." (a member may be called GPL-2.).
bool IsPatternAnswer(const std::string& spec) { return spec.find_first_of("*?") != std::string::npos; }

// The member question; false: back to the view prompt.
bool AskMember(Session& s) {
  std::string viewed = ViewedName(s);
  for (;;) {
    s.con.lineEnd = 1;
    Say(s, "File within " + viewed +
               (FlagMode(s) ? " to flag, (L)ist? " : " to read, (L)ist, (wildcards are OK)? "),
        6, 1);
    ShowInputBox(s);
    s.in.allowedKeys.clear();
    s.in.cursorKeys = 0;
    if (!FlagMode(s) && !s.cfg.readDefault.empty()) {
      InputColour(s);
      s.con.lineText = s.cfg.readDefault;
      s.con.lineEnd = 1;
      SendLine(s);
      s.in.inputText = s.cfg.readDefault;
      s.in.prefilled = 1;
    }
    s.in.inputMaxLen = 12;
    ReadLine(s);
    s.in.prefilled = 0;
    s.req.answer = s.in.inputText;
    if (s.req.answer.empty()) return false;
    if (s.req.answer == "L") {
      bool filter = s.level().cat.filterActive;
      s.level().cat.filterActive = false;
      ShowBriefListing(s);
      s.level().cat.filterActive = filter;
      continue;
    }
    s.req.spec = s.req.answer;
    return true;
  }
}

// The confirmation before each member of a walk.
Step Confirm(Session& s, const Member& m) {
  for (;;) {
    s.con.lineEnd = 1;
    Say(s, "(Next: " + m.name + " Size: " + std::to_string(m.uncompressedSize) + ") " +
               s.cfg.readQuestion.substr(0, 41) + " ",
        6, 1);
    ShowCharBox(s, 'Y');
    s.in.allowedKeys = "HYNA";
    s.in.cursorKeys = 0;
    s.in.inputMaxLen = 1;
    ReadLine(s);
    s.in.allowedKeys.clear();
    const std::string& a = s.in.inputText;
    if (a == "A") return Step::kPrompt;
    if (a == "N") return Step::kNextMember;
    if (a.empty() || a == "Y") return Step::kProcess;
    if (a == "H") {
      SendBlankLine(s);
      Say(s, "    (Enter)  yes, show me this file");
      Say(s, "    (Y) yes, show me this file");
      Say(s, "    (N) no, do not show me this file");
      Say(s, "    (A) abort, stop asking, return to file view prompt");
      SendBlankLine(s);
    }
  }
}

// The disk-space check for a chosen member; false: not enough (reported, status 5 perhaps set).
bool EnoughDiskSpace(Session& s, Member& m) {
  int64_t need = 2 * static_cast<int64_t>(m.uncompressedSize);
  int64_t free = s.plat.files->FreeSpace(s.cfg.workDirectory);
  bool swapped = FlagMode(s) ? s.flag.needsSwap : s.req.readNeedsSwap;
  if (swapped) free -= kSwapAllowance;
  bool enough = need < free;
  if (!enough) m.status = kStatusNoDiskSpace;
  if (enough && FlagMode(s)) {
    std::string dir = s.cfg.flagArchiveDirectory;
    if (dir.empty()) {
      size_t cut = s.cfg.flagArchivePath.find_last_of("\\/:");
      dir = cut == std::string::npos ? std::string(".") : s.cfg.flagArchivePath.substr(0, cut + 1);
    }
    if (need >= s.plat.files->FreeSpace(dir)) enough = false;
  }
  if (enough) return true;
  SendBlankLine(s);
  Red(s, "Insufficient disk space to " + s.req.activityWord + " " + s.req.spec, 1);
  s.con.lineText = "Insufficient disk space to " + s.req.activityWord + " " + s.req.spec;
  LogCaller(s);
  return false;
}

// The members of the table that the extractor takes for one name with this one: the same
// stored name (two members of one name), or one in another case for a tool that folds case.
// Every extractor brings out all members a name matches, into one file, and the last one
// written wins; none can be given a member by its position (our own reader can: it decodes by
// position). So the one chosen could not be the one shown.
std::vector<int> ExtractorTwins(const Session& s, int index) {
  const Member& m = s.level().cat.members[index];
  const bool folds = ToolFoldsCase(s, ToolUse::kExtract, s.level().cat.readerKind);
  auto key = [&](const Member& x) {
    const std::string name = ExtractorName(s, x);
    return folds ? UpperAscii(name) : name;
  };
  std::vector<int> twins;
  for (int i = 1; i <= s.level().cat.memberIndex && i < static_cast<int>(s.level().cat.members.size()); ++i)
    if (i != index && s.level().cat.members[i].name == m.name && key(s.level().cat.members[i]) == key(m))
      twins.push_back(i);
  return twins;
}

// A path as a caller names it: upper case, "/" between its parts, no "./" or "/" in front.
std::string AsPathAnswer(const std::string& text) {
  std::string path = SafeText(UpperAscii(TrimBlanks(text)));
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.rfind("./", 0) == 0 || path.rfind('/', 0) == 0) path.erase(0, path[0] == '.' ? 2 : 1);
  return path;
}

std::string PathAnswer(const Member& m) { return AsPathAnswer(m.stored.empty() ? m.name : m.stored); }

// Whether `path` is `tail`, or ends with "/" + tail.
bool EndsAtPart(const std::string& path, const std::string& tail) {
  if (path == tail) return true;
  return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
         path[path.size() - tail.size() - 1] == '/';
}

// The shortest end of a twin's path, from its directory on, that names no other of the twins.
std::string ShortestPathAnswer(const std::vector<std::string>& paths, size_t which) {
  const std::string& path = paths[which];
  for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > 0;
       cut = path.rfind('/', cut - 1)) {
    const size_t from = path.rfind('/', cut - 1);
    const std::string tail = path.substr(from == std::string::npos ? 0 : from + 1);
    bool unique = true;
    for (size_t i = 0; i < paths.size() && unique; ++i)
      if (i != which && EndsAtPart(paths[i], tail)) unique = false;
    if (unique) return tail;
    if (from == std::string::npos) break;
  }
  return path;
}

// The member a read or flag answer names, from member `start` on: the member whose stored path
// it is; else, for an answer with a "/", the member whose path ends with it; else the members
// listed under that name. 0: none. Members under that name in different directories are twins:
// none is chosen, the caller is shown the paths that tell them apart, and the answer is -1.
int ChooseMember(Session& s, int start, const std::string& answer) {
  const CatalogueState& c = s.level().cat;
  const std::string wanted = AsPathAnswer(answer);
  const int last = std::min<int>(c.memberIndex, static_cast<int>(c.members.size()) - 1);
  for (int i = start; i <= last; ++i)
    if (PathAnswer(c.members[i]) == wanted) return i;
  const bool byPath = wanted.find('/') != std::string::npos;
  std::vector<int> matches;
  std::vector<std::string> paths;  // the different paths among them
  for (int i = start; i <= last; ++i) {
    const std::string path = PathAnswer(c.members[i]);
    if (byPath ? !EndsAtPart(path, wanted) : c.members[i].name != wanted) continue;
    matches.push_back(i);
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  if (matches.empty()) return 0;
  // One path held twice is one name held twice: the first, as the listing's order has it (an
  // extractor's own rule refuses such a pair later).
  if (paths.size() == 1) return matches[0];
  Red(s, c.members[matches[0]].name + " is in " + ViewedName(s) + " " +
             std::to_string(matches.size()) + " times; name the one you want by its path:");
  for (size_t i = 0; i < paths.size(); ++i) Red(s, "    " + ShortestPathAnswer(paths, i));
  return -1;
}

// The checks on a chosen member, then the hand-off to extraction.
Step Process(Session& s, int index) {
  Member& m = s.level().cat.members[index];
  const std::string& spec = s.req.spec;
  bool walk = s.req.wildcardWalk;
  if (m.status == kStatusHasPath) {
    Red(s, "Activity not allowed, " + spec + " contains a path in " + ViewedName(s));
    return Step::kPrompt;
  }
  // The flag archive holds members by their listed names: of twins, one can be in it.
  bool twinFlagged = false;
  for (int i = 1; FlagMode(s) && i <= s.level().cat.memberIndex; ++i)
    twinFlagged = twinFlagged || (i != index && s.level().cat.members[i].name == m.name &&
                                  s.level().cat.members[i].status == kStatusFlagged);
  if (FlagMode(s) && (m.status == kStatusFlagged || twinFlagged)) {
    Red(s, spec + " has already been added to " + s.cfg.flagArchiveName);
    return Step::kPrompt;
  }
  if (m.status == kStatusNotAllowed) {
    Red(s, "Activity not allowed on " + spec);
    return Step::kPrompt;
  }
  if (FlagMode(s) && !CheckDownloadAllowance(s, spec, AllowanceBytes(m))) return Step::kPrompt;
  s.req.found = true;
  s.req.withinLimit = s.cfg.sizeLimit < 1 || m.uncompressedSize <= s.cfg.sizeLimit;
  if (FlagMode(s) && !MayFlagMember(s, spec)) return Step::kPrompt;
  if (!s.req.withinLimit) {
    Red(s, spec + " is larger than the " + std::to_string(s.cfg.sizeLimit) +
               " byte limit allowed.");
    return walk ? Step::kNextMember : Step::kPrompt;
  }
  if (!EnoughDiskSpace(s, m)) return walk ? Step::kNextMember : Step::kPrompt;
  if (!FlagMode(s) && !walk && !CheckMemberType(s, spec)) return Step::kPrompt;
  // A member the extractor cannot name literally could bring another member out instead. A
  // member our own reader decodes is found by its position (or its exact stored name).
  if (!m.inProcess && !ToolCanName(s, ToolUse::kExtract, s.level().cat.readerKind, ExtractorName(s, m))) {
    m.status = kStatusNotAllowed;
    Red(s, "Activity not allowed on " + spec);
    return walk ? Step::kNextMember : Step::kPrompt;
  }
  // So could a name the archive holds twice: neither of the two goes to the extractor.
  if (const std::vector<int> twins = m.inProcess ? std::vector<int>() : ExtractorTwins(s, index);
      !twins.empty()) {
    m.status = kStatusNotAllowed;
    for (int i : twins)
      if (!s.level().cat.members[i].inProcess) s.level().cat.members[i].status = kStatusNotAllowed;
    Red(s, "Activity not allowed, " + spec + " is in " + ViewedName(s) + " twice");
    return walk ? Step::kNextMember : Step::kPrompt;
  }
  return ExtractMember(s, index) == AfterMember::kNextMember && walk ? Step::kNextMember
                                                                      : Step::kPrompt;
}

// One member of the walk. Step::kProcess never comes back from here.
Step WalkMember(Session& s, int index) {
  Member& m = s.level().cat.members[index];
  s.req.found = s.req.withinLimit = false;
  std::string name = TrimBlanks(m.name);
  if (!s.req.wildcardWalk) {
    Step st = Process(s, index);
    return st == Step::kNextMember ? Step::kPrompt : st;
  }
  if (!MatchWildcard(name, s.req.pattern)) return Step::kNextMember;
  s.req.spec = name;
  if (!CheckMemberType(s, name)) return Step::kNextMember;
  s.req.anyMatched = true;
  if (m.status == kStatusHasPath) return Step::kNextMember;
  if (m.status == kStatusTooLarge) {
    if (++s.req.oversizeCount == 21) {
      Red(s, "Aborting this (R)ead request!", 1);
      return Step::kQuestion;
    }
    Red(s, name + " is larger than the " + std::to_string(s.cfg.sizeLimit) + " byte limit.");
    return Step::kNextMember;
  }
  if (m.status == kStatusNotAllowed) {
    Red(s, "Activity not allowed on " + name);
    return Step::kNextMember;
  }
  Step answer = Confirm(s, m);
  if (answer != Step::kProcess) return answer;
  return Process(s, index);
}

}  // namespace

bool MemberTypeAllowed(int readMode, const std::string& name) {
  if (readMode == 1) return true;
  static const char* const kRefused[] = {".COM", ".EXE", ".GIF", ".LZH", ".PAK", ".ZOO",
                                         ".ARC", ".ZIP", ".ARJ", "/",    "\\",   ";"};
  for (const char* r : kRefused)
    if (name.find(r) != std::string::npos) return false;
  size_t dot = name.find('.');
  if (name.size() > 8 && dot == std::string::npos) return false;
  if (dot != std::string::npos && dot + 1 >= 10) return false;
  return true;
}

bool CheckMemberType(Session& s, const std::string& name) {
  if (MemberTypeAllowed(s.cfg.readableMembers, name)) return true;
  // While archives open in place, a member refused only by an archive's extension goes on to
  // its extraction: its bytes decide (CheckNestedMember).
  if (NestedArchivesOpen(s) && s.level().cat.isArchive && RefusedOnlyAsArchive(name)) return true;
  RefuseMemberType(s);
  return false;
}

void RefuseMemberType(Session& s) {
  if (!s.req.wildcardWalk) {
    if (s.level().cat.isArchive) SendBlankLine(s);
    Red(s, std::string("Invalid file type. ") +
               (s.cfg.readableMembers <= 0 ? "Only ASCII text files may be read..."
                                           : "Executable and Compressed files cannot be read..."));
  }
}

void StartReadRequest(Session& s) {
  if (s.cfg.readEnabled == 0) {
    NotAvailable(s, s.req.typedCommand);
    return;
  }
  switch (CheckToolMemory(s, ExtractorMemory(s.level().cat.readerKind))) {
    case MemoryFit::kTooLittle: Red(s, "Insufficient memory for (R)ead", 1); return;
    case MemoryFit::kNeedsSwap: s.req.readNeedsSwap = true; break;
    case MemoryFit::kFits: break;
  }
  s.req.mode = RequestMode::kRead;
  SelectMembers(s);
}

void SelectMembers(Session& s) {
  RequestState& r = s.req;
  const std::string& typed = r.typedCommand;
  bool ask = true;
  if (typed.size() > 3 && (typed[1] == ';' || typed[1] == ' ')) {
    r.spec = typed.substr(2);
    ask = false;
  }
  for (;;) {
    if (ask && !AskMember(s)) return;
    ask = true;
    r.wildcardWalk = false;
    if (!FlagMode(s) && IsPatternAnswer(r.spec)) {
      if (!CheckMemberType(s, r.spec)) return;
      r.wildcardWalk = true;
      r.pattern = TrimBlanks(r.spec);
      if (!r.pattern.empty() && r.pattern.front() == '.') r.pattern = "*" + r.pattern;
      if (!r.pattern.empty() && r.pattern.back() == '.') r.pattern += "*";
    }
    r.oversizeCount = 0;
    r.anyMatched = false;
    int start = 1;
    if (s.level().cat.viewingFlagArchive) {
      if (s.level().cat.memberIndex >= 1 && r.spec == TrimBlanks(s.level().cat.members[1].name)) {
        Red(s, "Use the (I) command to see " + r.spec, 1);
        return;
      }
      start = 2;
    }
    std::string exact = r.spec;
    if (!r.wildcardWalk) {
      // One member, named by its name or its path: it is handled under its listed name.
      r.memberIndex = ChooseMember(s, start, r.spec);
      if (r.memberIndex > 0) {
        r.spec = s.level().cat.members[r.memberIndex].name;
        WalkMember(s, r.memberIndex);
        return;
      }
      if (r.memberIndex == 0) Red(s, exact + " not found in " + ViewedName(s));
      continue;
    }
    bool toQuestion = false;
    for (r.memberIndex = start; r.memberIndex <= s.level().cat.memberIndex; ++r.memberIndex) {
      Step st = WalkMember(s, r.memberIndex);
      if (st == Step::kPrompt) return;
      if (st == Step::kQuestion) {
        toQuestion = true;
        break;
      }
    }
    if (toQuestion) continue;
    if (!r.anyMatched) Red(s, "No files matched " + r.pattern + " in " + ViewedName(s));
    return;
  }
}

}  // namespace kx
