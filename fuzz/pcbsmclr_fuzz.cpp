// PCBSM.CLR: any bytes as the colour file, on a colour and a monochrome adapter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manager/menu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kx::MenuAttributes colour = kx::ChooseAttributes(true, bytes);
  kx::MenuAttributes mono = kx::ChooseAttributes(false, bytes);
  if (size >= 1 && colour.frame != data[0]) __builtin_trap();
  if (mono.bar != 112 || mono.frame != 7) __builtin_trap();
  (void)colour.TitleHighlight();
  (void)colour.MenuTitleHighlight();
  return 0;
}
