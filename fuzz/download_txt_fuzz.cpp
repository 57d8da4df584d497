// DOWNLOAD.TXT on any bytes: the block-by-block search ends, and its block steps move forward.
#include <string>
#include <string_view>

#include "manager/transfers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kx::TransferResult r;
  long blocks = 0;
  kx::SearchDownloadTxt(kx::ReadFromBytes(bytes), "TEST.ZIP", r, {}, [&blocks, size] {
    if (++blocks > static_cast<long>(size) + 2) __builtin_trap();  // the search must end
  });
  const std::string_view block = bytes.substr(0, kx::kDownloadBlock);
  (void)kx::NextDownloadBlock(block, 0, block.size() == kx::kDownloadBlock);
  (void)kx::DownloadFields(bytes.substr(0, 512));
  return 0;
}
