#include "viewer/catalogue/catalogue.h"

#include "viewer/session.h"

namespace kx {

// Placeholder until the catalogue pass lands: the view ends at once.
void ViewFile(Session& s) { FinishView(s); }

}  // namespace kx
