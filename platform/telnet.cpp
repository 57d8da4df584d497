// Telnet input filter: data bytes pass, IAC commands and option negotiation are dropped.
#include "platform/line.h"

#include <cstring>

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

void TelnetDecoder::Escape(std::string_view bytes, std::string& out) {
  // The runs between 0xFF bytes in one piece each, every 0xFF behind its run once more.
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* iac = std::memchr(p, kIac, static_cast<size_t>(end - p));
    if (iac == nullptr) {
      out.append(p, static_cast<size_t>(end - p));
      return;
    }
    const char* behind = static_cast<const char*>(iac) + 1;
    out.append(p, static_cast<size_t>(behind - p));
    out += static_cast<char>(kIac);
    p = behind;
  }
}

}  // namespace kx
