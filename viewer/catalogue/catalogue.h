// The member table of the viewed file and the catalogue pass over it.
#pragma once

namespace kx {

struct Session;

struct CatalogueState {
};

// Start-up steps 20-21 for s.targetFile: the member table, the catalogue pass, and what follows
// it (the prompt, a plain-file display, the GIF line). Returns only when another file is to be
// viewed in the same run (s.targetFile then names it); every other end goes through EndSession.
void ViewFile(Session& s);

}  // namespace kx
