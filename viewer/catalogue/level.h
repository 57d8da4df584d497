// The view of one file: the board's file, or an archive opened inside it. Its member table and
// catalogue state belong to it alone, so that a view can be opened inside another and left
// again as it was.
#pragma once

#include "viewer/catalogue/catalogue.h"

namespace kx {

struct ViewLevel {
  CatalogueState cat;
};

}  // namespace kx
