// The users file on any bytes; the first two bytes of the input are the caller's record number
// in PCBOARD.SYS, the rest is the file. The security, page length and subscription rules must
// give a usable caller whatever the record holds.
#include "fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  static const bool once = [] {
    PutFile("NODE/PCBOARD.DAT", GoodHostConfig());
    PutFile("CONF.@@@", GoodConferenceIndex());
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  const uint16_t record = static_cast<uint16_t>(data[0] | (data[1] << 8));
  PutFile("NODE/PCBOARD.SYS", GoodPcboardSys(record));
  PutFile("USERS", std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  ReadHostFiles();
  return 0;
}
