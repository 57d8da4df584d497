#include "viewer/commands/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "viewer/catalogue/level.h"
#include "viewer/catalogue/modern.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

// What the first read decodes before the display starts: its first block and sample.
constexpr int64_t kFirstPiece = 64 * 1024;

// What a copy takes beyond the read that started its decoder again.
constexpr int64_t kAheadAfterRestart = 1 << 20;

// The copy, written through a descriptor of our own new file.
class NewFile {
 public:
  // O_EXCL makes the open fail when the name already exists, so an existing file is never
  // overwritten.
  explicit NewFile(const std::string& linuxPath)
      : fd_(::open(linuxPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
  ~NewFile() { Close(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  bool open() const { return fd_ >= 0; }
  bool Write(const char* bytes, size_t n) {
    // write may take fewer bytes than asked: the loop goes on with the rest, and repeats a call
    // that a signal interrupted.
    while (n > 0) {
      const ssize_t done = ::write(fd_, bytes, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      bytes += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same descriptor number
    // again.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The archive, the decoder on its member and the copy it writes, for as long as the member is
// being decoded. The copy holds the member's first bytes; what Stream is asked for past them is
// kept in memory only from the offset of its last read on.
class MemberCopy : public GrowingCopy {
 public:
  MemberCopy(Files& files, const std::string& archive, int64_t archiveSize,
             const MemberToDecode& which, const std::string& linuxPath)
      : src_(files, archive, archiveSize), which_(which), out_(linuxPath),
        decoder_(std::make_unique<MemberDecoder>(src_, which_)) {
    if (!out_.open()) outcome_ = DecodeOutcome::kWriteFailed;
  }
  int64_t Size() const override { return which_.listedSize; }
  int64_t FillTo(int64_t upTo) override {
    if (upTo <= onDisk_) return onDisk_;
    // The decoder has gone on past the copy for Stream: it starts again, and passes over what
    // the copy holds. That costs the decode of all before the copy's end, so the copy takes a
    // stretch more at once and the pages after it do not start the decoder again soon.
    if (decoder_->written() > onDisk_) {
      Restart();
      upTo = std::max(upTo, std::min(Size(), onDisk_ + kAheadAfterRestart));
    }
    DecodeOn(upTo, onDisk_, [this](int64_t, const char* bytes, size_t n) {
      if (!out_.Write(bytes, n)) return false;
      onDisk_ += static_cast<int64_t>(n);
      return true;
    });
    kept_.clear();
    keptStart_ = 0;
    keptFrom_ = decoder_->written();
    return onDisk_;
  }
  size_t Stream(int64_t offset, char* out, size_t n) override {
    if (offset < keptFrom_) Restart();
    // What lies before the offset is let go.
    const size_t drop = static_cast<size_t>(std::min<int64_t>(offset - keptFrom_, KeptSize()));
    keptStart_ += drop;
    keptFrom_ += static_cast<int64_t>(drop);
    if (keptStart_ > kept_.size() / 2) {
      kept_.erase(0, keptStart_);
      keptStart_ = 0;
    }
    const int64_t upTo = offset + static_cast<int64_t>(n);
    if (keptFrom_ + KeptSize() < upTo) {
      DecodeOn(upTo, offset, [this](int64_t at, const char* bytes, size_t count) {
        if (KeptSize() == 0) keptFrom_ = at;
        kept_.append(bytes, count);
        return true;
      });
    }
    if (KeptSize() == 0) keptFrom_ = decoder_->written();
    const int64_t from = offset - keptFrom_;
    if (from < 0 || from >= KeptSize()) return 0;
    const size_t got = std::min(n, static_cast<size_t>(KeptSize() - from));
    std::memcpy(out, kept_.data() + keptStart_ + static_cast<size_t>(from), got);
    return got;
  }
  // Whole, or on its way there.
  bool Sound() const { return outcome_ == DecodeOutcome::kPending || outcome_ == DecodeOutcome::kDone; }
  DecodeOutcome outcome() const { return outcome_; }
  const std::string& libraryText() const { return decoder_->libraryText(); }

 private:
  int64_t KeptSize() const { return static_cast<int64_t>(kept_.size() - keptStart_); }

  // A decoder anew on the member, from its start; the old one's memory goes first.
  void Restart() {
    // A failure stands; a decode that reached the end left the copy whole.
    if (outcome_ != DecodeOutcome::kPending) return;
    decoder_.reset();
    decoder_ = std::make_unique<MemberDecoder>(src_, which_);
    kept_.clear();
    keptStart_ = 0;
    keptFrom_ = 0;
  }

  // Decodes on until `upTo` bytes have been decoded (or the end, or a failure), handing `take`
  // the bytes from `from` on with their offset; those before it are passed over.
  void DecodeOn(int64_t upTo, int64_t from,
                const std::function<bool(int64_t, const char*, size_t)>& take) {
    if (outcome_ != DecodeOutcome::kPending) return;
    outcome_ = decoder_->DecodeTo(upTo, [&](const char* bytes, size_t n) {
      const int64_t at = decoder_->written();
      const size_t skip = static_cast<size_t>(std::clamp<int64_t>(from - at, 0, static_cast<int64_t>(n)));
      return skip == n || take(at + static_cast<int64_t>(skip), bytes + skip, n - skip);
    });
    if (outcome_ != DecodeOutcome::kPending && !out_.Close() && outcome_ == DecodeOutcome::kDone)
      outcome_ = DecodeOutcome::kWriteFailed;
  }

  FileSource src_;
  MemberToDecode which_;
  NewFile out_;
  std::unique_ptr<MemberDecoder> decoder_;
  int64_t onDisk_ = 0;  // the copy holds the member's bytes [0, onDisk_)
  // Stream's bytes: [keptFrom_, keptFrom_ + KeptSize()) at kept_[keptStart_...], up to where
  // the decoder is.
  std::string kept_;
  size_t keptStart_ = 0;
  int64_t keptFrom_ = 0;
  DecodeOutcome outcome_ = DecodeOutcome::kPending;
};

// Rounds down: 1572864 bytes give "1".
std::string MegabytesText(int64_t bytes) { return std::to_string(bytes >> 20); }

// The one line for a member that could not be decoded, and libarchive's words for the log.
void ReportFailure(Session& s, const MemberCopy& copy) {
  switch (copy.outcome()) {
    case DecodeOutcome::kNoMemory:
      SayError(s, s.req.spec + " needs more than the " +
                      MegabytesText(s.plat.settings.decoderMemory) +
                      " MB of memory allowed for unpacking.");
      break;
    case DecodeOutcome::kEncrypted:
      SayError(s, "Activity not allowed on " + s.req.spec);
      break;
    case DecodeOutcome::kDamaged:
    case DecodeOutcome::kNotFound:
      SayError(s, "Error extracting " + s.req.spec + ": " + ViewedName(s) + " is damaged.");
      break;
    default:
      SayError(s, "Error extracting file! (2)");
  }
  if (!copy.libraryText().empty()) {
    s.con.lineText = ViewedName(s) + ": " + SafeText(copy.libraryText());
    LogCallerInFull(s);
  }
}

}  // namespace

std::shared_ptr<GrowingCopy> StartMemberCopy(Files& files, const std::string& archive, int64_t archiveSize,
                                             const MemberToDecode& which, const std::string& linuxPath) {
  return std::make_shared<MemberCopy>(files, archive, archiveSize, which, linuxPath);
}

MemberToDecode DecodeRequest(Session& s, const Member& m, int occurrence) {
  MemberToDecode which;
  which.zip = s.level().cat.readerKind == kKindZip;
  which.ordinal = m.ordinal;
  which.storedName = m.stored;
  which.occurrence = occurrence;
  which.listedSize = m.uncompressedSize;
  which.crcKnown = m.crcChecked;
  which.crc32 = m.crc32;
  which.memoryLimit = s.plat.settings.decoderMemory;
  which.stillWanted = [&s] { return OwnWaitStillWanted(s); };
  return which;
}

std::string DecodeInProcess(Session& s, int index, const std::string& staging, bool whole) {
  Files& files = *s.plat.files;
  const Member& m = s.level().cat.members[index];
  const std::string path = staging + m.name;
  const std::string linuxPath = files.ToLinux(path);
  const auto length = files.Size(ViewedFile(s));
  if (linuxPath.empty() || !length) {
    SayError(s, "Error extracting file! (2)");
    return {};
  }
  // libarchive reads a ZIP's members in the order of their local headers: a twin is found by
  // where its header is, whatever order the central directory lists them in.
  int occurrence = 0;
  for (int i = 1; i <= s.level().cat.memberIndex; ++i) {
    const Member& twin = s.level().cat.members[i];
    if (i == index || twin.stored != m.stored) continue;
    if (twin.localHeaderOffset < m.localHeaderOffset ||
        (twin.localHeaderOffset == m.localHeaderOffset && i < index)) {
      ++occurrence;
    }
  }
  const MemberToDecode which = DecodeRequest(s, m, occurrence);

  auto copy = std::make_shared<MemberCopy>(files, ViewedFile(s), *length, which, linuxPath);
  // Whole: one byte past the listed size, so that data running longer are seen.
  copy->FillTo(whole ? m.uncompressedSize + 1 : kFirstPiece);
  if (whole ? copy->outcome() != DecodeOutcome::kDone : !copy->Sound()) {
    const bool stopped = copy->outcome() == DecodeOutcome::kStopped;
    if (!stopped) ReportFailure(s, *copy);
    copy.reset();
    files.Remove(path);
    if (stopped) EndUnwantedWait(s);
    return {};
  }
  if (!whole) s.disp.growing = copy;
  return path;
}

bool FinishGrowingCopy(Session& s) {
  auto copy = std::static_pointer_cast<MemberCopy>(s.disp.growing);
  if (!copy) return true;
  copy->FillTo(copy->Size() + 1);
  const bool whole = copy->outcome() == DecodeOutcome::kDone;
  EndGrowingCopy(s);
  return whole;
}

bool EndGrowingCopy(Session& s) {
  auto copy = std::static_pointer_cast<MemberCopy>(s.disp.growing);
  s.disp.growing.reset();
  if (!copy || copy->Sound()) return true;
  if (copy->outcome() == DecodeOutcome::kStopped) {
    copy.reset();
    EndUnwantedWait(s);
    return false;
  }
  ReportFailure(s, *copy);
  return false;
}

}  // namespace kx
