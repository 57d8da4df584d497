#include "viewer/commands/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "viewer/catalogue/modern.h"
#include "viewer/session.h"

namespace kx {

namespace {

// The copy, written through a descriptor of our own new file.
class NewFile {
 public:
  explicit NewFile(const std::string& linuxPath)
      : fd_(::open(linuxPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
  }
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
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string MegabytesText(int64_t bytes) { return std::to_string(bytes >> 20); }

}  // namespace

std::string DecodeInProcess(Session& s, int index, const std::string& staging) {
  Files& files = *s.plat.files;
  const Member& m = s.cat.members[index];
  const std::string copy = staging + m.name;
  const std::string linuxPath = files.ToLinux(copy);
  const auto length = files.Size(s.targetFile);
  if (linuxPath.empty() || !length) {
    SayError(s, "Error extracting file! (2)");
    return {};
  }

  MemberToDecode which;
  which.zip = s.cat.readerKind == kKindZip;
  which.ordinal = m.ordinal;
  which.storedName = m.stored;
  for (int i = 1; i < index; ++i) {
    if (s.cat.members[i].stored == m.stored) ++which.occurrence;
  }
  which.listedSize = m.uncompressedSize;
  which.memoryLimit = s.plat.settings.decoderMemory;

  DecodeOutcome outcome = DecodeOutcome::kWriteFailed;
  std::string libraryText;
  {
    NewFile out(linuxPath);
    if (out.open()) {
      FileSource src(files, s.targetFile, *length);
      outcome = DecodeMember(
          src, which, [&out](const char* bytes, size_t n) { return out.Write(bytes, n); },
          libraryText);
      if (!out.Close() && outcome == DecodeOutcome::kDone) outcome = DecodeOutcome::kWriteFailed;
    }
  }
  if (outcome == DecodeOutcome::kDone) return copy;

  files.Remove(copy);
  switch (outcome) {
    case DecodeOutcome::kNoMemory:
      SayError(s, s.req.spec + " needs more than the " + MegabytesText(which.memoryLimit) +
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
  if (!libraryText.empty()) {
    s.con.lineText = ViewedName(s) + ": " + SafeText(libraryText);
    LogCaller(s);
  }
  return {};
}

}  // namespace kx
