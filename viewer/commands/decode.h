// Members that our own reader decodes (today's archive kinds, and ZIP members of the methods the
// configured unzip cannot unpack): in-process, into the run's private directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "viewer/catalogue/modern.h"

namespace kx {

struct Session;

// A copy our own reader goes on decoding while it is shown: the display asks for the bytes up to
// an offset, and they are decoded into the copy first. So the first page of a big member costs
// what the page needs, not the whole member. A display that only reads on (non-stop), and the
// line count of the percentage, take the bytes past the copy straight from the decoder instead:
// the copy grows only with what the pages show.
class GrowingCopy {
 public:
  virtual ~GrowingCopy() = default;
  // The member's listed size: what the copy holds once it is whole.
  virtual int64_t Size() const = 0;
  // Decodes on until the copy holds `upTo` bytes (or the member's end, or a failure); returns
  // what it holds. Bytes that went to Stream are decoded again for it, from the member's start.
  virtual int64_t FillTo(int64_t upTo) = 0;
  // Up to n of the member's bytes at `offset` (at or past what the copy holds) into out, decoded
  // without the copy; returns the count, short only at the end or on a failure. Bytes before the
  // offset of the last call are let go: a read further back decodes again from the start.
  virtual size_t Stream(int64_t offset, char* out, size_t n) = 0;
};

class Files;

// Member `which` of the archive (a DOS path of `archiveSize` bytes) decoded into a new file of
// ours at linuxPath, as far as it is asked.
std::shared_ptr<GrowingCopy> StartMemberCopy(Files& files, const std::string& archive, int64_t archiveSize,
                                             const MemberToDecode& which, const std::string& linuxPath);

struct Member;

// What our reader is asked for member m of the viewed file: `occurrence` counts the ZIP entries
// of its stored name whose local headers come before its own; never past its listed size or the
// board's decoder memory, and ended once the session is no longer wanted.
MemberToDecode DecodeRequest(Session& s, const Member& m, int occurrence);

// Decodes member `index` of the table into `staging` (the run's own directory) as a new regular
// file of ours under the member's listed name, never past its listed size. Flag mode decodes it
// whole; a read decodes its first block and leaves the rest to s.disp.growing. Returns the copy's
// path, or "" after one line for the caller (a damaged archive, a member whose data run longer,
// a decoder that needs more memory than allowed) with libarchive's words in the caller log.
std::string DecodeInProcess(Session& s, int index, const std::string& staging, bool whole);

// After the display of a growing copy: the decoder goes, and a failure met while the member was
// shown gets its line. false after such a failure; true otherwise (and with no growing copy).
bool EndGrowingCopy(Session& s);

// A growing copy decoded to its end (for a member opened as an archive), then ended as above.
// true: the copy is whole (or there was no growing copy).
bool FinishGrowingCopy(Session& s);

}  // namespace kx
