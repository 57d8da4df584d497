// The host configuration file on any bytes, with a well-formed PCBOARD.SYS, users file and
// conference index.
#include "fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  static const bool once = [] {
    PutFile("NODE/PCBOARD.SYS", GoodPcboardSys());
    PutFile("USERS", GoodUsers());
    PutFile("CONF.@@@", GoodConferenceIndex());
    return true;
  }();
  (void)once;
  PutFile("NODE/PCBOARD.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  ReadHostFiles();
  return 0;
}
