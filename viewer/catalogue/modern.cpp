#include "viewer/catalogue/modern.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_ASAN 1
#endif
#endif
#if KX_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include "platform/screen.h"
#include "viewer/catalogue/rar_headers.h"

#if KX_ASAN
// The decoders' memory ceiling makes an allocation fail inside libarchive, which copes (as it
// does with the absurd buffers its RAR 5 decoder asks for on some damaged inputs). The
// sanitizer's allocator is to return null then, as the C library's does, not end the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 128 * 1024;
// What is read from the file at a time: below the size the sanitizers' allocator maps by
// itself, so that reading a big archive maps nothing new.
constexpr size_t kFileBlock = 64 * 1024;
// A lone compressed file records no size: it is counted by decoding, up to this much. One that
// holds more is listed with this size and cannot be read.
constexpr int64_t kLoneCountLimit = int64_t{1} << 30;
// Compressors inside compressors: a tar in gzip in xz is read, one more layer is refused (a
// stream that decodes to itself would otherwise stack decoders without end).
constexpr int kMaxLayers = 2;
// What a listing decodes to reach the next header: past either, the rest is not listed.
constexpr int64_t kListingDecodeLimit = int64_t{1} << 30;
constexpr auto kListingTimeLimit = std::chrono::seconds(10);
// How often a decode looks at the session (the caller still there, the time left), and at the
// heap its decoders hold.
constexpr auto kLookInterval = std::chrono::milliseconds(50);
constexpr auto kHeapLookInterval = std::chrono::milliseconds(1);
// libarchive decodes all it is handed before it asks for more: it is handed so little that it
// asks again within about this long, however much the bytes decode to.
constexpr auto kHandOutInterval = std::chrono::milliseconds(20);
constexpr size_t kFirstHandOut = 64, kSmallestHandOut = 16;

// What the decoders hold. The sanitizers' allocator keeps its own figures.
int64_t HeapInUse() {
#if KX_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// The sanitizers' allocator keeps freed blocks mapped for a while (its quarantine, 256 MB) and
// maps its own bookkeeping as it goes, and ends the program when it cannot: the ceiling leaves
// it that much beside the decoders' limit. The read callbacks hold the decoders to the limit.
#if KX_ASAN
constexpr int64_t kAllocatorReserve = int64_t{320} << 20;
#else
constexpr int64_t kAllocatorReserve = 0;
#endif

// The process's data segment (VmData), which RLIMIT_DATA bounds; -1 when it cannot be read.
int64_t DataSegment() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return -1;
  char line[256];
  long long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmData: %lld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb < 0 ? -1 : static_cast<int64_t>(kb) * 1024;
}

// The data segment held below a ceiling while libarchive works, so that an allocation past it
// fails inside libarchive itself (its open and header reading included) instead of growing the
// door. The sanitizers' allocator keeps a reserve of its own for small blocks: there only large
// ones fail, and the read callbacks look at the rest.
class DataCeiling {
 public:
  explicit DataCeiling(int64_t ceiling) {
    if (ceiling <= 0 || getrlimit(RLIMIT_DATA, &old_) != 0) return;
    const auto wanted = static_cast<rlim_t>(ceiling);
    if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur <= wanted) return;
    struct rlimit lowered = old_;
    lowered.rlim_cur = wanted;
    lowered_ = setrlimit(RLIMIT_DATA, &lowered) == 0;
  }
  ~DataCeiling() {
    if (lowered_) setrlimit(RLIMIT_DATA, &old_);
  }
  DataCeiling(const DataCeiling&) = delete;
  DataCeiling& operator=(const DataCeiling&) = delete;

 private:
  struct rlimit old_ = {};
  bool lowered_ = false;
};

// A run of bytes after another, as libarchive is handed them: the file, or what a gzip layer
// decodes from the stream below it.
class Stream {
 public:
  virtual ~Stream() = default;
  // The next run (valid until the next call): its length, 0 at the end, -1 on a failure.
  la_ssize_t Next(const char*& run) {
    if (heldLength_ > 0) {
      run = held_;
      const size_t n = heldLength_;
      heldLength_ = 0;
      return static_cast<la_ssize_t>(n);
    }
    const la_ssize_t n = Produce(run);
    if (n > 0) produced_ += n;
    return n;
  }
  // The first bytes of the next run, left for Next.
  std::string_view Peek() {
    if (heldLength_ == 0) {
      const char* run = nullptr;
      const la_ssize_t n = Next(run);
      if (n > 0) Unread(run, static_cast<size_t>(n));
    }
    return {held_, heldLength_};
  }
  // The unused end of the run Next gave last, for the next call.
  void Unread(const char* rest, size_t n) {
    held_ = rest;
    heldLength_ = n;
  }
  int64_t produced() const { return produced_; }
  size_t held() const { return heldLength_; }
  void DropHeld() { heldLength_ = 0; }
  const std::string& error() const { return error_; }

 protected:
  virtual la_ssize_t Produce(const char*& run) = 0;
  std::string error_;

