// Archives opened inside a fuzzed archive ([view] nested = yes): the caller reads every member
// of every level, level by level (each member that holds an archive opens below), and goes back
// up with Q. The archive is one of today's kinds, chosen by the first byte, so that every member
// is decoded in-process; no archiver runs (one asked for fails). Whatever the bytes, the session
// ends and leaves no copy in the work directory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/session_fuzz.h"
#include "viewer/catalogue/level.h"
#include "viewer/view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"F.TAR", "F.TGZ", "F.7Z", "F.CAB", "F.RAR", "F.GZ"};
  const std::string name = kNames[data[0] % 6];
  kx::fuzz::PutFile(name, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  kx::fuzz::FuzzSession f;
  f.sp.runner->action = [](const kx::ChildRequest&) { return kx::ChildResult{}; };
  f.sp.platform.settings.viewNested = true;
  kx::Session& s = *f.session;
  s.cfg.workDirectory = "C:\\WORK\\";
  s.cfg.readEnabled = 1;
  s.cfg.readableMembers = 2;
  s.cfg.sizeLimit = 1 << 20;
  s.cfg.promptText = "View command?";
  s.targetFile = "C:\\" + name;

  // At each view prompt: R the next member of the level being viewed, or Q when all were read.
  std::vector<int> next;
  size_t matched = 0;
  f.sp.clock->onWait = [&] {
    if (f.sp.clock->waits > f.maxWaits) {
      f.sp.line->carrierLost = true;
      return;
    }
    const std::string& sent = f.sp.line->sent;
    const size_t at = sent.find('?', matched);
    if (at == std::string::npos) return;
    matched = at + 1;
    if (at < 12 || sent.compare(at - 12, 12, "View command") != 0) {
      f.sp.line->Type("\r");
      return;
    }
    next.resize(s.levels.size(), 0);
    const kx::CatalogueState& c = s.level().cat;
    int& i = next.back();
    if (++i <= c.memberIndex && i < static_cast<int>(c.members.size())) {
      f.sp.line->Type("R " + c.members[i].name + "\r");
    } else {
      next.pop_back();
      f.sp.line->Type("Q\r");
    }
  };
  f.Run([](kx::Session& session) { kx::ViewFile(session); });
  for (const auto& entry : std::filesystem::directory_iterator(kx::fuzz::FuzzRoot() + "/WORK")) {
    (void)entry;
    __builtin_trap();  // a copy was left behind
  }
  return 0;
}
