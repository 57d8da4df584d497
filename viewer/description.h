// [view] description = yes: on the first listing of an archive, the description it carries
// (FILE_ID.ANS for an ANSI caller, else FILE_ID.DIZ, else DESC.SDI, at the top level) above the
// column header, through the escape filter, at most 20 lines of at most 16 KB decoded.
#pragma once

#include "viewer/catalogue/catalogue.h"

namespace kx {

struct Session;
struct ArchiveReader;

// Before the listing of a filling pass: the directory read once more from `start` (the walk as
// it was before the reader's set-up) for the description, which is then shown. One that cannot
// be used is left out, with one line in the caller log.
void ShowDescription(Session& s, const ArchiveReader& reader, const WalkState& start);

}  // namespace kx
