// The three transports of the caller's line (chosen by MakeCallerLine).
#pragma once

#include <memory>
#include <string>

#include "platform/line.h"
#include "platform/sysini.h"

namespace kx {

std::unique_ptr<CallerLine> MakeStdioLine();
std::unique_ptr<CallerLine> MakeSocketLine(int fd, bool telnet);
std::unique_ptr<CallerLine> MakeSerialLine(const SysSettings& settings);

// The device of a serial port: "com1".."com4" for ports 1-4 (or their standard base addresses),
// "base_<hex>" for other base addresses. Empty when none is configured.
std::string SerialDevice(const SysSettings& settings, int portOrBase);

}  // namespace kx
