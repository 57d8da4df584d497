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

bool SendsFlaggedFiles(const Session& s) {
  switch (s.host.deliver) {
    case SysSettings::Deliver::kNone: return false;
    case SysSettings::Deliver::kZmodem: return !s.utilityMode && !s.caller.localConsole;
    default: return true;
  }
}

std::vector<std::string> FilesToDeliver(Session& s) {
  std::vector<std::string> dosPaths = s.flag.flaggedFiles;
  if (s.cfg.flagArchiveOnFlagLine == 1 && s.flag.addedToFlagArchive && !s.flag.flagArchiveLeftOff) {
    dosPaths.push_back(s.cfg.flagArchivePath);
  }
  std::vector<std::string> files;
  for (const std::string& p : dosPaths) {
    if (s.plat.files->Exists(p)) files.push_back(s.plat.files->ToLinux(p));
  }
  return files;
}

void DeliverFlaggedFiles(Session& s) {
  if (s.host.deliver != SysSettings::Deliver::kZmodem || !SendsFlaggedFiles(s)) return;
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
  CheckCarrier(s);
  // A few blanks and a line end put the caller's terminal back after the transfer's bytes.
  s.con.rawOut = "\r\n";
  SendRaw(s);
  if (r.started && r.exitCode == 0) {
    for (const std::string& f : files) {
      s.con.lineText = "Sent " + NameOf(f) + " by ZMODEM";
      LogCaller(s);
    }
    Say(s, "Download complete.", kGreen, 1);
    return;
  }
  s.con.lineText = timeUp ? "ZMODEM download ended: time used up" : "ZMODEM download cancelled or failed";
  LogCaller(s);
  if (timeUp) {
    s.flag.flagArchiveLeftOff = true;
    EndSession(s);
  }
  SayError(s, "The download was cancelled or did not complete. Your files stay on the board.");
}

}  // namespace kx
