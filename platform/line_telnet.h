// A descriptor transport that may carry telnet: IAC sequences taken out of what arrives, 0xFF
// doubled in what goes out. Off, bytes pass both ways unchanged.
#pragma once

#include <string>
#include <string_view>

#include "platform/line_fd.h"

namespace kx {

class TelnetFdLine : public FdLine {
 public:
  explicit TelnetFdLine(bool telnet) : telnet_(telnet) {}

 protected:
  void Received(std::string_view raw, std::string& data) override {
    if (telnet_) decoder_.Feed(raw, data);
    else data.append(raw);
  }
  void Outgoing(std::string_view bytes, std::string& out) override {
    if (telnet_) TelnetDecoder::Escape(bytes, out);
    else out.append(bytes);
  }
  bool GoesOutUnchanged(std::string_view bytes) const override {
    return !telnet_ || bytes.find('\xff') == std::string_view::npos;
  }

 private:
  bool telnet_;
  TelnetDecoder decoder_;
};

}  // namespace kx
