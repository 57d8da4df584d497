#include "viewer/commands/flagarchive.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "common/text.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/reader.h"
#include "viewer/catalogue/zip.h"
#include "viewer/commands/delivery.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/read.h"
#include "viewer/commands/request.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kRed = 4, kCyan = 3, kYellow = 6;

// The packers of the flag archive, by the last three characters of its path.
struct FlagPacker {
  const char* extension;
  int kind;
  long memory;  // bytes the packer needs
};
constexpr FlagPacker kFlagPackers[] = {
    {"ZIP", 1, 115000}, {"LZH", 2, 200000}, {"PAK", 3, 185000},
    {"ARC", 4, 140000}, {"ARJ", 5, 250000},
};

std::string RightTrim(std::string text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Whether anything at all lies under the name (a link, even a dangling one, counts).
bool EntryThere(Files& files, const std::string& path) {
  return files.IsOwnFile(path) ||
         (files.lastError != kDosFileNotFound && files.lastError != kDosPathNotFound);
}

// The directory part of a DOS path with its separator ("" when there is none).
std::string DirectoryOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void SayColour(Session& s, const std::string& text, int fg, int bell = 0) {
  s.con.lineText = text;
  s.con.fgColour = fg;
  s.con.brightFlag = 1;
  s.con.bellFlag = bell;
  SendLine(s);
}

// A question on the same line with a one-character answer and its default shown in a box.
// Returns the answer, upper case ("" for Enter).
std::string AskOneKey(Session& s, const std::string& text, int fg, char defaultAnswer) {
  s.con.lineText = text;
  s.con.fgColour = fg;
  s.con.brightFlag = 1;
  s.con.lineEnd = 1;
  SendLine(s);
  ShowCharBox(s, defaultAnswer);
  s.in.allowedKeys.clear();
  s.in.inputMaxLen = 1;
  ReadLine(s);
  return s.in.inputText;
}

// The member name of a flag list line (columns 1-12, trailing blanks removed).
std::string ListLineMember(const std::string& line) { return RightTrim(line.substr(0, 12)); }

const FlagPacker* PackerOfKind(int kind) {
  for (const FlagPacker& p : kFlagPackers)
    if (p.kind == kind) return &p;
  return nullptr;
}

// The list file's scratch copy while it is rewritten: work directory + base name + ".TMP".
std::string FlagScratchPath(const Session& s) {
  const std::string& name = s.cfg.flagArchiveName;
  return s.cfg.workDirectory + name.substr(0, name.find('.')) + ".TMP";
}

// A DOS date and time as a file's stamp; none for a date no DOS file can have.
std::optional<FileStamp> StampOfDos(uint16_t dosDate, uint16_t dosTime) {
  FileStamp t;
  t.year = 1980 + (dosDate >> 9);
  t.month = (dosDate >> 5) & 0x0F;
  t.day = dosDate & 0x1F;
  t.hour = dosTime >> 11;
  t.minute = (dosTime >> 5) & 0x3F;
  t.second = (dosTime & 0x1F) * 2;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

// On its way to the listed name the copy takes this one, which no member's copy can have (it is
// longer than any name that is extracted): the file services take a name in another case for
// the file already there.
constexpr const char* kRenameBetween = "KXRENAMING.TMP";

// The extracted copy under the member's listed name and with its listed date and time, as the
// flag archive is to hold it: an extractor may write the name in another case (lhasa shows and
// writes the names of DOS archives in lower case), and one reads a Unix time stamp as a DOS
// date (7zz, of an ARJ archive made on Unix). The copy lies alone in the run's own directory,
// so the name is free there. Returns the copy's path, "" when it cannot be renamed.
std::string CopyAsListed(Files& files, const std::string& copy, const Member& m) {
  const std::string directory = DirectoryOf(copy);
  std::string listed = copy;
  if (NameOf(copy) != m.name) {
    const std::string between = directory + kRenameBetween;
    listed = directory + m.name;
    if (!files.Rename(copy, between) || !files.Rename(between, listed)) return {};
  }
  if (const std::optional<FileStamp> stamp = StampOfDos(m.dosDate, m.dosTime)) {
    files.SetStamp(listed, *stamp);
  }
  return listed;
}

// Every member back from "added", both files deleted: the next member starts a new archive.
void StartNewFlagArchive(Session& s, bool emptyTheList) {
  s.flag.memberCount = 0;
  s.flag.archiveExists = false;
  for (Member& m : s.level().cat.members)
    if (m.status == kStatusFlagged) m.status = kStatusNone;
  if (emptyTheList)
    s.plat.files->WriteOwn(s.flag.listPath, "", false);
  else
    s.plat.files->Remove(s.flag.listPath);
  s.plat.files->Remove(s.cfg.flagArchivePath);
}

}  // namespace

int FlagArchiveKind(const std::string& path) {
  if (path.size() < 3) return 0;
  const std::string ext = path.substr(path.size() - 3);
  for (const FlagPacker& p : kFlagPackers)
    if (ext == p.extension) return p.kind;
  return 0;
}

std::string FlagListPath(const std::string& workDirectory, const std::string& archiveName) {
  return workDirectory + archiveName.substr(0, archiveName.find('.')) + ".INF";
}

std::string FlagListLine(const std::string& memberName, const std::string& sourceName) {
  std::string line = memberName;
  if (line.size() < 15) line.resize(15, ' ');
  return line + "Extracted from " + sourceName;
}

std::string RemoveFlagListMember(std::string_view listText, const std::string& memberName) {
  std::string out;
  bool first = true;
  for (const std::string& line : SplitHostLines(listText)) {
    if (line.empty() && !first) break;
    if (!first && ListLineMember(line) == memberName) continue;
    out += line + "\r\n";
    first = false;
  }
  return out;
}

void SetUpFlagArchive(Session& s) {
  s.flag.featureOn = s.cfg.flagArchiveLimit > 0;
  if (!s.flag.featureOn) return;
  Files& files = *s.plat.files;
  s.flag.listPath = FlagListPath(s.cfg.workDirectory, s.cfg.flagArchiveName);
  const std::string& archive = s.cfg.flagArchivePath;
  if (s.cfg.keepFlagArchive == 1) {
    std::string list;
    if (files.ReadOwn(s.flag.listPath, list)) {
      std::vector<std::string> lines = SplitHostLines(list);
      std::string owner = lines.empty() ? std::string() : RightTrim(lines[0]);
      if (owner != RightTrim(s.caller.callerName)) {
        files.Remove(s.flag.listPath);
        files.Remove(archive);
      } else if (files.IsOwnFile(archive)) {
        s.flag.archiveExists = true;
      } else {
        files.Remove(s.flag.listPath);
        files.Remove(archive);
      }
    } else {
      // Without its list nobody can say whose the archive is, so it is not this caller's: a
      // new one is started (an unusable list, a link planted under its name, goes too).
      files.Remove(s.flag.listPath);
      files.Remove(archive);
    }
  } else {
    files.Remove(archive);
    files.Remove(s.flag.listPath);
  }
  // The list's scratch copy lives only while the list is rewritten: whatever has that name now
  // is a leftover, or was put there. So is a copy of a flag archive that a run which ended left
  // beside it, on its way into place (another caller's members, in a download directory).
  files.Remove(FlagScratchPath(s));
  ClearStaleRunFiles(s, DirectoryOf(archive), ".$$$");
  s.flag.kind = FlagArchiveKind(archive);
  // The name goes on the flag line, which the host takes as typed keys.
  if (s.flag.kind == 0 || !IsPlainDosName(s.cfg.flagArchiveName)) {
    s.flag.featureOn = false;
    return;
  }
  const std::string program = ToolProgram(s, ToolUse::kAdd, s.flag.kind);
  if (program.empty() || !CheckToolPresent(s, program)) s.flag.featureOn = false;
}

void CheckFlagArchiveMemory(Session& s) {
  if (!s.flag.featureOn) return;
  const FlagPacker* packer = PackerOfKind(s.flag.kind);
  if (!packer) return;
  switch (CheckToolMemory(s, packer->memory)) {
    case MemoryFit::kFits: break;
    case MemoryFit::kNeedsSwap: s.flag.needsSwap = true; break;
    case MemoryFit::kTooLittle: s.flag.outOfMemory = true; break;
  }
}

void StartMemberFlagging(Session& s, const std::string& typed) {
  const std::string viewed = ViewedName(s);
  if (!s.flag.featureOn || s.level().cat.viewingFlagArchive) {
    NotAvailable(s, typed);
    return;
  }
  if (s.flag.outOfMemory) {
    SayError(s, "Insufficient memory for (F)lag operations");
    return;
  }
  if (s.flag.mustDownloadFirst) {
    ShowFlagArchiveList(s);
    SendBlankLine(s);
    SayColour(s, "You must download " + s.cfg.flagArchiveName + " before flagging from " + viewed,
              kRed);
    return;
  }
  if (!s.flag.securityTested && !s.caller.usersFileError) {
    s.flag.viewedFileFree = false;
    s.flag.flagArchiveFree = false;
    CheckFileSecurity(s, SecurityMode::kDownloadSource);
    CheckFileSecurity(s, SecurityMode::kDownloadArchive);
    s.flag.securityTested = true;
    if (!s.flag.featureOn) return;
  }
  const int members = s.level().cat.memberIndex;
  // The board sends an archive opened inside its file only whole, with the file: any of its
  // members may be flagged, however few it holds.
  const bool nested = NestingDepth(s) > 0;
  if (members == 1 && !nested) {
    SendBlankLine(s);
    SayColour(s, viewed + " contains one file, creating new file is unnecessary.", kRed);
    return;
  }
  if (s.flag.memberCount >= s.cfg.flagArchiveLimit) {
    const std::string keptCommand = s.req.typedCommand;
    ShowFlagArchiveList(s);
    for (;;) {
      SendBlankLine(s);
      SayColour(s, s.cfg.flagArchiveName + " contains the " +
                       std::to_string(s.cfg.flagArchiveLimit) +
                       " file limit. You must download it before flagging",
                kYellow, 1);
      std::string answer = AskOneKey(
          s, "more files. (N)o=not downloaded yet. (Y)es=downloaded, create a new one. ", kYellow,
          'N');
      if (answer.empty() || answer == "N") return;
      if (answer == "Y") break;
    }
    StartNewFlagArchive(s, false);
    s.req.typedCommand = keptCommand;
  }
  int added = 0;
  for (int i = 1; i <= members && i < static_cast<int>(s.level().cat.members.size()); ++i)
    if (s.level().cat.members[i].status == kStatusFlagged) ++added;
  if (added + 1 >= members && !nested) {
    SayError(s, "No additional files in " + viewed + " may be flagged.");
    return;
  }
  s.req.flagOperation = true;
  s.req.mode = RequestMode::kFlag;
  s.req.activityWord = "Flag";
  SelectMembers(s);
}

namespace {

// One member on its way into the flag archive: its copy in the run's own directory, where the
// packer works on copies of the archive and its list, and what to put back when the member does
// not get in.
struct FlagAddition {
  Member* member = nullptr;  // in the member table; null when the index names none
  std::string memberName;
  std::string copy;          // the extracted copy; under the member's listed name once taken
  std::string packDirectory, copyName, listName, packName;
  std::string list;          // the list file as it was found
  bool alreadyIn = false;    // it names the member already
  bool listWasThere = false; // before this member's line was written
  std::string restore;       // the list to put back: with the line of a member being replaced
  int oldStatus = kStatusNone;
  int64_t added = 0;         // what the flag archive grew by
};

void DropCopy(Session& s, FlagAddition& a) {
  if (!a.copy.empty()) s.plat.files->Remove(a.copy);
  s.req.extractedCopy.clear();
}

// Nothing was added: the copy goes, what the member was counted with comes off again.
void GiveUpAddition(Session& s, FlagAddition& a) {
  DropCopy(s, a);
  TakeBackFlaggedBytes(s);
}

// An addition that did not happen after the member's line was written: the list, the member's
// status and the counted bytes as they were.
void UndoAddition(Session& s, FlagAddition& a) {
  if (a.member) a.member->status = a.oldStatus;
  if (a.listWasThere)
    s.plat.files->WriteOwn(s.flag.listPath, a.restore, false);
  else
    s.plat.files->Remove(s.flag.listPath);
  TakeBackFlaggedBytes(s);
}

// The copy under the member's listed name (one that cannot take it goes with the run's
// directory). The member is packed together with the list file and a copy of the flag archive
// in that directory: it may take neither name there.
bool TakeListedCopy(Session& s, FlagAddition& a) {
  Files& files = *s.plat.files;
  if (a.member && !a.copy.empty() && files.IsOwnFile(a.copy)) {
    a.copy = CopyAsListed(files, a.copy, *a.member);
  }
  if (a.copy.empty() || !files.IsOwnFile(a.copy)) {
    s.con.rawOut = "\r\n";
    SendRaw(s);
    SayError(s, "Error extracting " + a.memberName);
    GiveUpAddition(s, a);
    return false;
  }
  a.packDirectory = DirectoryOf(a.copy);
  a.copyName = NameOf(a.copy);
  a.listName = NameOf(s.flag.listPath);
  a.packName = PackedArchiveName(s);
  if (UpperAscii(a.copyName) == UpperAscii(a.listName) ||
      UpperAscii(a.copyName) == UpperAscii(a.packName)) {
    GiveUpAddition(s, a);
    SendBlankLine(s);
    SayColour(s, "Activity not allowed on " + a.memberName, kRed);
    return false;
  }
  return true;
}

// The list file as it is, and a kept archive from an earlier run: shown once, and the caller
// says whether it was fetched. false: the allowance refused the member.
bool ReadKeptList(Session& s, FlagAddition& a) {
  Files& files = *s.plat.files;
  const std::string& archiveName = s.cfg.flagArchiveName;
  const bool listExisted = files.ReadOwn(s.flag.listPath, a.list);
  // An archive whose list is gone is nobody's: this caller gets a new one.
  if (!listExisted && EntryThere(files, s.cfg.flagArchivePath)) StartNewFlagArchive(s, false);
  if (s.cfg.keepFlagArchive != 1 || !listExisted) return true;
  const int64_t size = files.IsOwnFile(s.cfg.flagArchivePath)
                           ? files.Size(s.cfg.flagArchivePath).value_or(-1)
                           : -1;
  if (!s.flag.listShown) {
    SendBlankLine(s);
    SendBlankLine(s);
    SayColour(s, archiveName + " (" + std::to_string(size) + " bytes) contains:", kYellow);
    SendBlankLine(s);
  }
  std::vector<std::string> lines = SplitHostLines(a.list);
  bool showing = !s.flag.listShown;
  s.in.pagingActive = showing ? 1 : 0;
  s.in.interruptible = showing ? 1 : 0;
  for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    if (ListLineMember(lines[i]) == a.memberName) a.alreadyIn = true;
    if (showing) {
      SayColour(s, SafeText(lines[i]), kCyan);
      if (s.in.abortFlag) {
        s.in.abortFlag = 0;
        showing = false;
      }
    }
  }
  s.in.pagingActive = 0;
  s.in.interruptible = 0;
  if (s.flag.listShown) return true;
  // Where the door sends the archive itself (and removes it once sent) a kept one was not
  // fetched: it stays, is added to, and is sent at the end. Nobody needs to be asked.
  if (DoorSendsFiles(s)) s.flag.flaggedBytes = static_cast<int32_t>(size < 0 ? 0 : size);
  while (!DoorSendsFiles(s)) {
    SendBlankLine(s);
    std::string answer =
        AskOneKey(s, "Have you downloaded this " + archiveName + " yet? ", kYellow, 'N');
    if (answer.empty() || answer == "N") {
      s.flag.flagArchiveLeftOff = true;
      s.flag.flaggedBytes = static_cast<int32_t>(size < 0 ? 0 : size);
      break;
    }
    if (answer == "Y") {
      StartNewFlagArchive(s, true);
      s.flag.flaggedBytes = 0;
      a.alreadyIn = false;
      break;
    }
  }
  s.flag.lastCountedBytes = 0;
  if (!CheckDownloadAllowance(s, a.memberName, a.member ? AllowanceBytes(*a.member) : 0)) {
    DropCopy(s, a);
    return false;
  }
  return true;
}

// A member the list already names: the caller says whether it is replaced, and its line leaves
// the list. The scratch copy is made new (whatever lay under its name goes first, a link as a
// link), then takes the list's place.
bool ReplaceListedMember(Session& s, FlagAddition& a) {
  Files& files = *s.plat.files;
  for (;;) {
    SendBlankLine(s);
    SendBlankLine(s);
    std::string answer = AskOneKey(
        s, a.memberName + " exists in " + s.cfg.flagArchiveName + "...  Replace it? ", kYellow,
        'N');
    if (answer.empty() || answer == "N") {
      GiveUpAddition(s, a);
      return false;
    }
    if (answer == "Y") break;
  }
  const std::string& listPath = s.flag.listPath;
  const std::string tmpPath = FlagScratchPath(s);
  files.Remove(tmpPath);
  if (!files.WriteOwn(tmpPath, RemoveFlagListMember(a.list, a.memberName), true) ||
      !files.Remove(listPath) || !files.Rename(tmpPath, listPath)) {
    s.errorFileName = tmpPath;
    ReportFileError(s);
    files.Remove(tmpPath);
    GiveUpAddition(s, a);
    return false;
  }
  return true;
}

// The member's line into the list file (the caller's name line first in a new one), naming the
// archive that holds it; the member counts as flagged from here on.
bool WriteListLine(Session& s, FlagAddition& a) {
  Files& files = *s.plat.files;
  const std::string& listPath = s.flag.listPath;
  std::string before;
  a.listWasThere = files.ReadOwn(listPath, before);
  a.restore = a.alreadyIn ? a.list : before;
  if (!a.listWasThere) s.flag.listShown = true;
  std::string after = before;
  if (after.empty()) after = RightTrim(s.caller.callerName) + "\r\n";
  after += FlagListLine(a.memberName, ViewedName(s)) + "\r\n";
  if (!files.WriteOwn(listPath, after, !a.listWasThere)) {
    s.errorFileName = listPath;
    ReportFileError(s);
    GiveUpAddition(s, a);
    return false;
  }
  if (s.cfg.keepFlagArchive == 1) s.flag.listShown = true;
  a.oldStatus = a.member ? a.member->status : kStatusNone;
  if (a.member) a.member->status = kStatusFlagged;
  return true;
}

// The packer works on copies in the run's own directory, under a name with its kind's ending
// (a packer adds its own ending to a name without one): only a flag archive that is a regular
// file of our own is taken in, and the result replaces the flag archive's entry, never writing
// through a link planted there.
bool PackMember(Session& s, FlagAddition& a) {
  Files& files = *s.plat.files;
  const std::string& archiveName = s.cfg.flagArchiveName;
  s.con.lineText.clear();
  SendBlankLine(s);
  s.con.lineText = "Adding " + a.memberName + " to " + archiveName + "." + "  Please wait ...";
  s.con.fgColour = kCyan;
  s.con.brightFlag = 1;
  s.con.lineEnd = 1;
  SendLine(s);

  const std::string packed = a.packDirectory + a.packName;
  const std::string& archive = s.cfg.flagArchivePath;
  for (const auto& [from, to] :
       {std::pair{archive, packed}, {s.flag.listPath, a.packDirectory + a.listName}}) {
    files.Remove(to);
    if (from == archive && !EntryThere(files, archive)) continue;
    if (!files.CopyOwn(from, to)) {
      s.errorFileName = from;
      ReportFileError(s);
      DropCopy(s, a);
      UndoAddition(s, a);
      return false;
    }
  }
  ChildRequest request;
  bool built = BuildAddCommand(s, packed, a.packDirectory, a.copyName, a.listName, request);
  bool notStarted = true;
  if (built) {
    try {
      notStarted = RunTool(s, request);
      CheckCarrier(s);
    } catch (const SessionEnd&) {
      // The caller hung up or the time ran out while the packer ran: the flag archive stays as
      // it was, and so must its list.
      DropCopy(s, a);
      UndoAddition(s, a);
      throw;
    }
  }
  DropCopy(s, a);
  if (notStarted) {
    UndoAddition(s, a);
    if (!built) {
      SendBlankLine(s);
      SayColour(s, "Activity not allowed on " + a.memberName, kRed);
    }
    return false;
  }
  if (!files.IsOwnFile(packed)) {
    s.errorFileName = archive;
    files.lastError = kDosFileNotFound;
    ReportFileError(s);
    UndoAddition(s, a);
    s.con.rawOut = "\n";
    SendRaw(s);
    return false;
  }
  // The list file goes in with every member, so the archive being there does not say the
  // member got in (a read error or a full disk half way): its directory must hold the member.
  if (!ArchiveHoldsMember(s, packed, a.memberName)) {
    UndoAddition(s, a);
    SendBlankLine(s);
    SayColour(s, "Unable to add " + a.memberName + " to " + archiveName, kRed);
    return false;
  }
  // Into place: a copy beside the flag archive first (the two directories may lie on different
  // disks), then renamed over it in one step.
  const std::string beside =
      DirectoryOf(archive) + "KXTMP" + std::to_string(s.plat.processId) + ".$$$";
  files.RemoveTree(beside);  // whatever holds the name is not ours, a directory included
  const int64_t sizeBefore = files.IsOwnFile(archive) ? files.Size(archive).value_or(0) : 0;
  if (!files.CopyOwn(packed, beside) || !files.ReplaceWith(beside, archive)) {
    s.errorFileName = archive;
    ReportFileError(s);
    files.Remove(beside);
    UndoAddition(s, a);
    return false;
  }
  a.added = std::max<int64_t>(files.Size(archive).value_or(sizeBefore) - sizeBefore, 0);
  return true;
}

// The member is in: counted, and logged.
void RecordAddition(Session& s, const FlagAddition& a) {
  // Counted by its uncompressed size, for want of a compressed one: from now on it counts with
  // what it added.
  if (a.member && a.member->noCompressedSize && s.flag.lastCountedBytes > 0) {
    s.flag.flaggedBytes =
        static_cast<int32_t>(s.flag.flaggedBytes - s.flag.lastCountedBytes + a.added);
  }
  s.flag.lastCountedBytes = 0;
  s.flag.addedToFlagArchive = true;
  ++s.flag.memberCount;
  s.flag.archiveExists = true;
  s.con.lineText = a.memberName + " in " + ViewedName(s) + " flagged for download";
  LogCaller(s);
  SendBlankLine(s);
}

}  // namespace

