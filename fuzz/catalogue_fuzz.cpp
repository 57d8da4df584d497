// A whole catalogue pass in a session on a file of any bytes: detection, the reader of its kind,
// the member table, the listing in all three layouts and the brief listing.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/scripted.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/session.h"
#include "viewer/view.h"

namespace {

std::string& RootPath() {
  static std::string root;
  return root;
}

void RemoveRoot() {
  std::error_code ec;
  if (!RootPath().empty()) std::filesystem::remove_all(RootPath(), ec);
}

// One directory for the whole run, removed at exit.
const std::string& Root() {
  if (RootPath().empty()) {
    char pattern[] = "/tmp/kxcatfuzz.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    RootPath() = made;
    std::atexit(RemoveRoot);
  }
  return RootPath();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"F.ZIP", "F.LZH", "F.PAK", "F.ARC", "F.ARJ",
                                       "F.EXE", "F.COM", "F.SDN", "F.GIF"};
  const std::string name = kNames[data[0] % 9];
  {
    std::ofstream out(Root() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  kx::ScriptedPlatform sp(Root());
  kx::Session s(sp.platform);
  s.caller.localConsole = true;
  s.caller.displayOn = -1;
  s.caller.pageLength = 100000;
  s.nodeDirectory = "C:\\";
  s.cfg.readEnabled = 1;
  s.cfg.sizeLimit = 1000;
  s.targetFile = "C:\\" + name;
  try {
    kx::StartSessionClock(s);
    kx::SetUpColours(s);
    kx::AllocateMemberTable(s);
    if (kx::CataloguePass(s) != kx::AfterPass::kPrompt) return 0;
    if (s.level().cat.memberIndex > kx::kMaxMembers) __builtin_trap();
    for (const kx::ListingLayout layout :
         {kx::ListingLayout::kCrc, kx::ListingLayout::kZipExtra, kx::ListingLayout::kNormal}) {
      s.level().cat.layout = layout;
      s.level().cat.filterActive = layout == kx::ListingLayout::kNormal;
      s.level().cat.wildcard = "*.?X?";
      kx::CataloguePass(s);
    }
    kx::ShowBriefListing(s);
  } catch (const kx::SessionEnd&) {
  }
  return 0;
}
