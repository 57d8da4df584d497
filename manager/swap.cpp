/*
 * Creates an empty file for a child's run unless the EMS pages suffice, and removes it by the path
 * that creation recorded.
 */
#include "manager/swap.h"

namespace kx {

namespace {

constexpr const char* kSwapName = "KXMM.$$$";
constexpr long kEmsPageBytes = 16384;
constexpr long kImageBytes = 180000;  // what the program image took in conventional memory

}  // namespace

bool CreateSwapFile(Platform& plat, SwapFile& file, int& errorNumber) {
  file.path.clear();
  // Eleven pages (180224 bytes) are enough, ten (163840) are not; the path then stays empty.
  if (static_cast<long>(plat.settings.emsPages) * kEmsPageBytes >= kImageBytes) return true;
  if (!plat.files->WriteWhole(kSwapName, "")) {
    errorNumber = plat.files->lastError;
    return false;
  }
  file.path = kSwapName;
  return true;
}

void RemoveSwapFile(Platform& plat, SwapFile& file) {
  if (!file.path.empty()) plat.files->Remove(file.path);
  file.path.clear();
}

}  // namespace kx
