// The view of one file: the board's file, or an archive opened inside it. Its member table and
// catalogue state belong to it alone, so that a view can be opened inside another and left
// again as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/catalogue/catalogue.h"

namespace kx {

struct ViewLevel {
  // An archive opened inside the one before: the copy of its member (in the level's own
  // directory, private to the run), the member's name, and the kind its bytes showed. All empty
  // on the board's level, which views s.targetFile.
  std::string file;
  std::string name;
  std::string directory;
  int kind = kKindPlain;
  // Reading as it was in the level above: a level whose extractor is missing turns it off for
  // itself only.
  int readEnabledAbove = 0;
  // The file's CRC-32, once a member of the same size was to be opened below it.
  std::optional<uint32_t> crc;

  CatalogueState cat;
};

}  // namespace kx
