// PCBSM.CLR on any bytes, on a colour and a monochrome adapter.
#include <string_view>

#include "manager/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kx::ChooseAttributes(true, bytes);
  (void)kx::ChooseAttributes(false, bytes);
  return 0;
}
