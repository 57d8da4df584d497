#include "viewer/commands/pager.h"

#include <algorithm>

#include "viewer/catalogue/catalogue.h"
#include "viewer/session.h"

namespace kx {

namespace {

// The help below the prompt; the text prompt adds the find and scroll lines.
void ShowPagerHelp(Session& s, bool textPrompt) {
  s.disp.screenDisturbed = true;
  EchoBlankLine(s);
  auto line = [&s](const std::string& text) {
    s.con.fgColour = 7;
    s.con.brightFlag = 0;
    s.con.lineText = text;
    s.con.lineEnd = 0;
    EchoLine(s);
  };
  line("    (Enter) continues on with display");
  line("    (Y) yes, continue on with display");
  line("    (N) no, stop displaying this text");
  line("    (NS) continue reading in non-stop mode");
  if (textPrompt) {
    line("    (F) find text within this file");
    if (s.disp.pagerKind == 2) line("    (R) repeat the last Find");
    line("    (P) PageUp, re-displays the previous page");
    line("    (T) top, returns to the top of this file");
    line("    (<) scroll screen left to display columns 1-79");
    line("    (>) scroll screen right to display columns 54-132");
    line("    (FLAG) " + ViewedName(s) + " for download");
  }
  s.con.lineEnd = 0;
  EchoBlankLine(s);
}

// Output goes on in the colour it had before the prompt.
void RestoreColour(Session& s, int fg, int bg, int bright) {
  s.con.fgColour = fg;
  s.con.bgColour = bg;
  s.con.brightFlag = bright;
  s.con.lineEnd = 1;
  EchoBlankLine(s);
  s.con.lineEnd = 0;
}

}  // namespace

std::string PercentPart(const DisplayState& d) {
  if (!d.showPercent) return {};
  // With more than 100 times the lines shown still to come, the share is below one per cent
  // however many there are: the count goes no further.
  int64_t total = d.countLines ? d.countLines(std::max<int64_t>(22, int64_t{d.linesShown} * 100)) : d.totalUnits;
  // Up to 22 units give no percentage, which also keeps zero out of the division below.
  if (total <= 22) return {};
  // Widened before multiplying, as a hex view past about 21.4 million bytes would overflow 32
  // bits. With 50 of 200 units shown this gives 25, printed as 26%; the cap at 99 makes a finished
  // text print 100%.
  int64_t pct = static_cast<int64_t>(d.linesShown) * 100 / total;
  if (pct > 99) pct = 99;
  if (pct < 0) pct = 0;
  return "(" + d.displayName + " " + std::to_string(pct + 1) + "%), ";
}

void PagerCheck(Session& s) {
  DisplayState& d = s.disp;
  for (;;) {
    if (s.in.lineCount != s.caller.pageLength) return;
    std::string percent = PercentPart(d);
    s.in.lineCount = 0;
    auto saved = s.con.lastColour;
    bool textPrompt = d.pagerKind != 0;
    bool leftView = d.colStart == 1;

    std::string prompt;
    std::string keys = "YHNQ?";
    if (!textPrompt) {
      prompt = "(" + s.clk.minutesText + " min. left), " + percent + "(H)elp, More? ";
    } else {
      prompt = percent + "(H)elp, (F)ind, " + (d.pagerKind == 2 ? "(R)epeat, " : "") +
               "(P)gUp, (T)op, " + (leftView ? "(>)" : "(<)") + ", More? ";
      keys += leftView ? ">" : "<";
      keys += "FPT";
      if (d.pagerKind == 2) keys += "R";
    }
    if (!d.artColours.empty()) {
      s.con.rawOut = "\x1b[0m";
      SendRaw(s);
    }
    s.con.fgColour = 6;
    s.con.brightFlag = 1;
    s.con.lineText = prompt;
    s.con.lineEnd = 2;
    EchoLine(s);
    s.con.lineEnd = 0;
    s.in.allowedKeys = keys;
    s.in.cursorKeys = d.pagerKind;
    ReadLine(s);
    s.in.allowedKeys.clear();
    s.in.cursorKeys = 0;
    std::string answer = s.in.inputText;

    if (answer == "NS") {
      s.in.interruptible = 1;
      s.in.pagingActive = 0;
      answer.clear();
    } else if (answer == "FL" || answer == "FLA" || answer == "FLAG") {
      d.flagWholeReq = true;
      d.flagWord = answer;
      answer.clear();
    }
    char first = answer.empty() ? '\0' : answer[0];
    if (first == 'H' || first == '?') {
      ShowPagerHelp(s, textPrompt);
      RestoreColour(s, saved.fg, saved.bg, saved.bright);
      s.in.lineCount = s.caller.pageLength;
      continue;
    }
    switch (first) {
      case 'N':
      case 'Q': s.in.abortFlag = 1; break;
      case 'F': d.findReq = true; break;
      case 'R': d.repeatReq = true; break;
      case 'P':
        d.pageUpReq = true;
        if (d.onFoundPage) d.pageUpFromFound = true;
        break;
      case 'T': d.topReq = true; break;
      case '<':
        d.colStart = 1;
        d.colCount = 79;
        d.scrollReq = true;
        break;
      case '>':
        d.colStart = 54;
        d.colCount = 132;
        d.scrollReq = true;
        break;
      default: break;
    }
    if (d.onFoundPage && d.scrollReq) d.scrollOnFound = true;
    d.onFoundPage = false;
    s.in.lineCount = 0;
    RestoreColour(s, saved.fg, saved.bg, saved.bright);
    if (!d.artColours.empty()) {
      s.con.rawOut = d.artColours;
      SendRaw(s);
    }
    return;
  }
}

}  // namespace kx
