// The viewer program: the platform, the session, and always exit code 0 (the host learns the
// outcome from the files we leave).
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "viewer/session.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  // Standard output is the caller's only in a viewer or door start over the stdio transport; with
  // a socket or a serial line the terminal we were started from may show the local screen.
  std::string error;
  std::unique_ptr<kx::Platform> platform =
      kx::MakeSystemPlatform(kx::CallerOnStandardOutput(commandLine), error);
  if (!platform) {
    // No settings: no log file of ours is known, so the system log has the line too.
    std::fprintf(stderr, "%s\n", error.c_str());
    kx::LogToSystem(error);
    return 0;
  }
  kx::EndOnInterruptSignals();
  try {
    kx::ProgramMain(*platform, commandLine);
  } catch (const std::exception& e) {
    platform.reset();  // gives the terminals back before the message
    std::fprintf(stderr, "talix: %s\n", e.what());
  }
  return 0;
}
