// The ZIP comment work of the maintenance manager on any bytes: the end record taken for a
// rewrite is the last one, lies inside the file, and either its central directory leads exactly
// to it or its comment reaches exactly the end; a second record found in front of it is a whole
// one its directory leads to; KXMMADV.TXT becomes a comment; the comment view stays within its
// rows.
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
    const int64_t record = windowStart + static_cast<int64_t>(*at);
    if (kx::WritableEndRecord(window, *at, record, static_cast<int64_t>(bytes.size()))) {
      if (*at + kx::kEndRecordSize > window.size()) __builtin_trap();
      const kx::ZipEndRecord fields = kx::ParseZipEndRecord(window.substr(*at));
      const bool reachesTheEnd = record + static_cast<int64_t>(kx::kEndRecordSize) +
                                     fields.commentLength == static_cast<int64_t>(bytes.size());
      if (!reachesTheEnd && !kx::ZipDirectoryLeadsTo(fields, record)) __builtin_trap();
    }
    if (auto earlier = kx::FindEarlierZipEnd(window, windowStart, *at)) {
      if (*earlier >= *at || *earlier + kx::kEndRecordSize > window.size()) __builtin_trap();
      if (!kx::ZipDirectoryLeadsTo(kx::ParseZipEndRecord(window.substr(*earlier)),
                                   windowStart + static_cast<int64_t>(*earlier)))
        __builtin_trap();
    }
  }
  const std::string comment = kx::AdvertisementComment(bytes.substr(0, 4096));
  if (kx::CommentViewLines(comment, 15).size() > 15) __builtin_trap();
  if (kx::CommentViewLines(bytes.substr(0, 4096), 15).size() > 15) __builtin_trap();
  return 0;
}
