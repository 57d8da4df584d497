// The text viewer's block and line cutting, find, page up, top and sideways scrolling, and the
// hexadecimal dump, on any file bytes, driven by the caller's answers from the input (see
// SplitInput): the file is shown as a plain viewed file.
#include "fuzz/session_fuzz.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/textview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz;
  const FuzzInput in = SplitInput(data, size);
  PutFile("VIEW.TXT", in.file);
  // With and without the line limit (configuration line 8).
  for (const int32_t limit : {0, 40}) {
    FuzzSession f;
    kx::Session& s = *f.session;
    s.targetFile = "C:\\VIEW.TXT";
    s.requestName = "VIEW.TXT";
    s.cfg.readEnabled = 1;
    s.cfg.readableMembers = 1;
    s.cfg.lineLimit = limit;
    f.Answer(in.answers);
    f.Run([](kx::Session& session) { kx::ShowPlainFile(session); });
  }
  kx::DisplayFile file;
  if (file.Open(FuzzRoot() + "/VIEW.TXT", true)) (void)kx::CountLines(file);
  return 0;
}
