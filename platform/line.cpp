// The transport that KXSYS.INI [port] chooses.
#include "platform/line.h"

#include "platform/line_transports.h"
#include "platform/line_utf8.h"

namespace kx {

void CallerLine::SendUtf8(std::string_view cp437) { Send(Cp437ToUtf8(cp437)); }

std::unique_ptr<CallerLine> MakeCallerLine(const SysSettings& settings) {
  switch (settings.transport) {
    case SysSettings::Transport::kSocket: return MakeSocketLine(settings.socketFd, settings.telnet);
    case SysSettings::Transport::kSerial: return MakeSerialLine(settings);
    case SysSettings::Transport::kConnect:
      return MakeConnectLine(settings.connectHost, settings.connectPort, settings.telnetGiven && settings.telnet);
    case SysSettings::Transport::kStdio: break;
  }
  // Telnet on standard input and output only when KXSYS.INI says so: the default is the socket's.
  return MakeStdioLine(settings.telnetGiven && settings.telnet);
}

}  // namespace kx
