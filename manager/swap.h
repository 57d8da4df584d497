// The swap file that stands for the old program's memory image while a child runs: KXMM.$$$ in
// the current directory, made only when the EMS pages cannot hold the image.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kx {

struct SwapFile {
  std::string path;  // empty: no file was made
};

// Makes the swap file when one is needed; false with errorNumber set when it cannot be made.
bool CreateSwapFile(Platform& plat, SwapFile& file, int& errorNumber);
void RemoveSwapFile(Platform& plat, SwapFile& file);

}  // namespace kx
