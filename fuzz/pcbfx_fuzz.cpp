// PCBFX.DAT: the first byte picks the name's first letter, the rest is the statistics file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manager/transfers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string name = std::string(1, static_cast<char>(data[0])) + "ILE.ZIP";
  std::string_view fx(reinterpret_cast<const char*>(data + 1), size - 1);
  kx::TransferResult r;
  kx::SearchPcbfx(kx::ReadFromBytes(fx), name, r);
  if (r.uploadDate.size() != 10 && r.uploadDate != "Unavailable") __builtin_trap();
  if (r.lastDownload.size() != 10 && r.lastDownload != "Unavailable") __builtin_trap();
  if (size >= 3) (void)kx::DayNumberText(static_cast<int16_t>(data[1] | (data[2] << 8)));
  return 0;
}
