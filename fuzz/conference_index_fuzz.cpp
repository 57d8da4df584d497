// The conference index on any bytes; the first two bytes of the input are the caller's
// conference number, the rest is the file. The download-path list name comes out bounded.
#include "fuzz/host_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  static const bool once = [] {
    PutFile("NODE/PCBOARD.DAT", GoodHostConfig());
    PutFile("USERS", GoodUsers());
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  const uint16_t conference = static_cast<uint16_t>(data[0] | (data[1] << 8));
  PutFile("NODE/PCBOARD.SYS", GoodPcboardSys(2, conference));
  PutFile("CONF.@@@", std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  FuzzSession f;
  f.maxWaits = 200;
  f.Run([](kx::Session& s) {
    s.doorMode = true;
    ReadHostData(s);
    ReadConferenceIndex(s);
    if (s.host.dlPathList.size() > 32) __builtin_trap();
  });
  return 0;
}
