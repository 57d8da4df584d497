// Members that our own reader decodes (today's archive kinds, and ZIP members of the methods the
// configured unzip cannot unpack): in-process, into the run's private directory.
#pragma once

#include <cstdint>
#include <string>

#include "viewer/catalogue/modern.h"

namespace kx {

struct Session;

// A copy our own reader goes on decoding while it is shown: the display asks for the bytes up to
// an offset, and they are decoded into the copy first. So the first page of a big member costs
// what the page needs, not the whole member.
class GrowingCopy {
 public:
  virtual ~GrowingCopy() = default;
  // The member's listed size: what the copy holds once it is whole.
  virtual int64_t Size() const = 0;
  // Decodes on until the copy holds `upTo` bytes (or the member's end, or a failure); returns
  // what it holds.
  virtual int64_t FillTo(int64_t upTo) = 0;
};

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
