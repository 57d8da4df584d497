#include "viewer/catalogue/catalogue.h"

#include <cstdio>

#include "common/text.h"
#include "viewer/catalogue/arc_pak.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/gif.h"
#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/reader.h"
#include "viewer/catalogue/zip.h"
#include "viewer/commands/display.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/prompt.h"
#include "viewer/commands/request.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kRed = 4;
constexpr long kMemberTableMemory = 5000;
constexpr size_t kMaxFlaggedNames = 100;

// The archive kinds: the memory their extractor needs and the reader of their directory.
struct KindEntry {
  int kind;
  long extractorMemory;
  const ArchiveReader* reader;
};

const KindEntry kKinds[] = {
    {kKindZip, 115000, &kZipReader}, {kKindLzh, 155000, &kLzhReader},
    {kKindPak, 185000, &kPakReader}, {kKindArc, 105000, &kArcReader},
    {kKindArj, 190000, &kArjReader},
};

const KindEntry* EntryOfKind(int kind) {
  for (const KindEntry& e : kKinds) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string RightTrim(const std::string& text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// A name or pattern in the 12 positions of an 8.3 name: base, ".", extension; the first unused
// position of a part holds NUL, the rest blanks; in a pattern "*" fills the rest of its part.
std::string EightDotThree(const std::string& text, bool pattern) {
  std::string out(12, ' ');
  out[8] = '.';
  const size_t dot = text.find('.');
  const std::string base = text.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  auto fill = [&](const std::string& part, size_t at, size_t width) {
    for (size_t i = 0; i < width; ++i) {
      if (i >= part.size()) {
        out[at + i] = '\0';
        break;
      }
      if (pattern && part[i] == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '*';
        break;
      }
      out[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 9, 3);
  return out;
}

AfterPass LeaveView(const Session& s) {
  return s.cfg.multiFile == 1 ? AfterPass::kAnotherFile : AfterPass::kFinish;
}

std::string ResultFilePath(const Session& s) {
  return s.nodeDirectory + s.plat.settings.resultName;
}

// A directory that cannot be read: the message where the run mode wants it, then the end of
// this view.
AfterPass ExecutingViewError(Session& s) {
  CatalogueState& c = s.cat;
  const std::string message = "Error executing View of file (" + ViewedName(s) + ")";
  s.con.viewFailed = true;
  const bool laterOrDoor = !c.firstView || s.doorMode;
  if ((s.cfg.multiFile == 1 || s.doorMode) && laterOrDoor) Say(s, message, kRed, 1);
  if (laterOrDoor) {
    s.con.lineText = message;
    LogCaller(s);
  }
  if (c.firstView && !s.doorMode && !s.utilityMode) {
    s.plat.files->Remove(ResultFilePath(s));
    s.con.viewFailed = false;
    return AfterPass::kFinish;
  }
  if (s.cfg.multiFile == 1 && !s.doorMode && !c.firstView) {
    s.con.lineText = message;
    AppendResult(s);
  }
  s.con.viewFailed = false;
  return LeaveView(s);
}

// A viewed file of length 0: the sysop's empty-file screen.
AfterPass EmptyFile(Session& s) {
  CatalogueState& c = s.cat;
  if (!c.emptyFileScreenFound) {
    c.emptyFileScreen = FindDisplayVariant(s, s.programDirectory + "KXZRO");
    c.emptyFileScreenFound = true;
  }
  if (c.emptyFileScreen.empty() || !s.plat.files->Exists(c.emptyFileScreen)) {
    return ExecutingViewError(s);
  }
  ShowDisplayFile(s, c.emptyFileScreen);
  return LeaveView(s);
}

// What a successful filling pass tells the host and the caller log.
AfterPass AfterFillingPass(Session& s, AfterPass next) {
  CatalogueState& c = s.cat;
  c.fillingPass = false;
  c.flaggedNames.clear();
  if (!c.handled) return next;
  if (!s.doorMode && !s.utilityMode && s.cfg.multiFile != 1) {
    s.plat.files->WriteWhole(ResultFilePath(s), "");
  }
  if (!c.afterDelete) {
    const std::string message = "View executed on file (" + ViewedName(s) + ")";
    if (!c.firstView || s.doorMode) {
      s.con.lineText = message;
      LogCaller(s);
    }
    if (s.cfg.multiFile == 1 && !s.doorMode && !c.firstView) {
      s.con.lineText = message;
      AppendResult(s);
    }
  }
  c.afterDelete = false;
  return next;
}

// The names of the viewed file's members that the flag archive already holds, and the number
// of members it holds, from its list file.
void LoadFlaggedNames(Session& s, const std::string& viewedName) {
  CatalogueState& c = s.cat;
  c.flaggedNames.clear();
  std::string text;
  if (!s.plat.files->ReadOwn(FlagListFile(s), text)) return;
  const std::vector<std::string> lines = TextLines(text);
  int listed = 0;
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    ++listed;
    const std::string& line = lines[i];
    const std::string source = line.size() > 30 ? RightTrim(line.substr(30, 12)) : std::string();
    if (c.flaggedNames.size() < kMaxFlaggedNames && source == viewedName) {
      c.flaggedNames.push_back(RightTrim(line.substr(0, 12)));
    }
  }
  s.flag.memberCount = listed;
}

bool IsFlaggedName(const CatalogueState& c, const std::string& name) {
  for (const std::string& flagged : c.flaggedNames) {
    if (flagged == name) return true;
  }
  return false;
}

int InitialStatus(const Session& s, const NormalisedName& n, const CatalogueRecord& rec) {
  const CatalogueState& c = s.cat;
  int status = kStatusNone;
  if (s.cfg.sizeLimit > 0 && rec.uncompressedSize > s.cfg.sizeLimit) status = kStatusTooLarge;
  // A member locked with a password counts as not allowed: no extractor may stop to ask for one.
  if (!IsValidViewName(n.name) || n.name.rfind('-', 0) == 0 || rec.uncompressedSize < 1 ||
      n.truncated || rec.unreadableMethod || n.name.rfind("KXSWP", 0) == 0 || rec.encrypted) {
    status = kStatusNotAllowed;
  }
  if (n.hasPath) status = kStatusHasPath;
  if (s.cfg.flagArchiveLimit >= 1 && IsFlaggedName(c, n.name)) status = kStatusFlagged;
  if (c.readerKind == kKindZip && status == kStatusNone && rec.commentLength >= 1) {
    status = kStatusComment;
  }
  // A name that held control bytes is shown with "?" and is never handed to an archiver.
  if (n.unsafe) status = kStatusNotAllowed;
  return status;
}

std::string CrcText(int readerKind, const CatalogueRecord& rec) {
  char text[24];
  if (readerKind == kKindZip || readerKind == kKindArj) {
    std::snprintf(text, sizeof text, "CRC-32 = %08x", static_cast<unsigned>(rec.crc32));
  } else {
    std::snprintf(text, sizeof text, "CRC-16 = %04x", static_cast<unsigned>(rec.crc16));
  }
  return text;
}

// The common processing of one member record. false: the table is full, the walk ends.
bool ProcessMember(Session& s, const CatalogueRecord& rec, bool filling) {
  CatalogueState& c = s.cat;
  const NormalisedName n = NormaliseMemberName(rec.name);
  const int number = c.memberCount + 1;
  if (filling) {
    if (c.memberIndex + 1 > kMaxMembers) return false;
    Member& m = c.members[++c.memberIndex];
    m.name = n.name;
    m.stored = rec.name;
    m.uncompressedSize = rec.uncompressedSize;
    m.compressedSize = rec.compressedSize;
    m.caselessName = rec.caselessName;
    m.status = InitialStatus(s, n, rec);
  }
  const bool inTable = number <= c.memberIndex && number < static_cast<int>(c.members.size());
  if (c.viewingFlagArchive && inTable) {
    c.members[number].status = n.unsafe ? kStatusNotAllowed : kStatusFlagged;
  }
  c.handled = true;
  ListedMember listed;
  listed.name = n.name;
  if (c.layout == ListingLayout::kCrc) {
    listed.otherInformation = CrcText(c.readerKind, rec);
  } else if (inTable) {
    listed.otherInformation = MemberStatusText(c.members[number].status);
  }
  if (!c.filterActive || MatchWildcard(n.name, c.wildcard)) ListMember(s, rec, listed);
  return true;
}

}  // namespace

const ArchiveReader* ReaderOfKind(int kind) {
  const KindEntry* e = EntryOfKind(kind);
  return e ? e->reader : nullptr;
}

long ExtractorMemory(int kind) {
  const KindEntry* e = EntryOfKind(kind);
  return e ? e->extractorMemory : 0;
}

const char* MemberStatusText(int status) {
  switch (status) {
    case kStatusNone: return "None";
    case kStatusRead: return "File has been read";
    case kStatusFlagged: return "Flagged for download";
    case kStatusCannotRead: return "File cannot be read";
    case kStatusTooLarge:
    case kStatusNoDiskSpace:
    case kStatusNotAllowed: return "Activity not allowed";
    case kStatusHasPath: return "Contains a path!";
    case kStatusComment: return "File comment found";
    default: return "";
  }
}

std::string SafeText(std::string text, bool* changed) {
  bool any = false;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      c = '?';
      any = true;
    }
  }
  if (changed) *changed = any;
  return text;
}

