// ZMODEM delivery of the flagged files through the send program (sz), joined to the caller's line.
#include "viewer/commands/delivery.h"

#include <optional>

#include "platform/transfer.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kGreen = 2, kYellow = 6, kWhite = 7;

std::string NameOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The send template's words with {files} standing for one argument per file.
std::vector<std::string> SendCommand(const Session& s, const std::vector<std::string>& files) {
  std::vector<std::string> argv;
  for (const std::string& word : ExpandToolTemplate(s.plat.settings.tools.Command("send"), {})) {
    if (word == "{files}") argv.insert(argv.end(), files.begin(), files.end());
    else argv.push_back(word);
  }
  return argv;
}

bool TimeLeft(Session& s) {
  UpdateClock(s);
  return !s.clk.running || s.clk.now <= s.clk.sessionEnd;
}

}  // namespace

bool DoorSendsFiles(const Session& s) {
  return s.host.deliver == SysSettings::Deliver::kZmodem && SendsFlaggedFiles(s);
}

bool SendsFlaggedFiles(const Session& s) {
  switch (s.host.deliver) {
    case SysSettings::Deliver::kNone: return false;
    case SysSettings::Deliver::kZmodem: return !s.utilityMode && !s.caller.localConsole;
    default: return true;
  }
}

namespace {

// The flag archive goes with the files: added to in this run, or kept from an earlier call of
// the same caller (the start-up cleared another caller's) and so not sent yet.
bool FlagArchiveDue(Session& s) {
  return s.cfg.flagArchiveOnFlagLine == 1 && !s.flag.flagArchiveLeftOff &&
         (s.flag.addedToFlagArchive || s.flag.archiveExists) &&
         s.plat.files->IsOwnFile(s.cfg.flagArchivePath);
}

}  // namespace

std::vector<std::string> FilesToDeliver(Session& s) {
  std::vector<std::string> files;
  for (const std::string& p : s.flag.flaggedFiles) {
    if (s.plat.files->Exists(p)) files.push_back(s.plat.files->ToLinux(p));
  }
  if (FlagArchiveDue(s)) files.push_back(s.plat.files->ToLinux(s.cfg.flagArchivePath));
  return files;
}

void DeliverFlaggedFiles(Session& s) {
  if (!DoorSendsFiles(s)) return;
  const bool withFlagArchive = FlagArchiveDue(s);
  std::vector<std::string> files = FilesToDeliver(s);
  if (files.empty()) return;

  SendBlankLine(s);
  Say(s, "Files ready for download:", kWhite, 1);
  for (const std::string& f : files) {
    std::optional<int64_t> size = s.plat.files->Size(f);
    Say(s, "  " + NameOf(f) + "  " + std::to_string(size.value_or(0)) + " bytes", kWhite);
  }
  std::vector<std::string> argv = SendCommand(s, files);
  std::string program = argv.empty() ? std::string() : FindProgram("", argv[0]);
  if (program.empty()) {
    // No flag outlives the session on such a board: what stays is only what the board keeps.
    SayError(s, "The download program (" + (argv.empty() ? std::string() : argv[0]) +
                    ") is not available: nothing was sent.");
    Say(s, "What you flagged stays on the board only if the board keeps it.", kWhite);
    s.con.lineText = "ZMODEM download program not found";
    LogCaller(s);
    return;
  }
  argv[0] = program;
  Say(s, "Start your ZMODEM download now (Ctrl-X five times cancels).", kYellow, 1);

  ChildRequest request;
  request.argv = argv;
  bool timeUp = false;
  CallerLine& line = s.plat.line->Raw();
  line.SendPending();
  ChildResult r = RunJoinedToLine(*s.plat.runner, line, request, [&] {
    if (HangUpSignalled() || line.CarrierLost()) return false;
    timeUp = !TimeLeft(s);
    return !timeUp;
  });
  s.plat.line->Flush();  // what the caller's program sent after the end is not typed input
  const bool complete = r.started && r.exitCode == 0;
  if (!complete) {
    // Whatever the cause, the sysop finds the transfer that did not complete; the files stay.
    const bool hungUp = HangUpSignalled() || line.CarrierLost();
    TellSysop(s, hungUp   ? "ZMODEM download cut: the caller hung up"
                 : timeUp ? "ZMODEM download ended: time used up"
                          : "ZMODEM download cancelled or failed");
    CheckCarrier(s);
    if (timeUp) {
      s.flag.flagArchiveLeftOff = true;
      EndSession(s);
    }
  }
  // A few blanks and a line end put the caller's terminal back after the transfer's bytes.
  s.con.rawOut = "\r\n";
  SendRaw(s);
  if (complete) {
    for (const std::string& f : files) {
      s.con.lineText = "Sent " + NameOf(f) + " by ZMODEM";
      LogCaller(s);
    }
    // Delivered: the caller has the archive, so it and its list go, and nobody is offered it
    // again.
    if (withFlagArchive) {
      s.plat.files->Remove(s.cfg.flagArchivePath);
      s.plat.files->Remove(s.flag.listPath);
      s.flag.archiveExists = false;
      s.flag.addedToFlagArchive = false;
      s.flag.memberCount = 0;
    }
    Say(s, "Download complete.", kGreen, 1);
    return;
  }
  SayError(s, "The download was cancelled or did not complete.");
  if (withFlagArchive) {
    Say(s, s.cfg.keepFlagArchive == 1
               ? "Your flagged files are kept for your next call on this board."
               : "The members you flagged are not kept: flag them again on your next call.",
        kWhite, 1);
  }
  if (!s.flag.flaggedFiles.empty()) Say(s, "The files you flagged stay in the board's file area.", kWhite, 1);
  WaitForCallerToRead(s);
}

}  // namespace kx
