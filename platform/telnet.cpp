// Telnet input filter: data bytes pass, IAC commands and option negotiation are dropped.
#include "platform/line.h"

namespace kx {

namespace {

constexpr unsigned char kIac = 255, kDont = 254, kWill = 251, kSb = 250, kSe = 240, kCr = 13;

enum State { kData = 0, kAfterIac, kOption, kSub, kSubIac, kAfterCr };

}  // namespace

void TelnetDecoder::Feed(std::string_view in, std::string& out) {
  for (char ch : in) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (state_) {
      case kAfterCr:
        state_ = kData;
        if (c == 0) break;  // CR NUL is a plain CR
        [[fallthrough]];
      case kData:
        if (c == kIac) {
          state_ = kAfterIac;
        } else {
          out += ch;
          if (c == kCr) state_ = kAfterCr;
        }
        break;
      case kAfterIac:
        if (c == kIac) {
          out += ch;  // IAC IAC is one 0xFF data byte
          state_ = kData;
        } else if (c >= kWill && c <= kDont) {
          state_ = kOption;
        } else if (c == kSb) {
          state_ = kSub;
        } else {
          state_ = kData;  // a two-byte command (NOP, GA, AYT, ...)
        }
        break;
      case kOption:
        state_ = kData;
        break;
      case kSub:
        if (c == kIac) state_ = kSubIac;
        break;
      case kSubIac:
        state_ = c == kSe ? kData : kSub;
        break;
      default:
        state_ = kData;
        break;
    }
  }
}

std::string TelnetDecoder::Escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    out += c;
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  return out;
}

}  // namespace kx