void AddToFlagArchive(Session& s, int index, const std::string& memberName,
                      const std::string& extracted) {
  std::vector<Member>& members = s.level().cat.members;
  FlagAddition a;
  a.member = index > 0 && index < static_cast<int>(members.size()) ? &members[index] : nullptr;
  a.memberName = memberName;
  a.copy = extracted;
  if (!TakeListedCopy(s, a) || !ReadKeptList(s, a)) return;
  if (a.alreadyIn && !ReplaceListedMember(s, a)) return;
  if (!WriteListLine(s, a) || !PackMember(s, a)) return;
  RecordAddition(s, a);
}

// Walks the member records of an archive's directory until `found` says stop; true then.
static bool FindRecord(Session& s, const std::string& path, const ArchiveReader& reader,
                       const std::function<bool(const CatalogueRecord&)>& found) {
  Files& files = *s.plat.files;
  std::optional<int64_t> length = files.Size(path);
  if (!length) return false;
  FileSource src(files, path, *length);
  WalkState walk;
  walk.fileLength = *length;
  if (!reader.setUp(src, walk)) return false;
  for (int records = 0; records < kMaxMembers; ++records) {
    CatalogueRecord rec;
    RecordOutcome outcome = reader.step(src, walk, rec);
    if (outcome != RecordOutcome::kRecord && outcome != RecordOutcome::kSkip) return false;
    if (outcome == RecordOutcome::kRecord && found(rec)) return true;
    if (walk.endReached || walk.nextRecord <= walk.position) return false;
    walk.position = walk.nextRecord;
  }
  return false;
}

