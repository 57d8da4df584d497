// DOWNLOAD.TXT: the first line of the input is the chosen file's name, the rest the log.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manager/transfers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string name(in.substr(0, nl == std::string_view::npos ? 0 : nl));
  std::string_view log = nl == std::string_view::npos ? in : in.substr(nl + 1);
  kx::TransferResult r;
  int blocks = 0;
  bool done = kx::SearchDownloadTxt(kx::ReadFromBytes(log), name, r, {}, [&] { ++blocks; });
  // Every block moves on: no more blocks than bytes, and the search is never aborted.
  if (!done || blocks > static_cast<int>(log.size()) + 1) __builtin_trap();
  if (r.downloads < 0) __builtin_trap();
  // One block step on its own: forward, and never past the block.
  const std::string_view block = log.substr(0, kx::kDownloadBlock);
  const bool full = block.size() == kx::kDownloadBlock;
  const int64_t next = kx::NextDownloadBlock(block, 100, full);
  if (!block.empty() && (next <= 100 || next > 100 + static_cast<int64_t>(block.size()))) __builtin_trap();
  if (kx::DownloadFields(log.substr(0, 512)).empty()) __builtin_trap();
  return 0;
}
