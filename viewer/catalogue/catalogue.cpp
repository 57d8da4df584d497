#include "viewer/catalogue/catalogue.h"

#include <cstdio>

#include "common/text.h"
#include "viewer/catalogue/arc_pak.h"
#include "viewer/catalogue/arj.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/lzh.h"
#include "viewer/catalogue/modern.h"
#include "viewer/catalogue/reader.h"
#include "viewer/catalogue/zip.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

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
    // Decoded in-process: no extractor runs, and the decoder has a memory limit of its own. The
    // free-memory check of a read asks what it asks for a ZIP, whose members this reader decodes
    // too: a board that cannot read a ZIP reads no archive.
    {kKindModern, 115000, &kModernReader},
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

bool IsFlaggedName(const CatalogueState& c, const std::string& name) {
  for (const std::string& flagged : c.flaggedNames) {
    if (flagged == name) return true;
  }
  return false;
}

int InitialStatus(const Session& s, const NormalisedName& n, const CatalogueRecord& rec) {
  const CatalogueState& c = s.level().cat;
  int status = kStatusNone;
  if (s.cfg.sizeLimit > 0 && rec.uncompressedSize > s.cfg.sizeLimit) status = kStatusTooLarge;
  // A member locked with a password counts as not allowed: no extractor may stop to ask for one.
  if (!IsValidViewName(n.name) || n.name.rfind('-', 0) == 0 || rec.uncompressedSize < 1 ||
      n.truncated || rec.unreadableMethod || n.name.rfind("KXSWP", 0) == 0 || rec.encrypted) {
    status = kStatusNotAllowed;
  }
  // Today's kinds are decoded by position, so a stored path never reaches the disk.
  if (n.hasPath && c.readerKind != kKindModern) status = kStatusHasPath;
  if (s.cfg.flagArchiveLimit >= 1 && IsFlaggedName(c, n.name)) status = kStatusFlagged;
  if (c.readerKind == kKindZip && status == kStatusNone && rec.commentLength >= 1) {
    status = kStatusComment;
  }
  // A name that held control bytes is shown with "?" and is never handed to an archiver; a
  // symbolic link would bring out no text of its own, only what it points to.
  if (n.unsafe || rec.symbolicLink) status = kStatusNotAllowed;
  return status;
}

std::string CrcText(int readerKind, const CatalogueRecord& rec) {
  char text[24];
  if (rec.noCrc) return "no CRC";
  if (readerKind == kKindZip || readerKind == kKindArj || readerKind == kKindModern) {
    std::snprintf(text, sizeof text, "CRC-32 = %08x", static_cast<unsigned>(rec.crc32));
  } else {
    std::snprintf(text, sizeof text, "CRC-16 = %04x", static_cast<unsigned>(rec.crc16));
  }
  return text;
}