bool ArchiveHoldsMember(Session& s, const std::string& archivePath, const std::string& memberName) {
  const ArchiveReader* reader = ReaderOfKind(s.flag.kind);
  return reader != nullptr &&
         FindRecord(s, archivePath, *reader, [&](const CatalogueRecord& rec) {
           return NormaliseMemberName(rec.name).name == memberName;
         });
}

std::string PackedArchiveName(const Session& s) {
  const std::string& name = s.cfg.flagArchiveName;
  if (name.find('.') != std::string::npos || name.size() < 3) return name;
  return name + "." + name.substr(name.size() - 3);
}

bool BuildAddCommand(Session& s, const std::string& archive, const std::string& directory,
                     const std::string& memberFile, const std::string& listFile,
                     ChildRequest& request) {
  ToolArgs args;
  args.archive = archive;
  args.work = directory;
  args.member = memberFile;
  if (!BuildToolCommand(s, ToolUse::kAdd, s.flag.kind, args, request)) return false;
  // The list file goes in with the member, in the same call, in front of it: the template's word
  // for the member is repeated with the list file's name.
  ChildRequest withList;
  args.member = listFile;
  if (!BuildToolCommand(s, ToolUse::kAdd, s.flag.kind, args, withList)) return false;
  if (withList.argv.size() != request.argv.size()) return false;
  for (size_t i = 0; i < request.argv.size(); ++i) {
    if (request.argv[i] != withList.argv[i]) {
      request.argv.insert(request.argv.begin() + static_cast<long>(i), withList.argv[i]);
      return true;
    }
  }
  return false;
}

