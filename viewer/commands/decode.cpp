#include "viewer/commands/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "viewer/catalogue/level.h"
#include "viewer/catalogue/modern.h"
#include "viewer/commands/tools.h"
#include "viewer/session.h"

namespace kx {

namespace {

// What the first read decodes before the display starts: its first block and sample.
constexpr int64_t kFirstPiece = 64 * 1024;

// The copy, written through a descriptor of our own new file.
class NewFile {
 public:
  explicit NewFile(const std::string& linuxPath)
      : fd_(::open(linuxPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
  ~NewFile() { Close(); }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  bool open() const { return fd_ >= 0; }
  bool Write(const char* bytes, size_t n) {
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
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The archive, the decoder on its member and the copy it writes, for as long as the member is
// being decoded.
class MemberCopy : public GrowingCopy {
 public:
  MemberCopy(Files& files, const std::string& archive, int64_t archiveSize,
             const MemberToDecode& which, const std::string& linuxPath)
      : src_(files, archive, archiveSize), out_(linuxPath), decoder_(src_, which),
        size_(which.listedSize) {
    if (!out_.open()) outcome_ = DecodeOutcome::kWriteFailed;
  }
  int64_t Size() const override { return size_; }
  int64_t FillTo(int64_t upTo) override {
    if (outcome_ == DecodeOutcome::kPending) {
      outcome_ = decoder_.DecodeTo(
          upTo, [this](const char* bytes, size_t n) { return out_.Write(bytes, n); });
      if (outcome_ != DecodeOutcome::kPending && !out_.Close() && outcome_ == DecodeOutcome::kDone)
        outcome_ = DecodeOutcome::kWriteFailed;
    }
    return decoder_.written();
  }
  // Whole, or on its way there.
  bool Sound() const { return outcome_ == DecodeOutcome::kPending || outcome_ == DecodeOutcome::kDone; }
  DecodeOutcome outcome() const { return outcome_; }
  const std::string& libraryText() const { return decoder_.libraryText(); }

 private:
  FileSource src_;
  NewFile out_;
  MemberDecoder decoder_;
  int64_t size_;
  DecodeOutcome outcome_ = DecodeOutcome::kPending;
};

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
