// A display file with name macros and "@X" colour codes on any bytes, shown through the pager
// to a caller whose answers come from the input (see SplitInput), with and without ANSI.
#include "fuzz/session_fuzz.h"
#include "viewer/commands/display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  const FuzzInput in = SplitInput(data, size);
  PutFile("KXMNU", in.file);
  for (const bool ansi : {true, false}) {
    FuzzSession f;
    kx::Session& s = *f.session;
    s.caller.ansiGraphics = ansi;
    s.targetFile = "C:\\FILES\\@FILENAME@.ZIP";
    s.cfg.flagArchivePath = "C:\\FLAGS\\MYFILES1.ZIP";
    f.Answer(in.answers);
    f.Run([](kx::Session& session) { kx::ShowDisplayFile(session, "C:\\KXMNU"); });
    std::string line(in.file.substr(0, 256));
    (void)kx::FillDisplayMacros(s, line);
  }
  return 0;
}
