// Every line the viewer shows: to the caller (with ANSI colour when the caller has graphics) and
// on the local screen's 23-row window; the caller log and the host result file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

struct Session;

struct ConsoleState {
  // The message line and its pending attributes.
  std::string lineText;
  int fgColour = 7, bgColour = 0, brightFlag = 0, blinkFlag = 0, bellFlag = 0;
  int lineEnd = 0;  // 0 CR LF, 1 none (prompt), 2 none then the host's default colour

  int screenRow = 23;
  uint8_t localAttr = 7;
  std::string ansiPrefix, ansiDefault, ansiReset;
  uint8_t defaultAttr = 7;
  std::string rawOut;
  struct { int fg = 7, bg = 0, bright = 0; } lastColour;
  bool callerLogOpen = false;
  bool callerLogFailed = false;
  bool sysopTold = false;  // the end of this session has its line for the sysop already
  bool viewFailed = false;
};

// The PC colour number -> ANSI colour digit (and back).
extern const int kAnsiOrder[8];

// Video attribute of a colour pair: (f & 15) + 128 when f has bit 16 (blink) + (b & 7) * 16.
uint8_t AttributeOf(int f, int b);

void SendLine(Session& s);
// The first pieces of a line in colours of their own (lineText and its colours, no line end):
// sent and shown as SendLine would, but the time and the caller's keys are looked at only by
// the SendLine that ends the line.
void SendPiece(Session& s);
// Many lines at once in the colours set in s.con (the non-stop display), for what SendLine does
// line by line: StartLineBatch looks at the time and the carrier and makes the colour prefix
// each line begins with (s.con.ansiPrefix); SendBatchBytes hands over lines built with it, line
// ends included; EndLineBatch looks at the caller's keys, as after each line. The local window
// is left to the caller (ShowLocal).
void StartLineBatch(Session& s);
void SendBatchBytes(Session& s, std::string_view bytes);
// Lines of 7-bit text (the colour prefix may be among them), as SendBatchBytes: no transport
// changes them, so none looks through them.
void SendBatchText(Session& s, std::string_view text);
// Lines of 7-bit text, as SendBatchBytes, that are also what the open file `fd` holds at
// `offset`, a file nobody but this account can change: the line may send them from the file.
void SendBatchFileText(Session& s, int fd, int64_t offset, std::string_view text);
void EndLineBatch(Session& s);
// A line of art (lineText as the escape filter passed it; lineEnd 0 or 1, a piece that ends no
// line and is not counted): no colour of ours, the art brings its own; the local window draws
// what the caller is sent.
class LocalArt;
void SendArtLine(Session& s, LocalArt& local);
void SendBlankLine(Session& s);
void EchoLine(Session& s);
void EchoBlankLine(Session& s);
void ShowLocal(Session& s);
void SendRaw(Session& s);
void BuildColour(Session& s);
void ClearScreen(Session& s);
void EraseLine(Session& s);
void ShowInputBox(Session& s);
void ShowCharBox(Session& s, char defaultChar);
// lineText into the caller log (and to the printer when it is on); false when the log was not
// written (none set, NOCALLER, a utility run, or a failed write).
bool LogCaller(Session& s);
// A line the sysop must find (a start that cannot go on, a session that ends other than by Q):
// into the caller log when one is set, into [board] error_log when that is set (the whole line,
// with the date, the time and the node), and to the system log when neither took it.
// callerLogText: a shorter form for the caller log's narrow lines ("": the same text).
void LogForSysop(Session& s, const std::string& text, const std::string& callerLogText = "");
// lineText in the caller log whole however long it is (a library's words): as many lines as it
// takes, each broken at a blank where one lies within the 56 characters a line holds.
void LogCallerInFull(Session& s);
void AppendResult(Session& s);

// Start-up step 11: ansiDefault, ansiReset and defaultAttr from the host's default colour; the
// local attribute starts as defaultAttr when the caller has no graphics.
void SetUpColours(Session& s);
// The PC colour number (0-7) of the host's default colour (host line 110, ANSI 30-37; 7 when the
// line holds something else).
int DefaultColourNumber(const Session& s);

// Convenience for the common case: set lineText (and colour), then SendLine.
void Say(Session& s, const std::string& text, int fg = 7, int bright = 0, int bell = 0);
// Bright red with the bell after a blank line: the usual error report.
void SayError(Session& s, const std::string& text);

// The 62-character caller-log line (6 blanks, the message cut or padded) without CR LF.
std::string CallerLogLine(const std::string& message);

}  // namespace kx
