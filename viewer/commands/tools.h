// The archivers: the presence check at start-up and the runner for every extraction, addition
// and deletion. Commands become argument vectors from the [tools] templates; no shell ever sees a
// member name or a path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child.h"

namespace kx {

struct Session;
struct Member;

enum class ToolUse { kExtract, kAdd, kDelete };

// The [tools] key of a use and a kind (1 ZIP .. 5 ARJ): "extract_zip", "add_lzh", "delete_zip".
std::string ToolKey(ToolUse use, int kind);
// The template of a use and kind, "" when there is none.
std::string ToolTemplate(const Session& s, ToolUse use, int kind);
// Its program name (the template's first word), "" when there is no template.
std::string ToolProgram(const Session& s, ToolUse use, int kind);

// With the archiver directory (configuration line 5) set: does directory + program exist? When
// not: "Unable to locate ..." in bright red with a beep, a two-second pause, a blank line, false.
// An empty archiver directory checks nothing.
bool CheckToolPresent(Session& s, const std::string& program);

// Whether an exit code of the tool of this use and kind means failure, by that tool's own
// meaning: unzip, 7zz and arj use 1 for warnings, arc, nomarch and lhasa for a damaged member.
// A child ended by a signal or not started at all has failed.
bool ToolFailed(const Session& s, ToolUse use, int kind, int exitCode);

// Whether the tool of this use and kind can be given `member` so that it names that member and
// nothing else (no pattern, no option, no list file). A member it cannot name is refused.
bool ToolCanName(const Session& s, ToolUse use, int kind, const std::string& member);

// The name the extractor is given for a member of the table: the name as the archive stores it
// (its case kept), so that the tool brings out that member and no other; for lhasa, in the lower
// case it shows an all-capitals name of a packer without letter case in.
std::string ExtractorName(const Session& s, const Member& m);

// Whether the tool takes names that differ only in case for one name (unzip -C, 7zz -ssc-,
// lhasa): of two such members it could bring out the wrong one, or both.
bool ToolFoldsCase(const Session& s, ToolUse use, int kind);

// What fills a template's placeholders: DOS paths (made Linux paths here) and the member name.
struct ToolArgs {
  std::string archive;  // {archive}
  std::string member;   // {member}
  std::string work;     // {work}, a directory
  std::string list;     // {list}
};

// The argument vector of a use and kind: the program (archiver directory + name when line 5 is
// set), then the template's words with the placeholders filled; each filled word stays one
// argument. The child runs in the work directory with its output discarded. false when there is
// no template or the member cannot be named (ToolCanName).
bool BuildToolCommand(Session& s, ToolUse use, int kind, const ToolArgs& args,
                      ChildRequest& request);

// Runs a prepared command on the plain route, or on the swap route when the current command
// needs it (the flag operation with the flag archiver's swap need, or the read or delete swap
// need). Sets and returns s.req.toolNotStarted: true only when the swap file could not be made
// (its error message has been shown). The child is ended when the caller hangs up or the
// caller's time runs out; the time-out then ends the session here. Callers run CheckCarrier
// afterwards.
bool RunTool(Session& s, const ChildRequest& request);

// Whether a wait may go on (a tool, a decode): no hang-up signal, the carrier there for a
// remote caller, the caller's time not used up.
bool WaitStillWanted(Session& s);
// The same for a wait of the program's own (a decode), which sends nothing while it works: what
// is held for the caller goes out, and the line is looked at anew for a hang-up.
bool OwnWaitStillWanted(Session& s);
// After a wait that ended because it was no longer wanted: the session ends, as it does when
// the carrier drops or the time runs out.
void EndUnwantedWait(Session& s);

// The memory figures: free memory against what a tool needs, with the 100000 bytes that swapping
// frees when swap mode (configuration line 20) is not 0. Fewer than 10000 free bytes end the
// session (InsufficientMemory).
enum class MemoryFit { kFits, kNeedsSwap, kTooLittle };
MemoryFit CheckToolMemory(Session& s, long needed);
inline constexpr long kSwapAllowance = 100000;

// The swap file of a viewer session: work directory + "KXSWP" + node + ".$$$".
std::string SwapFileName(const Session& s);

}  // namespace kx
