// The view of one file: the catalogue pass that decides what the file is and lists it, and the
// driver that goes on from there to the prompt, a plain-file display or the GIF line.
#pragma once

namespace kx {

struct Session;

// One catalogue pass of s.targetFile (filling the table when cat.fillingPass is set), with the
// listing. Returns what comes next.
enum class AfterPass { kPrompt, kPlainFile, kGif, kAnotherFile, kFinish };
AfterPass CataloguePass(Session& s);

// Start-up steps 20-21 for s.targetFile: the member table, the catalogue pass, and what follows
// it (the prompt, a plain-file display, the GIF line). Returns only when another file is to be
// viewed in the same run (s.targetFile then names it); every other end goes through EndSession.
void ViewFile(Session& s);

}  // namespace kx
