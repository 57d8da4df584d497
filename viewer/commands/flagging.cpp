#include "viewer/commands/flagging.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/delivery.h"
#include "viewer/commands/request.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kRed = 4, kGreen = 2, kWhite = 7;
// A daily limit of 32767 K or more is no limit.
constexpr int32_t kUnlimitedAllowance = 33553408;

// Colour and brightness travel in s.con, so they must be set before SendLine, which is handed only
// the session.
void SayBright(Session& s, const std::string& text, int fg) {
  s.con.lineText = text;
  s.con.fgColour = fg;
  s.con.brightFlag = 1;
  SendLine(s);
}

}  // namespace

bool IsPlainDosName(const std::string& name) {
  static const std::string kPunctuation = "!#$%&'()-@^_`{}~";
  const size_t dot = name.find('.');
  const size_t base = dot == std::string::npos ? name.size() : dot;
  if (base < 1 || base > 8) return false;
  if (dot != std::string::npos && name.size() - dot - 1 > 3) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i == dot) continue;
    // Only the first dot is skipped above. A second one lands here and fails, as "." is not in
    // kPunctuation: A.B passes, A.B.C does not.
    if (!std::isalnum(c) && kPunctuation.find(static_cast<char>(c)) == std::string::npos)
      return false;
  }
  return true;
}

void FlagWholeFile(Session& s, const std::string& typed) {
  if (s.utilityMode) {
    NotAvailable(s, typed);
    return;
  }
  // Inside an archive opened in place as well: the board sends its own files only.
  const std::string name = BoardFileName(s);
  if (!IsPlainDosName(name)) {
    SayError(s, "(" + name + ") is an invalid filename!");
    return;
  }
  SendBlankLine(s);
  if (s.flag.flagLine.find(name) != std::string::npos) {
    SayBright(s, name + " has already been flagged!", kWhite);
    return;
  }
  if (SendsFlaggedFiles(s)) {
    SayBright(s, name + " will be flagged for download when file view is completed.", kWhite);
  } else {
    // Nothing takes the flag from here: the caller learns where the file is instead.
    SayBright(s, name + " stays in the board's file area: this session sends no files.", kWhite);
  }
  if (s.flag.flagLine.empty()) s.flag.flagLine = "FLAG ";
  s.flag.flagLine += name + " ";
  s.flag.flaggedFiles.push_back(s.targetFile);
  // The flag archive itself, viewed and flagged whole: the end of the run does not name it again.
  if (name == s.cfg.flagArchiveName) s.flag.flagArchiveLeftOff = true;
}

bool CheckDownloadAllowance(Session& s, const std::string& memberName, int64_t memberSize) {
  // Cleared before the early returns, so that taking back after an exempt or refused member
  // subtracts nothing.
  s.flag.lastCountedBytes = 0;
  if (s.noByteLimit || s.utilityMode || s.caller.usersFileError) return true;
  // One free file is not enough: both the viewed file and the flag archive must be free to skip
  // the count.
  if (s.flag.viewedFileFree && s.flag.flagArchiveFree) return true;
  const int64_t allowance = s.caller.dlAllowance;
  if (allowance >= kUnlimitedAllowance) return true;
  // Worked in 64 bits so the sums cannot overflow. With an allowance of 100000, 40000 used today
  // and 30000 flagged, a member of 29999 leaves 1 and passes; one of 30000 leaves 0 and is
  // refused.
  const int64_t remaining =
      allowance - int64_t{memberSize} - int64_t{s.flag.flaggedBytes} - int64_t{s.caller.dlToday};
  if (remaining < 1) {
    SendBlankLine(s);
    SayBright(s, "Flagging " + memberName + " would cause " + s.cfg.flagArchiveName +
                     " to exceed your remaining daily", kRed);
    SayBright(s, "download byte allowance of " + std::to_string(allowance - s.caller.dlToday) +
                     " bytes. " + memberName + " was not flagged.", kRed);
    return false;
  }
  s.flag.flaggedBytes = static_cast<int32_t>(s.flag.flaggedBytes + int64_t{memberSize});
  s.flag.lastCountedBytes = static_cast<int32_t>(memberSize);  // below the allowance here
  return true;
}