 private:
  const char* held_ = nullptr;
  size_t heldLength_ = 0;
  int64_t produced_ = 0;
};

class FileStream : public Stream {
 public:
  explicit FileStream(ArchiveSource& src) : src_(src) {}
  int64_t Position() const { return offset_ - static_cast<int64_t>(held()); }
  void MoveTo(int64_t to) {
    DropHeld();
    offset_ = to;
  }
  int64_t Length() const { return src_.Length(); }

 protected:
  la_ssize_t Produce(const char*& run) override {
    block_ = src_.ReadAt(offset_, kFileBlock);
    offset_ += static_cast<int64_t>(block_.size());
    run = block_.data();
    return static_cast<la_ssize_t>(block_.size());
  }

 private:
  ArchiveSource& src_;
  int64_t offset_ = 0;
  std::string block_;
};

bool StartsGzip(std::string_view b) {
  return b.size() >= 3 && b[0] == '\x1f' && b[1] == '\x8b' && b[2] == '\x08';
}

// gzip decoded by zlib, which checks each member's CRC-32 and length against its trailer (the
// libarchive of the day does not). Members follow each other; bytes after the last that start
// no member are passed over, as gzip does.
class GzipStream : public Stream {
 public:
  explicit GzipStream(Stream& in) : in_(in), out_(kBlock, '\0') {
    ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    if (!ready_) error_ = "gzip: cannot set up the decoder";
  }
  ~GzipStream() override {
    if (ready_) inflateEnd(&z_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // On to the end of the member being decoded, its trailer checked; false when it fails.
  bool FinishMember(const std::function<bool()>& goOn) {
    const char* run = nullptr;
    while (inMember_) {
      if (!goOn() || Next(run) < 0) return false;
    }
    return !failed_ && !trailerBad_;
  }

 protected:
  la_ssize_t Produce(const char*& run) override {
    if (failed_ || !ready_) return -1;
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = static_cast<uInt>(out_.size());
    while (z_.avail_out == out_.size() && !ended_) {
      if (z_.avail_in == 0 && !Refill()) break;
      if (!inMember_) {
        // Another member must start here; anything else ends the stream.
        if (static_cast<unsigned char>(*z_.next_in) != 0x1f ||
            (z_.avail_in > 1 && static_cast<unsigned char>(z_.next_in[1]) != 0x8b)) {
          ended_ = true;
          break;
        }
        inMember_ = true;
      }
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        inMember_ = false;
        inflateReset(&z_);
      } else if (r == Z_DATA_ERROR && TrailerFault()) {
        // The member's data are all there, but not what its trailer says: they go on, and the
        // stream ends, refused once the data that came from it end (FinishMember).
        trailerBad_ = true;
        inMember_ = false;
        ended_ = true;
        error_ = std::string("gzip: ") + z_.msg;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && z_.avail_in == 0)) {
        // What was decoded before the fault goes on first; the fault comes with the next run.
        Fail(z_.msg != nullptr ? z_.msg : "data error");
        break;
      }
    }
    return Produced(run);
  }

 private:
  bool Refill() {
    const char* in = nullptr;
    const la_ssize_t n = in_.Next(in);
    if (n < 0) {
      Fail(in_.error().empty() ? "read error" : in_.error());
      return false;
    }
    if (n == 0) {
      if (inMember_) Fail("unexpected end of file");
      ended_ = true;
      return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = static_cast<uInt>(n);
    return true;
  }
  la_ssize_t Fail(const std::string& why) {
    failed_ = true;
    error_ = "gzip: " + why;
    return -1;
  }
  la_ssize_t Produced(const char*& run) {
    run = out_.data();
    const size_t n = out_.size() - z_.avail_out;
    return n == 0 && failed_ ? -1 : static_cast<la_ssize_t>(n);
  }

  // zlib's words for a CRC-32 or length that the trailer does not confirm.
  bool TrailerFault() const {
    const std::string text = z_.msg != nullptr ? z_.msg : "";
    return text == "incorrect data check" || text == "incorrect length check";
  }

  Stream& in_;
  std::string out_;
  z_stream z_ = {};
  bool ready_ = false, inMember_ = false, ended_ = false, failed_ = false, trailerBad_ = false;
};

enum class OpenAs { kArchive, kLone, kZip };

// Why a reader stopped before the data did.
enum class Stop {
  kNone,
  kMemory,    // its decoders would take more than the limit, or more layers than allowed
  kUnwanted,  // the session no longer wants it: the caller is gone or the time is up
  kTooFar,    // a listing would have to decode too much to reach the next header
};

// What one reader may take: the memory, and the session's say on going on.
struct Budget {
  int64_t memory = 0;
  std::function<bool()> stillWanted;  // empty: always
};

la_ssize_t ReadBlock(struct archive*, void* data, const void** buffer);
la_int64_t SkipBytes(struct archive*, void* data, la_int64_t request);
la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence);

