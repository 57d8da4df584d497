#include "viewer/commands/prompt.h"

#include "common/text.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/commands/display.h"
#include "viewer/commands/flagarchive.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/read.h"
#include "viewer/commands/request.h"
#include "viewer/session.h"

namespace kx {

namespace {

// What every cycle of the prompt starts from.
void ResetForCommand(Session& s) {
  RequestState& r = s.req;
  r.mode = RequestMode::kRead;
  r.activityWord = "Read";
  r.readNeedsSwap = r.deleteNeedsSwap = r.flagOperation = false;
  r.wildcardWalk = false;
  r.toolNotStarted = false;
  s.level().cat.firstView = false;
  s.disp.showPercent = false;
  s.disp.pagerKind = 0;
  s.level().cat.filterActive = false;
  s.in.pagingActive = 0;
  s.in.interruptible = 0;
  s.level().cat.layout = ListingLayout::kNormal;
  s.level().cat.afterDelete = false;
  UpdateClock(s);
}

// The menu before the question: "Press (Enter) to continue? " unless the listing was stopped.
void ShowMenu(Session& s) {
  if (!s.level().cat.listingStopped) {
    s.con.lineEnd = 1;
    Say(s, "Press (Enter) to continue? ", 6, 1);
    s.in.interruptible = 1;
    s.in.allowedKeys.clear();
    s.in.cursorKeys = 0;
    ReadLine(s);
    s.in.interruptible = 0;
  }
  ShowDisplayFile(s, s.cfg.menuFile);
}

void ShowHelp(Session& s) {
  s.in.pagingActive = 1;
  s.in.lineCount = 0;
  s.in.interruptible = 1;
  if (!s.req.helpFileFound) {
    s.req.helpFile = FindDisplayVariant(s, s.programDirectory + "KXHLP");
    // Set whatever the lookup gave, so it is made once and later help requests reuse the stored
    // name.
    s.req.helpFileFound = true;
  }
  ShowDisplayFile(s, s.req.helpFile);
}

// The filter of L and B from the answer's parameter.
void SetFilter(Session& s, const std::string& answer) {
  s.level().cat.filterActive = false;
  std::string param = AnswerParameter(answer);
  if (!param.empty()) {
    s.level().cat.wildcard = TrimBlanks(param);
    s.level().cat.filterActive = true;
  }
}

}  // namespace

std::string CommandLetters(const Session& s) {
  std::string letters = "RLH?FSIBCXQZ";
  if (s.utilityMode && s.level().cat.kind == kKindZip && NestingDepth(s) == 0) letters += "D";
  return letters;
}

std::string AnswerParameter(const std::string& answer) {
  // "L;*.TXT" gives "*.TXT", but "L;A" has three characters and counts as having no parameter. The
  // length test also guards the look at the second character.
  if (answer.size() >= 4 && (answer[1] == ';' || answer[1] == ' ')) return answer.substr(2);
  return {};
}

PromptNext RunPrompt(Session& s) {
  RequestState& r = s.req;
  if (!s.targetFile.empty()) r.savedName = s.targetFile;
  for (;;) {
    ResetForCommand(s);
    if (s.targetFile.empty()) s.targetFile = r.savedName;
    if (!r.rePrompt) {
      SendBlankLine(s);
      if (s.cfg.menuExists && !s.caller.expertMode) ShowMenu(s);
    }
    s.level().cat.listingStopped = false;
    r.rePrompt = false;
    s.in.pagingActive = 0;

    s.con.lineEnd = 1;
    Say(s, s.cfg.promptText + " ", 6, 1);
    std::string letters = CommandLetters(s);
    s.in.allowedKeys = letters;
    s.in.cursorKeys = 0;
    ReadLine(s);
    s.in.allowedKeys.clear();
    std::string answer = s.in.inputText;
    r.typedCommand = answer;

    // Inside an opened archive, Q and an empty answer go back to the one above; at the board's
    // file they end the view.
    if (answer.empty() || answer[0] == 'Q') {
      if (NestingDepth(s) > 0) return PromptNext::kLeaveLevel;
      FinishView(s);
    }
    if (answer == "FL" || answer == "FLA" || answer == "FLAG") {
      FlagWholeFile(s, answer);
      continue;
    }
    if (letters.find(answer[0]) == std::string::npos) {
      r.rePrompt = true;
      continue;
    }
    switch (answer[0]) {
      case 'R':
        StartReadRequest(s);
        if (s.req.nestedKind != kKindPlain) return PromptNext::kOpenMember;
        break;
      case 'L':
        SetFilter(s, answer);
        s.level().cat.fillingPass = false;
        return PromptNext::kRelist;
      case 'H':
      case '?': ShowHelp(s); break;
      case 'F': StartMemberFlagging(s, answer); break;
      case 'S': {
        if (s.cfg.multiFile != 1) {
          NotAvailable(s, answer);
          break;
        }
        if (SelectAnotherFile(s, AnswerParameter(answer))) return PromptNext::kNewFile;
        break;
      }
      case 'I':
        if (s.cfg.flagArchiveLimit == 0) {
          NotAvailable(s, answer);
          break;
        }
        ShowFlagArchiveList(s);
        break;
      case 'B':
        SetFilter(s, answer);
        ShowBriefListing(s);
        s.level().cat.filterActive = false;
        break;
      case 'C':
        s.level().cat.layout = ListingLayout::kCrc;
        s.level().cat.fillingPass = false;
        return PromptNext::kRelist;
      case 'X':
        SendBlankLine(s);
        Say(s, s.caller.expertMode ? "Expert mode is now OFF" : "Expert mode is now ON", 7, 1);
        s.caller.expertMode = !s.caller.expertMode;
        break;
      case 'Z':
        if (s.level().cat.kind != kKindZip) {
          NotAvailable(s, answer);
          break;
        }
        if (!ZipExtraAvailable(s.level().cat)) {
          SendBlankLine(s);
          Say(s, "(Z)ip-extra not available. File contains new or unknown compression methods.",
              4, 1, 1);
          break;
        }
        s.level().cat.layout = ListingLayout::kZipExtra;
        s.level().cat.fillingPass = false;
        return PromptNext::kRelist;
      case 'D':
        if (DeleteMember(s)) return PromptNext::kRelist;
        break;
      default: r.rePrompt = true; break;
    }
  }
}

}  // namespace kx
