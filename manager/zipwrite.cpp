// The in-place rewrite of a ZIP file's comment, ordered so that a crash or a full disk at any
// point leaves the archive with its whole end record and central directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "manager/zipcomment.h"

namespace kx {

namespace {

bool WriteAll(int fd, int64_t offset, std::string_view bytes, int& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, int64_t offset, size_t n, std::string& out, int& error) {
  out.assign(n, '\0');
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, out.data() + done, n - done,
                        static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool Sync(int fd, int& error) {
  if (fsync(fd) == 0) return true;
  error = errno;
  return false;
}

}  // namespace

std::optional<std::timespec> ExactModTime(const std::string& linuxPath) {
  struct stat st {};
  if (linuxPath.empty() || stat(linuxPath.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool RestoreModTime(const std::string& linuxPath, const std::timespec& when) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = when;
  return !linuxPath.empty() && utimensat(AT_FDCWD, linuxPath.c_str(), times, 0) == 0;
}

bool RewriteZipComment(const std::string& linuxPath, int64_t recordOffset,
                       std::string_view comment, int& errorNumber) {
  errorNumber = 0;
  if (comment.size() > kMaxZipComment) {
    errorNumber = EINVAL;
    return false;
  }
  int fd = open(linuxPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    errorNumber = errno;
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    errorNumber = errno;
    close(fd);
    return false;
  }
  const int64_t oldLength = st.st_size;
  const int64_t lengthField = recordOffset + 20;
  const int64_t commentStart = recordOffset + static_cast<int64_t>(kEndRecordSize);
  if (recordOffset < 0 || commentStart > oldLength) {
    errorNumber = EINVAL;
    close(fd);
    return false;
  }
  const int64_t newLength = commentStart + static_cast<int64_t>(comment.size());

  // What the rewrite touches inside the old file, kept to put back after a failure.
  std::string saved;
  if (!ReadAll(fd, lengthField, static_cast<size_t>(oldLength - lengthField), saved, errorNumber)) {
    close(fd);
    return false;
  }
  int error = 0;
  auto fail = [&](bool restore) {
    errorNumber = error;
    if (restore) {
      int ignored = 0;
      WriteAll(fd, lengthField, saved, ignored);
    }
    if (ftruncate(fd, static_cast<off_t>(oldLength)) == 0) fsync(fd);
    close(fd);
    return false;
  };

  // 1. The part of the new comment beyond the old end first: if the disk fills up here, the file
  //    is cut back and nothing of the old archive has changed.
  if (newLength > oldLength) {
    std::string_view beyond = comment.substr(static_cast<size_t>(oldLength - commentStart));
    if (!WriteAll(fd, oldLength, beyond, error) || !Sync(fd, error)) return fail(false);
  }
  // 2. The comment bytes inside the old file, then the two-byte length that makes them the
  //    comment.
  std::string_view inside =
      comment.substr(0, static_cast<size_t>(std::min(newLength, oldLength) - commentStart));
  if (!WriteAll(fd, commentStart, inside, error) || !Sync(fd, error)) return fail(true);
  const char length[2] = {static_cast<char>(comment.size() & 0xFF),
                          static_cast<char>((comment.size() >> 8) & 0xFF)};
  if (!WriteAll(fd, lengthField, std::string_view(length, 2), error) || !Sync(fd, error))
    return fail(true);
  // 3. Cut what is left of a longer old comment.
  if (newLength < oldLength) {
    if (ftruncate(fd, static_cast<off_t>(newLength)) != 0) {
      errorNumber = errno;
      close(fd);
      return false;
    }
    if (!Sync(fd, error)) {
      errorNumber = error;
      close(fd);
      return false;
    }
  }
  if (close(fd) != 0) {
    errorNumber = errno;
    return false;
  }
  return true;
}

}  // namespace kx
