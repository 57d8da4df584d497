// The UTF-8 layer around the caller's line.
#include "platform/line_utf8.h"

#include <array>

#include "platform/screen.h"

namespace kx {

namespace {

// The UTF-8 form of each CP437 byte from 0x80 (two or three bytes), made once.
struct Glyph {
  char bytes[3];
  // Needed because bytes has no terminating zero, and a two-byte form leaves the third byte
  // unused.
  uint8_t length;
};
const std::array<Glyph, 128>& HighGlyphs() {
  // The lambda runs on the first call only; later calls return the same table, so the reference
  // stays valid for the rest of the run.
  static const std::array<Glyph, 128> table = [] {
    std::array<Glyph, 128> t{};
    for (int b = 0x80; b < 0x100; ++b) {
      std::string form;
      AppendUtf8(form, Cp437ToUnicode(static_cast<uint8_t>(b)));
      Glyph& g = t[static_cast<size_t>(b - 0x80)];
      form.copy(g.bytes, sizeof g.bytes);
      g.length = static_cast<uint8_t>(form.size());
    }
    return t;
  }();
  return table;
}

class Utf8Line : public CallerLine {
 public:
  explicit Utf8Line(std::unique_ptr<CallerLine> inner) : inner_(std::move(inner)) {}

  int Open(int portOrBase, int irq, int flowMode, bool fossil) override {
    return inner_->Open(portOrBase, irq, flowMode, fossil);
  }
  void Close() override { inner_->Close(); }
  void Flush() override {
    inner_->Flush();
    typed_.clear();
    head_ = 0;
    decoder_.Reset();
  }
  bool ByteWaiting() override {
    while (head_ == typed_.size() && inner_->ByteWaiting()) {
      typed_.clear();
      head_ = 0;
      decoder_.Feed(static_cast<unsigned char>(inner_->ReadByte()), typed_);
    }
    return head_ < typed_.size();
  }
  int ReadByte() override {
    if (!ByteWaiting()) return -1;
    return static_cast<unsigned char>(typed_[head_++]);
  }
  void Send(std::string_view bytes) override { inner_->SendUtf8(bytes); }
  void SendText(std::string_view text) override { inner_->SendText(text); }
  void SendPending() override { inner_->SendPending(); }
  // 7-bit text is its own UTF-8 form.
  void SendFileText(int fd, int64_t offset, std::string_view text) override { inner_->SendFileText(fd, offset, text); }
  void SetSendLimits(const SendLimits& limits) override { inner_->SetSendLimits(limits); }
  size_t PieceSize() override { return inner_->PieceSize(); }
  bool CarrierLost() override { return inner_->CarrierLost(); }
  int PollFd() const override { return inner_->PollFd(); }
  CallerLine& Raw() override { return inner_->Raw(); }

 private:
  std::unique_ptr<CallerLine> inner_;
  Utf8Decoder decoder_;
  std::string typed_;  // CP437 bytes decoded and not yet read
  size_t head_ = 0;
};

}  // namespace

void AppendCp437AsUtf8(std::string_view bytes, std::string& out) {
  const auto& high = HighGlyphs();
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // A run below 0x80 in one piece, then the glyphs of the bytes above it.
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, static_cast<size_t>(p - run));
    for (; p < end && static_cast<unsigned char>(*p) >= 0x80; ++p) {
      const Glyph& g = high[static_cast<unsigned char>(*p) - 0x80];
      out.append(g.bytes, g.length);
    }
  }
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  AppendCp437AsUtf8(bytes, out);
  return out;
}

// A lead byte stores its payload bits and the number of continuation bytes to come; each of those
// then adds six bits. For 0xC3 0xA9, code_ starts as 3 with need_ 1, becomes (3 << 6) | 0x29 =
// 0xE9, and goes out as CP437 0x82.
void Utf8Decoder::Feed(unsigned char b, std::string& out) {
  if (need_ > 0 && (b & 0xC0) == 0x80) {
    code_ = (code_ << 6) | (b & 0x3F);
    if (--need_ > 0) return;
    // For example, 0xC0 0xAF gives 0x2F, below the 0x80 that a two-byte form must reach, so no
    // slash comes out.
    if (code_ < least_) return;  // an overlong form
    int cp = UnicodeToCp437(code_);
    if (cp >= 0) out += static_cast<char>(cp);
    return;
  }
  need_ = 0;  // a sequence cut short is dropped; this byte starts afresh
  // A stray continuation byte, or one from 0xF8 up, matches no branch: nothing is appended and
  // need_ stays 0.
  if (b < 0x80) {
    out += static_cast<char>(b);
  } else if ((b & 0xE0) == 0xC0) {
    code_ = b & 0x1F, need_ = 1, least_ = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    code_ = b & 0x0F, need_ = 2, least_ = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    code_ = b & 0x07, need_ = 3, least_ = 0x10000;
  }
}

std::unique_ptr<CallerLine> MakeUtf8Line(std::unique_ptr<CallerLine> inner) {
  return std::make_unique<Utf8Line>(std::move(inner));
}

}  // namespace kx