int64_t AllowanceBytes(const Member& m) {
  return m.noCompressedSize ? m.uncompressedSize : m.compressedSize;
}

void TakeBackFlaggedBytes(Session& s) {
  s.flag.flaggedBytes -= s.flag.lastCountedBytes;
  // Zeroed so that a second call does not subtract the same member again.
  s.flag.lastCountedBytes = 0;
}

std::vector<std::string> ParseFlagSpecifications(std::string_view text) {
  std::vector<std::string> specs;
  for (const std::string& line : SplitHostLines(text)) {
    if (line.empty()) break;
    specs.push_back(UpperAscii(line.substr(0, kFlagSpecLength)));
    // The line that fills the buffer is itself kept, cut to 20 characters, before the list ends.
    if (line.size() >= kFlagSpecLength) break;
  }
  return specs;
}

bool MayFlagMember(Session& s, const std::string& memberName) {
  const std::string path = s.programDirectory + "FLAG.DAT";
  std::string text;
  if (!s.plat.files->ReadWhole(path, text)) {
    // No list: every member may be flagged. One that is there but cannot be read allows none.
    if (!s.plat.files->Exists(path) && !s.plat.files->DirectoryExists(path)) return true;
    // Drops anything a failed read may have left, so no partial list can admit a member.
    text.clear();
  }
  const std::vector<std::string> specs = ParseFlagSpecifications(text);
  for (const std::string& spec : specs)
    if (MatchWildcard(memberName, spec)) return true;
  SendBlankLine(s);
  SayBright(s, "You may (F)lag files which meet these specifications:", kRed);
  SendBlankLine(s);
  std::string row;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Cut to 12 and padded to 13, six columns make a row of 78 characters. Matching above used the
    // full specification.
    std::string shown = specs[i].substr(0, 12);
    shown.resize(13, ' ');
    row += shown;
    if ((i + 1) % 6 == 0) {
      SayBright(s, row, kRed);
      row.clear();
    }
  }
  // Sends the unfinished row: with 8 specifications, the last two.
  SayBright(s, row, kRed);
  return false;
}

void FinishView(Session& s) {
  s.flag.viewFinished = true;
  if (s.in.idleEnded) {
    // Nobody is there to start a download: what was flagged stays as it would after a
    // cancelled one. The caller learns why the door ended, the sysop too.
    const std::string minutes = std::to_string(s.cfg.idleMinutes);
    Say(s, "No key for " + minutes + " minutes: TALIX ends.", kWhite, 1);
    TellSysop(s, "Session ended: no key for " + minutes + " minutes");
    WaitForCallerToRead(s);
    if (s.caller.ansiGraphics && !s.caller.localConsole) {
      s.con.rawOut = s.con.ansiDefault;
      SendRaw(s);
    }
    EndSession(s);
  }
  if (s.flag.addedToFlagArchive && !s.utilityMode) {
    SendBlankLine(s);
    const std::string& name = s.cfg.flagArchiveName;
    if (s.cfg.keepFlagArchive == 0 || s.flag.memberCount >= s.cfg.flagArchiveLimit)
      SayBright(s, "You must download (" + name + ")" + " before viewing another file.", kGreen);
    else
      SayBright(s, "You may download (" + name + ")" + " or add to" + " it with another (V)iew",
                kGreen);
    Delay(s, 9);
  }
  const bool shownAsText = s.level().cat.isPlainFile || s.level().cat.kind == kKindGif;
  if (shownAsText && s.cfg.multiFile == 0 && s.caller.localConsole) {
    s.con.lineText = "Press (Enter) to continue? ";
    s.con.fgColour = kWhite;
    s.con.brightFlag = 1;
    s.con.lineEnd = 1;
    SendLine(s);
    s.in.allowedKeys.clear();
    ReadLine(s);
  }
  DeliverFlaggedFiles(s);
  if (s.caller.ansiGraphics && !s.caller.localConsole) {
    s.con.rawOut = s.con.ansiDefault;
    SendRaw(s);
  }
  EndSession(s);
}

}  // namespace kx
