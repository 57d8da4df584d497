// The transports of the caller's line (chosen by MakeCallerLine).
#pragma once

#include <memory>
#include <string>

#include "platform/line.h"
#include "platform/sysini.h"

namespace kx {

std::unique_ptr<CallerLine> MakeStdioLine(bool telnet);
std::unique_ptr<CallerLine> MakeSocketLine(int fd, bool telnet);
// Connects when opened; the open's answer is the errno of a refused or timed-out connection.
std::unique_ptr<CallerLine> MakeConnectLine(const std::string& host, int port, bool telnet);
std::unique_ptr<CallerLine> MakeSerialLine(const SysSettings& settings);

// Whether an open descriptor is a socket.
bool IsSocketDescriptor(int fd);

// The device of a serial port: "com1".."com4" for ports 1-4 (or their standard base addresses),
// "base_<hex>" for other base addresses. Empty when none is configured.
std::string SerialDevice(const SysSettings& settings, int portOrBase);

}  // namespace kx
