// The view command prompt: one answer, its first letter picks the command.
#pragma once

#include <string>

namespace kx {

struct Session;

enum class PromptNext {
  kRelist,      // list the viewed file again (the catalogue fields are set for that pass)
  kNewFile,     // another file is to be viewed (s.targetFile set)
  kOpenMember,  // a member read holds an archive, to be opened below (s.req.nestedIndex)
  kLeaveLevel,  // Q or an empty answer inside an opened archive: back to the one above
};

// The prompt cycle after a catalogue pass of an archive. Returns when a listing pass, another
// level or another file comes next; every end of the view goes through FinishView / EndSession.
PromptNext RunPrompt(Session& s);

// The command letters of the prompt: "RLH?FSIBCXQZ", with "D" in utility mode on a ZIP file
// of the board's (never on an archive opened inside it).
std::string CommandLetters(const Session& s);

// The parameter of an answer such as "L;*.TXT" or "S NEWS.ZIP": the text from the third
// character when the answer has at least 4 characters and its second is ";" or a blank.
std::string AnswerParameter(const std::string& answer);

}  // namespace kx
