// Getting a member out of the viewed archive, deciding text or binary, the hexadecimal dump, and
// the common end of every display.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace kx {

struct Session;
class GrowingCopy;

// Where a member's display (or selection step) sends the request next.
enum class AfterMember { kNextMember, kPrompt };

// A member chosen by the selection (index into the member table, name = s.req.spec): extract it,
// then show it (read mode) or hand it to the flag archive (flag mode).
AfterMember ExtractMember(Session& s, int index);

// The run's own extraction directory goes with everything in it (what an extractor may have left
// beside the member, links included, never followed).
void RemoveStaging(Session& s);

// Start-up, after the work directory: the extraction directories of runs that have ended
// (KXTMP + the process id of a run no longer alive, or of this run's own: a leftover whose pid
// came round again) go, with everything in them.
void ClearStaleExtractions(Session& s);
// At start-up: what runs that have ended left in a directory under KXTMP + process id (perhaps
// with a "-" and 8 hexadecimal digits behind it) + ending, this run's own pid included. Links go
// as links, never followed.
void ClearStaleRunFiles(Session& s, const std::string& directory, const std::string& ending);

// A viewed file that is not an archive, shown as it is. Returns only when another file is to be
// viewed (s.targetFile set); otherwise the view ends through FinishView.
void ShowPlainFile(Session& s);

// The open file being shown: read a block at any offset through a small window, so that the text
// viewer's 2048-byte blocks and the dump's 24-byte lines cost few system calls.
class DisplayFile {
 public:
  DisplayFile() = default;
  ~DisplayFile() { Close(); }
  DisplayFile(const DisplayFile&) = delete;
  DisplayFile& operator=(const DisplayFile&) = delete;

  // Opens a Linux path for reading. ownCopy: one of the run's own copies of a member, which must
  // be a regular file of its own (not a symbolic link, not a device, not a second name of
  // another file).
  bool Open(const std::string& linuxPath, bool ownCopy);
  void Close();
  // A copy still being decoded: Size() is the member's size, and a read past what the copy
  // holds so far has it decoded on first.
  void GrowWith(std::shared_ptr<GrowingCopy> copy);
  // While `holds` says so, no read goes back before an earlier one (a non-stop display): a copy
  // still being decoded then grows no more, and the reads past it are decoded straight into
  // them. A read that goes back after all is decoded again.
  void ForwardOnlyWhile(std::function<bool()> holds) { forwardOnly_ = std::move(holds); }
  bool IsOpen() const { return file_ != nullptr; }
  // A copy still being decoded, of which not all is held yet: a read near its end costs the
  // decode of all of it.
  bool StillDecoding() const { return growing_ != nullptr && held_ < size_; }
  int64_t Size() const { return size_; }
  // The file ends here for every read after this (art's text ends before its SAUCE record).
  void EndAt(int64_t end) { size_ = std::min(size_, end); }
  // And at its first `byte`, found as it is read: no read goes past it, and Size() comes down
  // to it once a read has found it (a read shorter than asked ends the file).
  void EndAtFirst(char byte) { endByte_ = static_cast<unsigned char>(byte); }
  // Up to n bytes at offset into out; returns the count (0 at the end or on an error).
  size_t ReadAt(int64_t offset, char* out, size_t n) { return Read(offset, out, n, Streaming()); }
  // The same, for a reader that passes through the file once and never asks for the bytes again
  // (the line count): past the first megabyte, and past what a growing copy holds, they come
  // straight from its decoder, and the copy does not grow for them.
  size_t ReadThrough(int64_t offset, char* out, size_t n);
  // The descriptor of one of the run's own copies, which nobody but this run changes (a regular
  // file of our own that neither its group nor others may write, in the run's private
  // directory), so that what was read from it is still what it holds when the line sends it
  // from the file; -1 for any other, a board's file above all, and for a copy still being
  // decoded (what is read of it need not be on the disk).
  int SendableFd() const { return sendable_ && growing_ == nullptr ? fileno(file_) : -1; }
  bool readError = false;

 private:
  std::FILE* file_ = nullptr;
  bool sendable_ = false;
  int64_t size_ = 0;
  std::string window_;
  int64_t windowStart_ = 0;
  // Up to n bytes at offset, from the file or (past what a growing copy holds, with `stream`)
  // from its decoder; 0 at the end or on an error.
  size_t Fetch(int64_t offset, char* out, size_t n, bool stream);
  bool Streaming() const { return growing_ != nullptr && forwardOnly_ && forwardOnly_(); }

  std::shared_ptr<GrowingCopy> growing_;
  int64_t held_ = 0;  // what a growing copy holds so far
  std::function<bool()> forwardOnly_;
  int endByte_ = -1;       // EndAtFirst's byte while it is still to be found
  int64_t searched_ = 0;   // the bytes before this hold none of it

  // ReadAt; with `stream`, the bytes past what a growing copy holds come from its decoder.
  size_t Read(int64_t offset, char* out, size_t n, bool stream);
  size_t ReadStored(int64_t offset, char* out, size_t n, bool stream);
  // The file ends at `at` when out[0, n) read from there holds endByte_: the bytes that count.
  size_t EndIn(int64_t at, const char* out, size_t n);
};

// A member of the table's kind, brought out by its extractor into the run's own directory and
// read into `bytes` without a word to the caller (the description above a listing). false when
// the extractor failed or left no copy of at most the member's size.
struct Member;
bool ExtractQuietly(Session& s, const Member& m, std::string& bytes);

// The hexadecimal dump of an open file, 24 bytes a line, with the simple pager.
void ShowHexDump(Session& s, DisplayFile& file);

// One line of the hexadecimal dump for `bytes` (lineBytes of the 24 shown; the rest blank): the
// 55-character hex part and the 24-character character part.
std::string HexPart(const unsigned char* bytes, int lineBytes);
std::string CharPart(const unsigned char* bytes, int lineBytes);

// First block: CR LF, LF or no line ends; binary when there are none or a byte 1 or 2 occurs.
enum class LineEndKind { kNone, kCrLf, kLf };
LineEndKind SampleLineEnds(const std::string& sample);
bool SampleIsBinary(const std::string& sample);

}  // namespace kx
