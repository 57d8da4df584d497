// The real platform of a running program.
#include "platform/platform.h"

#include <signal.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace kx {

std::unique_ptr<Platform> MakeSystemPlatform(bool stdoutCarriesCaller, std::string& error) {
  // A caller who vanishes is a lost carrier, never a crash.
  signal(SIGPIPE, SIG_IGN);

  auto p = std::make_unique<Platform>();
  p->programDirectory = ProgramDirectory();
  std::optional<SysSettings> settings = LoadSysSettings(p->programDirectory, error);
  if (!settings) return nullptr;
  p->settings = *settings;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) p->env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  char cwd[PATH_MAX];
  p->files = std::make_unique<Files>(p->settings.drives, getcwd(cwd, sizeof cwd) ? cwd : "/");
  p->line = MakeCallerLine(p->settings);
  p->screen = MakeScreen(p->settings, stdoutCarriesCaller);
  p->clock = std::make_unique<SystemClock>();
  p->runner = std::make_unique<SystemChildRunner>();
  return p;
}

}  // namespace kx
