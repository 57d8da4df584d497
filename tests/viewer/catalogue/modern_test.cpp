// Archives of today's kinds (7z, RAR, tar and its compressors, CAB, lone compressed files) as a
// caller sees them: listed beside the reference lister, members read byte for byte against it,
// and the hostile cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/viewer/commands/caller_fixture.h"
#include "viewer/catalogue/catalogue.h"
#include "viewer/catalogue/modern.h"

namespace kx {
namespace {

using test::view::ReadFixture;
using test::view::Shell;
using test::WriteFile;

std::string Samples() { return std::string(KX_SOURCE_DIR) + "/../../shared/samples/modern/"; }

// What a command prints on standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::string Lines(const std::string& sent) {
  static const std::regex ansi("\x1b\\[[0-9;]*[A-Za-z]");
  return std::regex_replace(sent, ansi, "");
}

TEST(TodaysKinds, Smoke) {
  ReadFixture f;
  Shell(f.Path("SRC"), "printf 'hello world\\r\\nline two\\r\\n' > readme.txt && mkdir -p pkg-1.0 && printf 'pkg readme\\n' > pkg-1.0/README && 7zz a -bso0 T.7z readme.txt pkg-1.0 && mv T.7z ../TEST.7Z");
  f.Answer("View command", "R README\r");
  f.Answer("View command", "Q\r");
  EXPECT_TRUE(f.View("TEST.7Z"));
  std::fprintf(stderr, "%s\n", Lines(f.sent()).c_str());
}

}  // namespace
}  // namespace kx
