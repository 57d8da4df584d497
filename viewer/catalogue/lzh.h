// LZH member headers (the level-0 layout): each header sits in front of its member's data.
#pragma once

#include "viewer/catalogue/reader.h"

namespace kx {

extern const ArchiveReader kLzhReader;

}  // namespace kx
