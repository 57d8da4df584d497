// The ZIP comment work of the maintenance manager on any bytes: the end record found for a
// rewrite lies inside the file and its comment reaches exactly the end; KXMMADV.TXT becomes a
// comment; the comment view stays within its rows.
#include <string>
#include <string_view>

#include "manager/zipcomment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view window =
      bytes.size() > kx::kCommentWindow + kx::kMaxZipComment
          ? bytes.substr(bytes.size() - (kx::kCommentWindow + kx::kMaxZipComment))
          : bytes;
  const int64_t windowStart = static_cast<int64_t>(bytes.size() - window.size());
  if (auto at = kx::LastEndSignature(window)) {
    if (*at + 4 > window.size()) __builtin_trap();
  }
  if (auto record = kx::WritableEndRecord(window, windowStart, static_cast<int64_t>(bytes.size()))) {
    const int64_t rel = *record - windowStart;
    if (rel < 0 || rel + static_cast<int64_t>(kx::kEndRecordSize) > static_cast<int64_t>(window.size()))
      __builtin_trap();
    const auto* r = reinterpret_cast<const unsigned char*>(window.data() + rel);
    const int64_t commentLength = r[20] | (r[21] << 8);
    if (*record + static_cast<int64_t>(kx::kEndRecordSize) + commentLength !=
        static_cast<int64_t>(bytes.size()))
      __builtin_trap();
  }
  const std::string comment = kx::AdvertisementComment(bytes.substr(0, 4096));
  if (kx::CommentViewLines(comment, 15).size() > 15) __builtin_trap();
  if (kx::CommentViewLines(bytes.substr(0, 4096), 15).size() > 15) __builtin_trap();
  return 0;
}