NormalisedName NormaliseMemberName(const std::string& stored) {
  NormalisedName n;
  std::string name = TrimBlanks(stored);
  for (char& c : name) c = UpperAscii(c);
  name = SafeText(std::move(name), &n.unsafe);
  const size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) {
    name = name.substr(cut + 1);
    n.hasPath = true;
  }
  if (name.size() >= 13) {
    name = name.substr(name.size() - 12);
    n.truncated = true;
  }
  n.name = std::move(name);
  return n;
}

std::string ViewedName(const Session& s) {
  const size_t cut = s.targetFile.find_last_of("\\/");
  std::string name = cut == std::string::npos ? s.targetFile : s.targetFile.substr(cut + 1);
  for (char& c : name) c = UpperAscii(c);
  return name;
}

void AllocateMemberTable(Session& s) {
  CatalogueState& c = s.cat;
  c.members.assign(kMaxMembers + 1, Member{});
  c.memberIndex = 0;
  c.fillingPass = true;
  c.handled = false;
  if (s.plat.MemoryFree() < kMemberTableMemory) InsufficientMemory(s);
}

int FindMember(const CatalogueState& cat, const std::string& name) {
  std::string wanted = name;
  for (char& c : wanted) c = UpperAscii(c);
  for (int i = 1; i <= cat.memberIndex && i < static_cast<int>(cat.members.size()); ++i) {
    if (cat.members[i].name == wanted) return i;
  }
  return 0;
}