std::string StoredZipName(Session& s, const std::string& tableName) {
  std::string stored = tableName;
  FindRecord(s, ViewedFile(s), kZipReader, [&](const CatalogueRecord& rec) {
    const std::string name = UpperAscii(TrimBlanks(rec.name));
    // Only a name stored without a path, exactly as the table shows it, is handed on.
    if (name != tableName || rec.name.find_first_of("\\/") != std::string::npos) return false;
    stored = rec.storedName.empty() ? rec.name : rec.storedName;
    return true;
  });
  return stored;
}

bool DeleteMember(Session& s) {
  const bool zipArchive = s.level().cat.kind == kKindZip && s.level().cat.isArchive && !s.level().cat.isPlainFile;
  if (!zipArchive || s.cfg.readEnabled != 1 || !s.utilityMode || !s.caller.localConsole ||
      s.caller.userRecNo > 0)
    return false;
  const std::string viewed = ViewedName(s);
  switch (CheckToolMemory(s, kZipDeleteMemory)) {
    case MemoryFit::kFits: break;
    case MemoryFit::kNeedsSwap: s.req.deleteNeedsSwap = true; break;
    case MemoryFit::kTooLittle: SayError(s, "Insufficient memory for (D)elete"); return false;
  }
  if (s.level().cat.memberIndex == 1) {
    SendBlankLine(s);
    SayColour(s, viewed + " contains one file, delete is not allowed.", kRed);
    return false;
  }
  // Method 8 is a known method (" A-Norm " and its options): only an unknown one, seen last,
  // counts, as for the zip-extra layout.
  const bool unknownMethods = s.level().cat.walk.newestMethod == 1;
  if (s.level().cat.walk.avSeen || unknownMethods) {
    SendBlankLine(s);
    s.in.pagingActive = 0;
    std::string question = "ZIP possibly contains an -AV stamp... Proceed with (D)elete? ";
    if (unknownMethods) {
      SayColour(s, "WARNING!!  -AV test is not available...", kRed);
      question = "File contains new or unknown compression methods... Proceed with (D)elete? ";
    }
    std::string answer = AskOneKey(s, question, kRed, 'N');
    if (answer.empty() || answer == "N") return false;
  }
  s.con.lineText = "File within " + viewed + " to delete? ";
  s.con.fgColour = kYellow;
  s.con.brightFlag = 1;
  s.con.lineEnd = 1;
  SendLine(s);
  s.in.allowedKeys.clear();
  s.in.inputMaxLen = 12;
  ReadLine(s);
  const std::string answer = s.in.inputText;
  if (answer.empty()) return false;
  for (int i = 1; i <= s.level().cat.memberIndex && i < static_cast<int>(s.level().cat.members.size()); ++i) {
    const Member& m = s.level().cat.members[i];
    if (m.name != answer) continue;
    if (m.status == kStatusHasPath) {
      SendBlankLine(s);
      SayColour(s, "Delete not allowed, " + m.name + " contains a path in " + viewed, kRed);
      return false;
    }
    if (m.status == kStatusNotAllowed) {
      SendBlankLine(s);
      SayColour(s, "Delete not allowed on " + m.name, kRed);
      return false;
    }
    SendBlankLine(s);
    std::string confirm =
        AskOneKey(s, "Confirm " + m.name + " deletion (Y)=Delete (N)=Cancel? ", kYellow, 'Y');
    if (!confirm.empty() && confirm != "Y") return false;
    SendBlankLine(s);
    s.con.lineText = "Deleting " + m.name + " from " + viewed + " Please wait...";
    s.con.fgColour = kCyan;
    s.con.brightFlag = 1;
    s.con.lineEnd = 1;
    SendLine(s);
    ToolArgs args;
    args.archive = s.targetFile;
    args.work = s.cfg.workDirectory;
    args.member = StoredZipName(s, m.name);
    ChildRequest request;
    if (!BuildToolCommand(s, ToolUse::kDelete, kKindZip, args, request)) {
      SendBlankLine(s);
      SayColour(s, "Delete not allowed on " + m.name, kRed);
      return false;
    }
    bool notStarted = RunTool(s, request);
    CheckCarrier(s);
    if (notStarted) return false;
    s.level().cat.isPlainFile = false;
    s.in.pagingActive = 0;
    AllocateMemberTable(s);
    s.level().cat.fillingPass = true;
    s.level().cat.afterDelete = true;
    SendBlankLine(s);
    return true;
  }
  SendBlankLine(s);
  SayColour(s, answer + " not found in " + viewed, kRed);
  return false;
}

}  // namespace kx