// The common processing of one member record. false: the table is full, the walk ends.
bool ProcessMember(Session& s, const CatalogueRecord& rec, bool filling) {
  CatalogueState& c = s.level().cat;
  const NormalisedName n = NormaliseMemberName(rec.name);
  const int number = c.memberCount + 1;
  if (filling) {
    if (c.memberIndex + 1 > kMaxMembers) return false;
    Member& m = c.members[++c.memberIndex];
    m = MemberOfRecord(rec, n, c.readerKind);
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

Member MemberOfRecord(const CatalogueRecord& rec, const NormalisedName& n, int readerKind) {
  Member m;
  m.name = n.name;
  m.stored = rec.storedName.empty() ? rec.name : rec.storedName;
  m.uncompressedSize = rec.uncompressedSize;
  m.compressedSize = rec.compressedSize;
  m.caselessName = rec.caselessName;
  m.dosDate = rec.dosDate;
  m.dosTime = rec.dosTime;
  m.inProcess = rec.inProcess;
  m.ordinal = rec.ordinal;
  m.noCompressedSize = rec.noCompressedSize;
  m.localHeaderOffset = rec.localHeaderOffset;
  // A CRC that the reader knows (RAR's, from its headers) is checked against the decoded
  // data: libarchive does not check a stored member's.
  m.crcChecked = readerKind == kKindModern && !rec.noCrc;
  m.crc32 = rec.crc32;
  return m;
}

// The names of the viewed file's members that the flag archive already holds, and the number
// of members it holds, from its list file.
void LoadFlaggedNames(Session& s, const std::string& viewedName) {
  CatalogueState& c = s.level().cat;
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


namespace {

// A walk that stopped where the archive could not be read on: one line for the caller, the
// library's own words for the log.
void ReportUnreadableRest(Session& s) {
  WalkState& w = s.level().cat.walk;
  Say(s, w.memoryLimitHit ? ViewedName(s) + " needs more memory to unpack than is allowed."
                          : ViewedName(s) + " is damaged; the rest of it cannot be listed.",
      4, 1);
  s.con.lineText = ViewedName(s) + ": " + SafeText(w.readerError);
  LogCallerInFull(s);
  w.readerError.clear();
}

}  // namespace

bool WalkDirectory(Session& s, const ArchiveReader& reader, ArchiveSource& src) {
  CatalogueState& c = s.level().cat;
  const bool filling = c.fillingPass;
  bool capped = false;  // the walk stopped at the member cap, perhaps before the archive's end
  for (;;) {
    ++c.walk.recordsRead;
    CatalogueRecord rec;
    const RecordOutcome outcome = reader.step(src, c.walk, rec);
    if (c.walk.decodeStopped) {
      c.walk.readerState.reset();
      EndUnwantedWait(s);
    }
    if (outcome == RecordOutcome::kNoRecord) {
      if (c.walk.recordsRead == 1) {
        c.walk.readerState.reset();
        return false;
      }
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
      if (!ProcessMember(s, rec, filling)) {
        capped = true;
        break;
      }
      c.totalUncompressed += rec.uncompressedSize;
      c.totalCompressed += rec.compressedSize;
      if (rec.noCompressedSize) c.walk.sizesUnrecorded = true;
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
    if (c.walk.recordsRead >= kMaxMembers) {
      capped = true;
      break;
    }
  }
  c.walk.readerState.reset();
  // Where the kind records no compressed size per member, the archive's own size stands for
  // them all; past the cap it would stand for members the other figures leave out, so there is
  // no compressed total then.
  if (c.walk.sizesUnrecorded) c.totalCompressed = c.walk.fileLength;
  c.compressedTotalUnknown = c.walk.sizesUnrecorded && capped;
  CloseListing(s);
  if (!c.walk.readerError.empty()) ReportUnreadableRest(s);
  return true;
}

bool IsValidViewName(const std::string& name) {
  if (name.empty()) return false;
  // "/" separates directories here as "\" does under DOS: either would let a name leave the
  // download directory.
  if (name.find_first_of("?* :\\/") != std::string::npos) return false;
  if (name[0] == '.') return false;
  size_t dot = name.find('.');
  if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) return false;
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  // The dot at position 10 or later (1-based) means a base of 9 or more.
  if (base.size() > 8) return false;
  static const char* const kDevices[] = {"PRN",  "CON",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "SCRN",
                                         "KYBD", "CONS", "CLOCK$"};
  for (const char* device : kDevices)
    if (base == device) return false;
  return true;
}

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

std::string ViewedFile(const Session& s) {
  return NestingDepth(s) > 0 ? s.level().file : s.targetFile;
}

std::string ViewedName(const Session& s) {
  return NestingDepth(s) > 0 ? s.level().name : BoardFileName(s);
}

std::string BoardFileName(const Session& s) {
  const size_t cut = s.targetFile.find_last_of("\\/");
  std::string name = cut == std::string::npos ? s.targetFile : s.targetFile.substr(cut + 1);
  for (char& c : name) c = UpperAscii(c);
  return name;
}

int NestingDepth(const Session& s) { return static_cast<int>(s.levels.size()) - 1; }

void AllocateMemberTable(Session& s) {
  CatalogueState& c = s.level().cat;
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

}  // namespace kx
