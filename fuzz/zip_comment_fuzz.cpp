// The ZIP comment work of the maintenance manager on any bytes: the end record found for a
// rewrite lies inside the file, and either its central directory leads exactly to it or its
// comment reaches exactly the end; KXMMADV.TXT becomes a comment; the comment view stays within
// its rows.
#include <string>
#include <string_view>

#include "common/zipend.h"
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
    const kx::ZipEndRecord fields = kx::ParseZipEndRecord(window.substr(static_cast<size_t>(rel)));
    const bool reachesTheEnd = *record + static_cast<int64_t>(kx::kEndRecordSize) +
                                   fields.commentLength == static_cast<int64_t>(bytes.size());
    if (!reachesTheEnd && !kx::ZipDirectoryLeadsTo(fields, *record)) __builtin_trap();
  }
  const std::string comment = kx::AdvertisementComment(bytes.substr(0, 4096));
  if (kx::CommentViewLines(comment, 15).size() > 15) __builtin_trap();
  if (kx::CommentViewLines(bytes.substr(0, 4096), 15).size() > 15) __builtin_trap();
  return 0;
}