bool MatchWildcard(const std::string& name, const std::string& pattern) {
  if (name.empty()) return false;
  std::string p = pattern;
  if (!p.empty() && p.front() == '.') p.insert(p.begin(), '*');
  if (!p.empty() && p.back() == '.') p.push_back('*');
  const std::string n8 = EightDotThree(name, false);
  const std::string p8 = EightDotThree(p, true);
  for (size_t i = 0; i < 12; ++i) {
    if (p8[i] == '*') continue;
    if (UpperAscii(p8[i]) == UpperAscii(n8[i])) continue;
    if (p8[i] == '?' && n8[i] != '\0') continue;
    return false;
  }
  return true;
}

bool ZipExtraAvailable(const CatalogueState& cat) {
  return cat.kind == kKindZip && cat.walk.newestMethod != 1;
}

AfterPass CataloguePass(Session& s) {
  CatalogueState& c = s.cat;
  Files& files = *s.plat.files;
  const bool filling = c.fillingPass;

  s.in.pagingActive = 1;
  s.in.interruptible = 1;
  c.walk = WalkState{};
  c.walk.zipExtraMode = c.layout == ListingLayout::kZipExtra;
  c.totalUncompressed = c.totalCompressed = 0;
  c.memberCount = 0;
  c.headerShown = c.listingAborted = c.anyLineShown = false;
  c.viewingFlagArchive = false;
  c.handled = false;
  c.kind = c.readerKind = kKindPlain;
  c.archiveStart = 0;
  c.embeddedZip = c.embeddedLzh = c.embeddedArj = c.arjStubSeen = false;
  c.isArchive = c.isPlainFile = false;
  if (c.members.size() < kMaxMembers + 1) c.members.resize(kMaxMembers + 1);

  std::string name = ViewedName(s);
  if (!s.cfg.flagArchiveName.empty() && name == s.cfg.flagArchiveName) {
    c.viewingFlagArchive = true;
    if (!s.flag.archiveExists && !s.flag.addedToFlagArchive) {
      Say(s, "You cannot view " + name + " yet.", kRed, 1);
      return LeaveView(s);
    }
  }

  if (!files.Exists(s.targetFile)) {
    if (name.find('.') == std::string::npos && files.Exists(s.targetFile + ".ZIP")) {
      s.targetFile += ".ZIP";
      name += ".ZIP";
    } else {
      Say(s, "Unable to locate " + s.targetFile, kRed, 1);
      SendBlankLine(s);
      return AfterPass::kFinish;
    }
  }

  c.kind = KindOfName(name);
  if (c.kind == kKindGif) {
    c.handled = true;
    return AfterFillingPass(s, AfterPass::kGif);
  }
  if (c.kind == kKindPlain) {
    if (s.cfg.readEnabled != 0) {
      c.isPlainFile = true;
      c.handled = true;
      return AfterFillingPass(s, AfterPass::kPlainFile);
    }
    Say(s, "Only compressed files may be viewed.", kRed, 1, 1);
    return LeaveView(s);
  }

  const auto length = files.Size(s.targetFile);
  if (!length) return ExecutingViewError(s);
  if (*length == 0) return EmptyFile(s);
  FileSource src(files, s.targetFile, *length);

  if (c.kind == kKindExe || c.kind == kKindCom) {
    const EmbeddedArchive found = FindEmbeddedArchive(src);
    c.arjStubSeen = found.arjStubSeen;
    if (found.kind == kKindPlain) {
      if (s.cfg.readEnabled != 0) {
        c.isPlainFile = true;
        c.handled = true;
        return AfterFillingPass(s, AfterPass::kPlainFile);
      }
      return ExecutingViewError(s);
    }
    c.kind = found.kind;
    c.archiveStart = found.start;
    c.embeddedZip = found.kind == kKindZip;
    c.embeddedLzh = found.kind == kKindLzh;
    c.embeddedArj = found.kind == kKindArj;
  }

  if (s.cfg.readEnabled != 0 && !s.cfg.archiverDirectory.empty()) {
    const std::string program = ToolProgram(s, ToolUse::kExtract, c.kind);
    if (!program.empty() && !files.Exists(s.cfg.archiverDirectory + program)) {
      SendBlankLine(s);  // here the message stands between two blank lines
      CheckToolPresent(s, program);
      s.cfg.readEnabled = 0;
    }
  }

  c.walk.fileLength = *length;
  c.walk.position = c.archiveStart;
  if (filling && s.cfg.flagArchiveLimit >= 1) LoadFlaggedNames(s, name);
  c.readerKind = c.kind;
  const KindEntry* entry = EntryOfKind(c.kind);
  if (!entry) return AfterPass::kFinish;
  const ArchiveReader& reader = *entry->reader;
  if (!reader.setUp(src, c.walk)) return ExecutingViewError(s);
  c.isArchive = true;

  for (;;) {
    ++c.walk.recordsRead;
    CatalogueRecord rec;
    const RecordOutcome outcome = reader.step(src, c.walk, rec);
    if (outcome == RecordOutcome::kNoRecord) {
      if (c.walk.recordsRead == 1) return ExecutingViewError(s);
      --c.walk.recordsRead;
      break;
    }
    if (outcome == RecordOutcome::kEndMarker) {
      --c.walk.recordsRead;
      break;
    }
    if (outcome == RecordOutcome::kSkip) {
      --c.walk.recordsRead;
    } else {
      if (!ProcessMember(s, rec, filling)) break;
      c.totalUncompressed += rec.uncompressedSize;
      c.totalCompressed += rec.compressedSize;
      ++c.memberCount;
      if (s.in.abortFlag && !c.listingAborted) {
        s.in.abortFlag = 0;
        s.in.interruptible = 0;
        c.listingAborted = true;
        c.listingStopped = true;
        if (!filling) break;
      }
    }
    if (c.walk.endReached) break;
    c.walk.position = c.walk.nextRecord;
    if (c.walk.recordsRead >= kMaxMembers) break;
  }

  CloseListing(s);
  s.in.pagingActive = 0;
  s.in.interruptible = 0;
  if (!filling) return AfterPass::kPrompt;
  return AfterFillingPass(s, AfterPass::kPrompt);
}

void ViewFile(Session& s) {
  CatalogueState& c = s.cat;
  AllocateMemberTable(s);
  for (;;) {
    const AfterPass next = CataloguePass(s);
    switch (next) {
      case AfterPass::kPrompt:
        c.firstView = false;
        if (RunPrompt(s) == PromptNext::kNewFile) return;
        break;  // another listing of the same file, as the prompt set it up
      case AfterPass::kPlainFile:
        ShowPlainFile(s);
        c.firstView = false;
        return;
      case AfterPass::kGif:
        if (!ShowGifView(s)) FinishView(s);
        AskForAnotherFile(s);
        c.firstView = false;
        return;
      case AfterPass::kAnotherFile:
        AskForAnotherFile(s);
        c.firstView = false;
        return;
      case AfterPass::kFinish:
        FinishView(s);
    }
  }
}

}  // namespace kx
