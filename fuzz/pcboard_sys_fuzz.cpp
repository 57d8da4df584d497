// PCBOARD.SYS on any bytes, with a well-formed host configuration, users file and conference
// index: start-up's host-data read either takes the caller or ends the session cleanly.
#include "fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  static const bool once = [] {
    PutFile("NODE/PCBOARD.DAT", GoodHostConfig());
    PutFile("USERS", GoodUsers());
    PutFile("CONF.@@@", GoodConferenceIndex());
    return true;
  }();
  (void)once;
  PutFile("NODE/PCBOARD.SYS", std::string_view(reinterpret_cast<const char*>(data), size));
  ReadHostFiles();
  return 0;
}
