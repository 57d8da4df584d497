// Archives inside archives (KXSYS.INI [view] nested = yes): a member read at the prompt whose
// bytes hold an archive of a kind the viewer lists is opened in place, as a view level of its
// own below the one it was read from; Q at its prompt goes back up.
#pragma once

#include <memory>
#include <string>

namespace kx {

struct Session;
struct ViewLevel;

// Levels below the board's file that may be open at once.
inline constexpr int kMaxNesting = 4;

// Whether members open as archives in this run: the key is set and any member may be read
// (read modes 1 and 2; read mode 0 reads text files only).
bool NestedArchivesOpen(const Session& s);

// A name that read mode 2 refuses only for an archive's or a self-extractor's extension (.ZIP,
// .EXE ...): while archives open in place it goes on to the extraction, where its bytes decide.
bool RefusedOnlyAsArchive(const std::string& name);

// What a read does with a member's copy (in the run's own directory; s.disp.growing while our
// own reader still decodes it) once nested archives open.
enum class NestedMember {
  kShow,        // no archive: shown as any member
  kOpen,        // s.req.nestedIndex and nestedKind set: the driver opens it
  kNextMember,  // a line was shown; the walk goes on
  kPrompt,      // a line was shown; back to the prompt
};
NestedMember CheckNestedMember(Session& s, int index, const std::string& copy);

// The level for the member CheckNestedMember left to open: its own directory made, holding the
// copy, and the member's status "File has been read" in the level above. Null after one line
// (nested too deep, a member that holds itself, no directory): the copy is gone then.
std::unique_ptr<ViewLevel> MakeNestedLevel(Session& s);

// A level left (Q, S, or the end of the session): its directory goes with the copy.
void RemoveLevelCopy(Session& s, ViewLevel& level);

// The line above a nested listing: the names from the board's file down, "OUTER.ZIP >
// INNER.ZIP > DEEP.7Z", cut from the left to fit 79 columns.
std::string NestingPathLine(const Session& s);

}  // namespace kx
