// The viewer program: the platform, the session, and always exit code 0 (the host learns the
// outcome from the files we leave).
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "viewer/session.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  std::string error;
  std::unique_ptr<kx::Platform> platform =
      kx::MakeSystemPlatform(kx::CallerOnStandardOutput(commandLine), error);
  if (!platform) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 0;
  }
  return kx::ProgramMain(*platform, commandLine);
}