// One libarchive reader over a source, with only our formats and filters, gzip decoded by our
// own layers below it. Names are converted with UTF-8 as this thread's character set while
// libarchive works (the process locale is left as it is).
class Reader {
 public:
  Reader(ArchiveSource& src, OpenAs as, const Budget& budget)
      : as_(as), file_(src), budget_(budget) {
    heapBase_ = HeapInUse();
    const int64_t data = DataSegment();
    if (data >= 0 && budget_.memory > 0) ceiling_ = data + budget_.memory + kAllocatorReserve;
    top_ = &file_;
    if (as != OpenAs::kZip) {
      while (StartsGzip(top_->Peek())) {
        if (static_cast<int>(gzip_.size()) == kMaxLayers) {
          stop_ = Stop::kMemory;
          error_ = "more than " + std::to_string(kMaxLayers) + " compressors inside each other";
          return;
        }
        gzip_.push_back(std::make_unique<GzipStream>(*top_));
        top_ = gzip_.back().get();
      }
    }
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    a_ = archive_read_new();
    if (a_ == nullptr) return;
    bool ok = true;
    // A filter that this libarchive was built without would run an outside program instead
    // (ARCHIVE_WARN): such a reader is never opened.
    auto need = [&ok](int r) { ok = ok && r == ARCHIVE_OK; };
    if (as == OpenAs::kZip) {
      need(archive_read_support_format_zip_seekable(a_));
    } else {
      if (as == OpenAs::kLone) {
        need(archive_read_support_format_raw(a_));
      } else {
        need(archive_read_support_format_7zip(a_));
        need(archive_read_support_format_rar(a_));
        need(archive_read_support_format_rar5(a_));
        need(archive_read_support_format_tar(a_));
        need(archive_read_support_format_cab(a_));
      }
      // gzip is ours (above); libarchive never stacks one by itself.
      need(archive_read_support_filter_bzip2(a_));
      need(archive_read_support_filter_xz(a_));
      need(archive_read_support_filter_zstd(a_));
      need(archive_read_support_filter_lzip(a_));
      need(archive_read_support_filter_lz4(a_));
      need(archive_read_support_filter_compress(a_));
    }
    if (ok) {
      archive_read_set_callback_data(a_, this);
      archive_read_set_read_callback(a_, ReadBlock);
      archive_read_set_skip_callback(a_, SkipBytes);
      if (gzip_.empty()) archive_read_set_seek_callback(a_, SeekTo);
      open_ = Guarded([&] { return archive_read_open1(a_); }) == ARCHIVE_OK;
      if (open_ && Layers() > kMaxLayers) {
        open_ = false;
        stop_ = Stop::kMemory;
        error_ = "more than " + std::to_string(kMaxLayers) + " compressors inside each other";
      }
    }
    if (!open_ && error_.empty()) Note();
  }
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
    if (utf8_ != static_cast<locale_t>(nullptr)) freelocale(utf8_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool open() const { return open_; }
  // A gzip stream that decoded cleanly to no bytes at all: libarchive opens nothing on that.
  bool DecodedToNothing() const {
    return !open_ && stop_ == Stop::kNone && !gzip_.empty() && top_->produced() == 0 &&
           top_->error().empty();
  }
  struct archive* get() { return a_; }
  const std::string& error() const { return error_; }
  Stop stop() const { return stop_; }

  // The compressor nearest the archive (ARCHIVE_FILTER_NONE when there is none).
  int FilterCode() {
    if (archive_filter_count(a_) > 1) return archive_filter_code(a_, 0);
    return gzip_.empty() ? ARCHIVE_FILTER_NONE : ARCHIVE_FILTER_GZIP;
  }

  // The next entry header; false at the end (error() empty) or on a failure (error() set). A
  // lone compressed file must be inside a compressor: raw bytes of no known kind are no member.
  // bounded: a listing's, which decodes only so far to reach the header.
  bool Next(struct archive_entry*& entry, bool bounded) {
    if (!open_) return false;
    bounded_ = bounded;
    boundFrom_ = Clock::now();
    boundBytes_ = Decoded();
    const int r = Guarded([&] { return archive_read_next_header(a_, &entry); });
    bounded_ = false;
    if (r == ARCHIVE_EOF && stop_ == Stop::kNone) return false;
    if (r < ARCHIVE_WARN || stop_ != Stop::kNone) {
      Note();
      return false;
    }
    if (as_ == OpenAs::kLone && FilterCode() == ARCHIVE_FILTER_NONE) {
      error_ = "not a compressed file";
      return false;
    }
    return true;
  }

  // Up to n bytes of the current entry's data: the count, 0 at its end, -1 on a failure.
  la_ssize_t Read(char* out, size_t n) {
    if (!Look()) {
      Note();
      return -1;
    }
    const la_ssize_t got = Guarded([&] { return archive_read_data(a_, out, n); });
    // A decoder sets itself up inside the call, after the callbacks have looked.
    if (got < 0 || !Look(true)) {
      Note();
      return -1;
    }
    return got;
  }

  // The gzip members that the data read so far came from, decoded to their ends, so that
  // their trailers are checked too. false: one fails, or the reading was stopped.
  bool FinishGzip() {
    for (auto layer = gzip_.rbegin(); layer != gzip_.rend(); ++layer) {
      if (!(*layer)->FinishMember([this] { return Look(); })) {
        if (error_.empty()) error_ = (*layer)->error();
        Note();
        return false;
      }
    }
    return true;
  }

  // Whether the reading may go on: the memory its decoders hold (every kHeapLookInterval, or
  // now), and (every kLookInterval) the session's say and a listing's bound. A stop is kept in
  // stop().
  bool Look(bool heapNow = false) {
    if (stop_ != Stop::kNone) return false;
    const auto now = Clock::now();
    if (budget_.memory > 0 && (heapNow || now - lastHeapLook_ >= kHeapLookInterval)) {
      lastHeapLook_ = now;
      if (HeapInUse() - heapBase_ > budget_.memory) {
        stop_ = Stop::kMemory;
        return false;
      }
    }
    if (now - lastLook_ < kLookInterval) return true;
    lastLook_ = now;
    if (budget_.stillWanted && !budget_.stillWanted()) {
      stop_ = Stop::kUnwanted;
      return false;
    }
    if (bounded_ && (now - boundFrom_ > kListingTimeLimit ||
                     Decoded() - boundBytes_ > kListingDecodeLimit)) {
      stop_ = Stop::kTooFar;
      return false;
    }
    return true;
  }

  // The read callback's work: a run of the top stream, no more of it than libarchive goes
  // through in about kHandOutInterval.
  la_ssize_t HandOut(const void** buffer) {
    const auto now = Clock::now();
    const auto spent = now - handedAt_;
    if (spent > kHandOutInterval) {
      const double share = std::chrono::duration<double>(kHandOutInterval) / spent;
      handOut_ = std::max(kSmallestHandOut, static_cast<size_t>(static_cast<double>(handOut_) * share));
    } else if (spent < kHandOutInterval / 4) {
      handOut_ = std::min(kBlock, handOut_ * 2);
    }
    if (!Look()) return ARCHIVE_FATAL;
    const char* run = nullptr;
    const la_ssize_t got = top_->Next(run);
    if (got < 0) {
      error_ = top_->error();
      return ARCHIVE_FATAL;
    }
    const size_t n = std::min(static_cast<size_t>(got), handOut_);
    if (n < static_cast<size_t>(got)) top_->Unread(run + n, static_cast<size_t>(got) - n);
    *buffer = run;
    handedAt_ = Clock::now();
    return static_cast<la_ssize_t>(n);
  }
  // A skip of the file, or of what the gzip layers decode (decoded and passed over here, not
  // handed to libarchive).
  la_int64_t Skip(la_int64_t request) {
    if (!gzip_.empty()) {
      int64_t skipped = 0;
      while (skipped < request && Look()) {
        const char* run = nullptr;
        const la_ssize_t got = top_->Next(run);
        if (got <= 0) {
          if (got < 0) error_ = top_->error();
          break;
        }
        const int64_t take = std::min<int64_t>(got, request - skipped);
        if (take < got) top_->Unread(run + take, static_cast<size_t>(got - take));
        skipped += take;
      }
      return skipped;
    }
    const int64_t at = file_.Position();
    const int64_t skip = std::clamp<int64_t>(request, 0, file_.Length() - at);
    file_.MoveTo(at + skip);
    return skip;
  }
  la_int64_t Seek(la_int64_t offset, int whence) {
    int64_t to = offset;
    if (whence == SEEK_CUR) to = file_.Position() + offset;
    if (whence == SEEK_END) to = file_.Length() + offset;
    if (to < 0) return ARCHIVE_FATAL;
    file_.MoveTo(to);
    return to;
  }
  void Stopped(Stop why) {
    if (stop_ == Stop::kNone) stop_ = why;
  }
  // A failure inside a callback (an allocation past the ceiling among them).
  void Failed() {
    if (stop_ == Stop::kNone) stop_ = Stop::kMemory;
  }

 private:
  // A call into libarchive: the data segment held below the ceiling, names in UTF-8, the
  // hand-out timed from here.
  template <typename F>
  auto Guarded(F f) -> decltype(f()) {
    DataCeiling ceiling(ceiling_);
    handedAt_ = Clock::now();
    locale_t old = static_cast<locale_t>(nullptr);
    if (utf8_ != static_cast<locale_t>(nullptr)) old = uselocale(utf8_);
    errno = 0;
    auto result = f();
    // An allocation that failed leaves ENOMEM, which libarchive often words as damage.
    allocationFailed_ = allocationFailed_ || errno == ENOMEM;
    if (old != static_cast<locale_t>(nullptr)) uselocale(old);
    return result;
  }
  int Layers() { return static_cast<int>(gzip_.size()) + archive_filter_count(a_) - 1; }
  // What the compressors have decoded so far (the file's bytes when there is none).
  int64_t Decoded() {
    if (a_ != nullptr && archive_filter_count(a_) > 1) return archive_filter_bytes(a_, 0);
    return top_->produced();
  }
  // Why the reading failed, in words for the log: ours when we stopped it or a gzip layer
  // failed, else libarchive's. A failed allocation counts as memory.
  void Note() {
    const char* text = a_ != nullptr ? archive_error_string(a_) : nullptr;
    if (stop_ == Stop::kNone && (allocationFailed_ || (a_ != nullptr && archive_errno(a_) == ENOMEM))) {
      stop_ = Stop::kMemory;
    }
    if (stop_ == Stop::kNone && budget_.memory > 0 && HeapInUse() - heapBase_ > budget_.memory) {
      stop_ = Stop::kMemory;
    }
    switch (stop_) {
      case Stop::kMemory:
        if (error_.empty()) error_ = "the decoder needs more memory than the limit allows";
        return;
      case Stop::kUnwanted: error_ = "stopped: the caller is gone or the time is up"; return;
      case Stop::kTooFar:
        error_ = "more than 1 GB or 10 seconds of decoding to reach the next entry";
        return;
      case Stop::kNone: break;
    }
    if (error_.empty()) error_ = text != nullptr ? text : "cannot be read";
  }

  OpenAs as_;
  FileStream file_;
  std::vector<std::unique_ptr<GzipStream>> gzip_;  // the outer first
  Stream* top_ = nullptr;
  Budget budget_;
  int64_t heapBase_ = 0;
  int64_t ceiling_ = 0;
  Stop stop_ = Stop::kNone;
  bool allocationFailed_ = false;
  size_t handOut_ = kFirstHandOut;
  Clock::time_point handedAt_ = Clock::now(), lastLook_ = Clock::now(), lastHeapLook_;
  bool bounded_ = false;
  Clock::time_point boundFrom_;
  int64_t boundBytes_ = 0;
  locale_t utf8_ = static_cast<locale_t>(nullptr);
  struct archive* a_ = nullptr;
  bool open_ = false;
  std::string error_;
};

// libarchive's callbacks, which must not throw: a failure in them (an allocation past the
// ceiling) fails the read.
la_ssize_t ReadBlock(struct archive*, void* data, const void** buffer) {
  auto* r = static_cast<Reader*>(data);
  try {
    return r->HandOut(buffer);
  } catch (...) {
    r->Failed();
    return ARCHIVE_FATAL;
  }
}

la_int64_t SkipBytes(struct archive*, void* data, la_int64_t request) {
  auto* r = static_cast<Reader*>(data);
  try {
    return r->Skip(request);
  } catch (...) {
    r->Failed();
    return ARCHIVE_FATAL;
  }
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  return static_cast<Reader*>(data)->Seek(offset, whence);
}

// The first entry of an archive of today's kinds, else of a lone compressed file. An archive
// with no entries counts only where the file is no lone compressed file either (a disk image
// inside gzip starts with zero blocks that tar takes for its end).
struct Opened {
  std::unique_ptr<Reader> reader;  // positioned on `first`; null when neither fits
  struct archive_entry* first = nullptr;
  bool empty = false;       // an archive with no entries
  bool emptyLone = false;   // a lone compressed file of no bytes (reader: the failed one)
  Stop stop = Stop::kNone;  // why neither could be read, when it was stopped
  std::string error;        // libarchive's words on the archive
};

Opened OpenAtFirst(ArchiveSource& src, const Budget& budget, bool bounded) {
  Opened o;
  auto archive = std::make_unique<Reader>(src, OpenAs::kArchive, budget);
  if (archive->Next(o.first, bounded)) {
    o.reader = std::move(archive);
    return o;
  }
  o.error = archive->error();
  o.stop = archive->stop();
  if (o.stop != Stop::kNone) return o;
  const bool empty = archive->open() && archive->error().empty();
  auto lone = std::make_unique<Reader>(src, OpenAs::kLone, budget);
  if (lone->Next(o.first, bounded)) {
    o.reader = std::move(lone);
    return o;
  }
  if (lone->stop() != Stop::kNone) {
    o.stop = lone->stop();
    o.error = lone->error();
    return o;
  }
  if (empty) {
    o.reader = std::move(archive);
    o.empty = true;
  } else if (lone->DecodedToNothing()) {
    o.reader = std::move(lone);
    o.emptyLone = true;
  }
  return o;
}

bool IsLone(struct archive* a) { return archive_format(a) == ARCHIVE_FORMAT_RAW; }

bool IsRegularFile(struct archive_entry* e) {
  return archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr &&
         archive_entry_symlink(e) == nullptr;
}

std::string EntryName(struct archive_entry* e) {
  const char* name = archive_entry_pathname_utf8(e);
  if (name == nullptr) name = archive_entry_pathname(e);
  return name != nullptr ? name : "";
}

// What the directory walk keeps between records.
struct WalkHandle {
  std::unique_ptr<Reader> reader;
  struct archive_entry* pending = nullptr;  // the first entry, read by the set-up
  bool empty = false;
  bool emptyLone = false;
  // RAR: the file headers beside libarchive's entries, for what it does not tell. Gone at the
  // first header that is not the entry's.
  std::unique_ptr<RarHeaderWalker> rar;
};

WalkHandle* HandleOf(WalkState& walk) { return static_cast<WalkHandle*>(walk.readerState.get()); }

// Why a reader stopped, as the walk tells it.
void NoteStop(WalkState& walk, Stop stop, const std::string& error) {
  walk.readerError = error;
  walk.memoryLimitHit = stop == Stop::kMemory;
  walk.decodeStopped = stop == Stop::kUnwanted;
}

bool ModernSetUp(ArchiveSource& src, WalkState& walk) {
  auto handle = std::make_shared<WalkHandle>();
  Opened o = OpenAtFirst(src, Budget{walk.decoderMemoryLimit, walk.stillWanted}, true);
  if (!o.reader) {
    NoteStop(walk, o.stop, o.error);
    return false;
  }
  handle->reader = std::move(o.reader);
  handle->pending = o.first;
  handle->empty = o.empty;
  handle->emptyLone = o.emptyLone;
  if (o.emptyLone) {
    walk.readerState = handle;
    walk.position = 0;
    return true;
  }
  const int base = archive_format(handle->reader->get()) & ARCHIVE_FORMAT_BASE_MASK;
  if (base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5) {
    handle->rar = std::make_unique<RarHeaderWalker>(src);
  }
  walk.readerState = handle;
  walk.position = 0;
  return true;
}

// A lone compressed file's size, counted by decoding it (up to kLoneCountLimit, or as far as
// a listing decodes to reach a header). false: it cannot be decoded to its end or that far.
bool CountLoneSize(Reader& reader, int64_t& size) {
  std::string buffer(kBlock, '\0');
  size = 0;
  const auto started = Clock::now();
  for (;;) {
    const la_ssize_t got = reader.Read(buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    size += got;
    if (size >= kLoneCountLimit) return true;
    if (Clock::now() - started > kListingTimeLimit) {
      reader.Stopped(Stop::kTooFar);
      return false;
    }
  }
}

// The RAR file header of the entry, in step with the entries; false once they part.
bool RarFacts(WalkHandle& h, ArchiveSource& src, struct archive_entry* e, RarFileHeader& facts) {
  if (h.rar && h.rar->Next(src, facts) && RarNameMatches(facts, EntryName(e))) return true;
  h.rar.reset();
  return false;
}

RecordOutcome ModernStep(ArchiveSource& src, WalkState& walk, CatalogueRecord& rec) {
  WalkHandle* h = HandleOf(walk);
  if (h == nullptr || h->empty) return RecordOutcome::kEndMarker;
  Reader& reader = *h->reader;
  if (h->emptyLone) {
    rec.name = LoneMemberName(walk.archiveName);
    rec.methodText = ModernMethodText(ARCHIVE_FORMAT_RAW, ARCHIVE_FILTER_GZIP);
    rec.inProcess = true;
    rec.noCrc = true;
    rec.noCompressedSize = true;
    walk.endReached = true;
    return RecordOutcome::kRecord;
  }
  struct archive_entry* e = h->pending;
  h->pending = nullptr;
  if ((e == nullptr && !reader.Next(e, true)) || !reader.Look(true)) {
    if (reader.error().empty() && reader.stop() == Stop::kNone) return RecordOutcome::kEndMarker;
    NoteStop(walk, reader.stop(), reader.error());
    return RecordOutcome::kNoRecord;
  }
  struct archive* a = reader.get();
  walk.nextRecord = walk.position + 1;
  RarFileHeader rar;
  const bool rarKnown = RarFacts(*h, src, e, rar);
  if (archive_entry_filetype(e) == AE_IFDIR) return RecordOutcome::kSkip;

  rec.ordinal = static_cast<int>(walk.position);
  rec.inProcess = true;
  rec.noCrc = true;  // libarchive keeps what a kind records of CRCs to itself (RAR: see below)
  rec.unreadableMethod = !IsRegularFile(e);
  rec.encrypted = archive_entry_is_encrypted(e) != 0;
  const int format = archive_format(a);
  const int filter = reader.FilterCode();
  rec.methodText = ModernMethodText(format, filter);
  if (archive_entry_mtime_is_set(e)) {
    const int64_t t = std::clamp<int64_t>(archive_entry_mtime(e), 0, UINT32_MAX);
    DosStampOf(static_cast<uint32_t>(t), rec.dosDate, rec.dosTime);
  }
  if (IsLone(a)) {
    rec.name = LoneMemberName(walk.archiveName);
    int64_t size = 0;
    const bool counted = CountLoneSize(reader, size);
    if (reader.stop() == Stop::kUnwanted) {
      NoteStop(walk, reader.stop(), reader.error());
      return RecordOutcome::kNoRecord;
    }
    rec.uncompressedSize = size;
    if (!counted || size >= kLoneCountLimit) rec.unreadableMethod = true;
    rec.compressedSize = 0;
    rec.noCompressedSize = true;
    walk.endReached = true;
    return RecordOutcome::kRecord;
  }
  rec.name = NameInCp437(EntryName(e));
  rec.uncompressedSize = archive_entry_size_is_set(e) ? std::max<int64_t>(archive_entry_size(e), 0) : 0;
  const bool plainTar = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
                        filter == ARCHIVE_FILTER_NONE;
  if (plainTar) {
    rec.compressedSize = rec.uncompressedSize;
  } else {
    rec.noCompressedSize = true;
  }
  if (rarKnown) {
    rec.compressedSize = rar.packedSize;
    rec.noCompressedSize = false;
    rec.noCrc = !rar.crcKnown;
    rec.crc32 = rar.crc32;
    rec.encrypted = rec.encrypted || rar.encrypted;
  }
  return RecordOutcome::kRecord;
}

}  // namespace

const ArchiveReader kModernReader{"today's kinds", ModernSetUp, ModernStep};

bool IsModernArchive(ArchiveSource& src, int64_t memoryLimit, const std::function<bool()>& stillWanted) {
  const Opened o = OpenAtFirst(src, Budget{memoryLimit, stillWanted}, true);
  // A compressor's stream refused for its memory or its depth is still one of ours.
  return (o.reader && !o.empty) || o.emptyLone || o.stop == Stop::kMemory || o.stop == Stop::kUnwanted;
}

std::string ModernMethodText(int archiveFormat, int filterCode) {
  const int base = archiveFormat & ARCHIVE_FORMAT_BASE_MASK;
  if (base == ARCHIVE_FORMAT_7ZIP) return " 7-Zip  ";
  if (archiveFormat == ARCHIVE_FORMAT_RAR_V5) return " RAR5   ";
  if (base == ARCHIVE_FORMAT_RAR) return "  RAR   ";
  if (base == ARCHIVE_FORMAT_CAB) return "  CAB   ";
  const bool tar = base == ARCHIVE_FORMAT_TAR;
  switch (filterCode) {
    case ARCHIVE_FILTER_NONE: return tar ? "  Tar   " : "  Raw   ";
    case ARCHIVE_FILTER_GZIP: return tar ? " Tar.gz " : "  gzip  ";
    case ARCHIVE_FILTER_BZIP2: return tar ? "Tar.bz2 " : " bzip2  ";
    case ARCHIVE_FILTER_XZ: return tar ? " Tar.xz " : "   xz   ";
    case ARCHIVE_FILTER_ZSTD: return tar ? "Tar.zst " : "  zstd  ";
    case ARCHIVE_FILTER_LZIP: return tar ? " Tar.lz " : "  lzip  ";
    case ARCHIVE_FILTER_LZ4: return tar ? "Tar.lz4 " : "  lz4   ";
    case ARCHIVE_FILTER_COMPRESS: return tar ? " Tar.Z  " : "compress";
    default: return tar ? "  Tar   " : "New\\Unk.";
  }
}

std::string NameInCp437(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    int need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (lead > 0xF4) need = -1;
    char32_t code = need == 1 ? (lead & 0x1F) : need == 2 ? (lead & 0x0F) : (lead & 0x07);
    size_t j = i + 1;
    for (int k = 0; need > 0 && k < need; ++k, ++j) {
      const auto next = j < utf8.size() ? static_cast<unsigned char>(utf8[j]) : 0;
      if ((next & 0xC0) != 0x80) {
        need = -1;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (need == 2 && code < 0x800) || (need == 3 && code < 0x10000);
    if (need < 0 || overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back('_');  // a byte that is not UTF-8: a code page we cannot know
      ++i;
      continue;
    }
    const int cp437 = UnicodeToCp437(code);
    out.push_back(cp437 >= 0x80 ? static_cast<char>(cp437) : '_');
    i = j;
  }
  return out;
}

std::string LoneMemberName(const std::string& viewedName) {
  static const char* const kCompressorExtensions[] = {".GZ", ".BZ2", ".XZ", ".ZST", ".LZ",
                                                      ".LZ4", ".Z"};
  for (const char* ext : kCompressorExtensions) {
    const std::string e = ext;
    if (viewedName.size() > e.size() &&
        viewedName.compare(viewedName.size() - e.size(), e.size(), e) == 0) {
      return viewedName.substr(0, viewedName.size() - e.size());
    }
  }
  return viewedName;
}

struct MemberDecoder::State {
  MemberToDecode m;
  std::unique_ptr<Reader> reader;
  struct archive_entry* entry = nullptr;
  DecodeOutcome outcome = DecodeOutcome::kPending;
  int64_t written = 0;
  uint32_t crc = 0;
  std::string buffer;
  std::string libraryText;

  DecodeOutcome Fail(DecodeOutcome why) {
    if (reader && libraryText.empty()) libraryText = reader->error();
    outcome = why;
    reader.reset();  // its buffers and decoder go at once
    return why;
  }
  // A read that failed or was stopped.
  DecodeOutcome FailedRead() {
    switch (reader->stop()) {
      case Stop::kMemory: return Fail(DecodeOutcome::kNoMemory);
      case Stop::kUnwanted: return Fail(DecodeOutcome::kStopped);
      default: break;
    }
    if (entry != nullptr && archive_entry_is_encrypted(entry)) return Fail(DecodeOutcome::kEncrypted);
    return Fail(DecodeOutcome::kDamaged);
  }
  DecodeOutcome NoEntry() {
    if (reader->stop() == Stop::kNone && reader->error().empty()) return Fail(DecodeOutcome::kNotFound);
    return FailedRead();
  }
  // The data have ended at the listed size: whole when every check they come with holds.
  DecodeOutcome Whole() {
    if (m.crcKnown && crc != m.crc32) {
      libraryText = "CRC-32 error: the data are not the member's";
      return Fail(DecodeOutcome::kDamaged);
    }
    if (!reader->FinishGzip()) return FailedRead();
    return Fail(DecodeOutcome::kDone);
  }
  // The entry the member is, found by its stored name (ZIP) or its position.
  DecodeOutcome Find(ArchiveSource& src);
};

DecodeOutcome MemberDecoder::State::Find(ArchiveSource& src) {
  struct archive_entry*& e = entry;
  const Budget budget{m.memoryLimit, m.stillWanted};
  if (m.zip) {
    reader = std::make_unique<Reader>(src, OpenAs::kZip, budget);
    int seen = 0;
    for (;;) {
      if (!reader->Next(e, false)) return NoEntry();
      const char* name = archive_entry_pathname(e);
      if (name != nullptr && m.storedName == name && seen++ == m.occurrence) break;
    }
  } else {
    Opened o = OpenAtFirst(src, budget, false);
    libraryText = o.error;
    if (!o.reader) {
      if (o.stop == Stop::kMemory) return Fail(DecodeOutcome::kNoMemory);
      return Fail(o.stop == Stop::kUnwanted ? DecodeOutcome::kStopped : DecodeOutcome::kDamaged);
    }
    reader = std::move(o.reader);
    e = o.first;
    if (o.empty || o.emptyLone) return Fail(DecodeOutcome::kNotFound);
    // In 7z and RAR a member may be decoded only after the ones before it in its solid block:
    // their data are read here rather than skipped inside libarchive, so that the memory their
    // decoder takes, the session's say and the time are looked at while it works.
    const int base = archive_format(reader->get()) & ARCHIVE_FORMAT_BASE_MASK;
    const bool solidKinds =
        base == ARCHIVE_FORMAT_7ZIP || base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
    for (int at = 0; at < m.ordinal; ++at) {
      while (solidKinds && IsRegularFile(e) && !archive_entry_is_encrypted(e)) {
        const la_ssize_t got = reader->Read(buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 && reader->stop() != Stop::kNone) return FailedRead();
        if (got < 0) break;
      }
      if (!reader->Next(e, false)) return NoEntry();
    }
  }
  if (!reader->Look(true)) return FailedRead();
  if (!IsRegularFile(e)) return Fail(DecodeOutcome::kNotFound);
  if (archive_entry_is_encrypted(e)) return Fail(DecodeOutcome::kEncrypted);
  return DecodeOutcome::kPending;
}

MemberDecoder::MemberDecoder(ArchiveSource& src, const MemberToDecode& m)
    : state_(std::make_unique<State>()) {
  state_->m = m;
  state_->buffer.assign(kBlock, '\0');
  state_->Find(src);
}

MemberDecoder::~MemberDecoder() = default;

int64_t MemberDecoder::written() const { return state_->written; }

const std::string& MemberDecoder::libraryText() const { return state_->libraryText; }

DecodeOutcome MemberDecoder::DecodeTo(int64_t upTo,
                                      const std::function<bool(const char*, size_t)>& write) {
  State& st = *state_;
  while (st.outcome == DecodeOutcome::kPending && st.written < upTo) {
    const la_ssize_t got = st.reader->Read(st.buffer.data(), st.buffer.size());
    if (got < 0) return st.FailedRead();
    if (got == 0) {
      // The data end: they must have been exactly the listed size.
      if (st.written != st.m.listedSize) return st.Fail(DecodeOutcome::kLonger);
      return st.Whole();
    }
    if (st.written + got > st.m.listedSize) return st.Fail(DecodeOutcome::kLonger);
    if (!write(st.buffer.data(), static_cast<size_t>(got))) {
      return st.Fail(DecodeOutcome::kWriteFailed);
    }
    if (st.m.crcKnown) {
      st.crc = static_cast<uint32_t>(
          crc32(st.crc, reinterpret_cast<const Bytef*>(st.buffer.data()), static_cast<uInt>(got)));
    }
    st.written += got;
  }
  return st.outcome;
}

DecodeOutcome DecodeMember(ArchiveSource& src, const MemberToDecode& m,
                           const std::function<bool(const char*, size_t)>& write,
                           std::string& libraryText) {
  MemberDecoder decoder(src, m);
  // Past the listed size: the end of the data must come next.
  DecodeOutcome outcome = decoder.DecodeTo(m.listedSize + 1, write);
  libraryText = decoder.libraryText();
  return outcome;
}

}  // namespace kx
