// DOS paths over the Linux file system, and the DOS error codes of failed operations.
#include "platform/files.h"
#include "common/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace kx {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string StripTrailingSeparators(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool PathExists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of `dir` that `name` stands for: the exact name, else the first case-insensitive
// match in sorted order, else the name as given. `found`: the entry is there.
std::string ResolveComponent(const std::string& dir, const std::string& name, bool& found) {
  found = PathExists(Join(dir, name));
  if (found) return name;
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return name;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    std::string entry = e->d_name;
    if (SameIgnoringCase(entry, name)) matches.push_back(entry);
  }
  closedir(d);
  if (matches.empty()) return name;
  std::sort(matches.begin(), matches.end());
  found = true;
  return matches.front();
}

std::string ParentOf(const std::string& linuxPath) {
  std::string p = StripTrailingSeparators(linuxPath);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// The DOS code for a failed call on `linuxPath`: a missing file in a missing directory is
// "path not found" rather than "file not found".
int ErrorFor(const std::string& linuxPath, int err) {
  if (err == ENOENT && !IsDirectory(ParentOf(linuxPath))) return kDosPathNotFound;
  return Files::FromErrno(err);
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a file of our own: never through a symbolic link (O_NOFOLLOW), without blocking on a
// FIFO planted under the name, and only a regular file with no second name, owned by us. -1 with
// `err` set otherwise (ELOOP for a link, EPERM for anything else that is not ours).
int OpenOwn(const std::string& linuxPath, int flags, int& err, mode_t mode = 0666) {
  int fd = open(linuxPath.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
    close(fd);
    err = EPERM;
    return -1;
  }
  // Back to blocking reads and writes for a regular file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ReadAll(int fd, std::string& out, int& err) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Closes a file just written. 0 when all of it reached the file, else the errno of what failed
// first (the write, or the close that flushes it).
int CloseWritten(int fd, bool written) {
  int err = written ? 0 : errno;
  if (close(fd) != 0 && written) err = errno;
  return err;
}

// A refused link or foreign file is "access denied"; a name that is taken, "file exists".
int OwnError(const std::string& linuxPath, int err) {
  if (err == ELOOP || err == EPERM) return kDosAccessDenied;
  return ErrorFor(linuxPath, err);
}

}  // namespace

Files::Files(std::map<char, std::string> drives, std::string cwd) : cwd_(StripTrailingSeparators(cwd)) {
  for (auto& [letter, dir] : drives) {
    drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))] = StripTrailingSeparators(dir);
  }
  if (cwd_.empty()) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) cwd_ = buf;
  }
}

int Files::FromErrno(int err) {
  switch (err) {
    case 0: return kDosOk;
    case ENOENT: return kDosFileNotFound;
    case ENOTDIR: return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY: return kDosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDosDiskFull;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EDEADLK: return kDosLocked;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kDosDeviceUnavailable;
    case EEXIST: return kDosFileExists;
    case ENAMETOOLONG:
    case EINVAL: return kDosBadFileName;
    case EMFILE:
    case ENFILE: return kDosTooManyFiles;
    case EXDEV: return kDosRenameAcrossDisks;
    case EIO: return kDosIoError;
    default: return kDosAccessDenied;
  }
}

void Files::PreferSpelling(std::string_view typedPath) {
  if (!typedPath.empty()) typed_[UpperAscii(typedPath)] = std::string(typedPath);
}

void Files::KnowDirectory(std::string_view linuxDirectory) {
  if (linuxDirectory.size() > 1 && linuxDirectory.front() == '/' && linuxDirectory.back() == '/') {
    known_.emplace_back(UpperAscii(linuxDirectory), std::string(linuxDirectory));
  }
}

std::string Files::ToLinux(std::string_view dosPath) { return Anchored(ResolveLinux(dosPath)); }

std::string Files::ResolveLinux(std::string_view dosPath) {
  std::string path(dosPath);
  // The spelling typed is never itself a key unless it is all upper case, which is its own key:
  // one step deep at most.
  if (auto typed = typed_.find(path); typed != typed_.end() && typed->second != path) {
    std::string exact = ResolveLinux(typed->second);
    if (!exact.empty() && PathExists(exact)) return exact;
  }
  for (const auto& [upper, spelt] : known_) {
    if (path.compare(0, upper.size(), upper) == 0) {
      path.replace(0, upper.size(), spelt);
      break;
    }
  }
  std::string base;
  std::string floor = "/";  // ".." never climbs above the root of the drive, as under DOS
  size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    auto it = drives_.find(letter);
    if (it == drives_.end()) {
      lastError = kDosDeviceUnavailable;
      return {};
    }
    pos = 2;
    const std::string& root = it->second;
    floor = root;
    bool absolute = pos < path.size() && IsSeparator(path[pos]);
    // "C:NAME" is relative to the current directory when that lies on the drive.
    bool cwdOnDrive = cwd_ == root || cwd_.rfind(Join(root, ""), 0) == 0;
    base = (!absolute && cwdOnDrive) ? cwd_ : root;
  } else if (!path.empty() && IsSeparator(path[0])) {
    base.assign(1, '/');
  } else {
    base = cwd_;
    floor = DriveRootOf(cwd_);
  }
  // assign(1, '/'), not = "/": GCC 12 at -O3 warns (-Wrestrict) about the literal form.
  if (base.empty()) base.assign(1, '/');
  if (floor.empty()) floor.assign(1, '/');

  bool trailing = !path.empty() && IsSeparator(path.back()) && path.size() > pos;
  std::vector<std::string> parts;
  std::string current;
  for (size_t i = pos; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i])) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += path[i];
    }
  }

  std::string result = base;
  bool resolving = true;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      std::string up = ParentOf(result);
      bool belowFloor = floor == "/" || up == floor || up.rfind(Join(floor, ""), 0) == 0;
      if (StripTrailingSeparators(result) != floor && belowFloor) result = up;
      continue;
    }
    bool found = false;
    result = Join(result, resolving ? ResolveComponent(result, part, found) : part);
    resolving = found;
  }
  if (trailing && result.back() != '/') result += '/';
  return result;
}

std::string Files::DriveRootOf(const std::string& dir) const {
  std::string best;
  for (const auto& [letter, root] : drives_) {
    bool holds = dir == root || root == "/" || dir.rfind(root + "/", 0) == 0;
    if (holds && root.size() > best.size()) best = root;
  }
  return best.empty() ? "/" : best;
}

std::string Files::CurrentDirectory() const {
  // The longest drive root that holds the current directory names it.
  char best = 0;
  size_t bestLen = 0;
  for (const auto& [letter, root] : drives_) {
    bool holds = cwd_ == root || root == "/" || cwd_.rfind(root + "/", 0) == 0;
    if (holds && (best == 0 || root.size() > bestLen)) {
      best = letter;
      bestLen = root.size();
    }
  }
  if (best == 0) return UpperAscii(cwd_);
  std::string rest = cwd_.size() > bestLen ? cwd_.substr(bestLen) : std::string();
  if (drives_.at(best) == "/") rest = cwd_;
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  return UpperAscii(std::string(1, best) + ":/" + rest);
}

bool Files::Exists(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    lastError = kDosFileNotFound;
    return false;
  }
  return true;
}

bool Files::DirectoryExists(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    lastError = kDosPathNotFound;
    return false;
  }
  return true;
}

bool Files::ReadableDirectory(std::string_view dosPath) {
  if (!DirectoryExists(dosPath)) return false;
  if (access(ToLinux(dosPath).c_str(), R_OK | X_OK) != 0) {
    lastError = kDosAccessDenied;
    return false;
  }
  return true;
}

std::optional<int64_t> Files::Size(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return std::nullopt;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    lastError = ErrorFor(p, errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    lastError = kDosFileNotFound;
    return std::nullopt;
  }
  return static_cast<int64_t>(st.st_size);
}

bool Files::ReadWhole(std::string_view dosPath, std::string& out) {
  out.clear();
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    lastError = kDosAccessDenied;
    return false;
  }
  int err = 0;
  bool ok = ReadAll(fd, out, err);
  close(fd);
  if (!ok) {
    out.clear();
    lastError = FromErrno(err);
  }
  return ok;
}

std::optional<std::string> Files::ReadAt(std::string_view dosPath, int64_t offset, size_t n) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return std::nullopt;
  if (offset < 0) {
    lastError = kDosBadFileName;
    return std::nullopt;
  }
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    lastError = ErrorFor(p, errno);
    return std::nullopt;
  }
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ssize_t got = pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      lastError = FromErrno(errno);
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  out.resize(done);
  return out;
}

bool Files::WriteWhole(std::string_view dosPath, std::string_view bytes) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  // Written beside it as a new file of our own, then renamed over whatever entry has the name:
  // a FIFO, device or link there is replaced, never opened through.
  int err = 0;
  std::string fresh;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    fresh = p + ".kx" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = OpenOwn(fresh, O_WRONLY | O_CREAT | O_EXCL, err);
    if (fd < 0 && err != EEXIST) break;
  }
  if (fd < 0) {
    lastError = OwnError(fresh, err);
    return false;
  }
  err = CloseWritten(fd, WriteAll(fd, bytes));
  if (err == 0 && rename(fresh.c_str(), p.c_str()) != 0) err = errno;
  if (err) {
    unlink(fresh.c_str());
    lastError = ErrorFor(p, err);
  }
  return err == 0;
}

namespace {

// One write under an fcntl write lock on fd, which is closed. 0 or the DOS code.
int AppendLocked(int fd, std::string_view bytes) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Another node holds the lock for one write at a time; one that holds it for ten seconds has
  // hung, and the file counts as locked rather than stopping this session too.
  for (int tries = 0; fcntl(fd, F_SETLK, &lock) != 0; ++tries) {
    if (errno == EINTR) continue;
    // A file system without locks still gets the single O_APPEND write.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) break;
    if ((errno == EAGAIN || errno == EACCES) && tries < 200) {
      usleep(50000);
      continue;
    }
    close(fd);
    return kDosLocked;
  }
  bool written = WriteAll(fd, bytes);
  int writeErr = errno;
  lock.l_type = F_UNLCK;
  fcntl(fd, F_SETLK, &lock);
  errno = writeErr;
  int err = CloseWritten(fd, written);
  return err ? Files::FromErrno(err) : kDosOk;
}

}  // namespace

bool Files::AppendShared(std::string_view dosPath, std::string_view bytes) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  int code = AppendLocked(fd, bytes);
  if (code != kDosOk) lastError = code;
  return code == kDosOk;
}

bool Files::AppendOwn(std::string_view dosPath, std::string_view bytes) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  int err = 0;
  int fd = OpenOwn(p, O_WRONLY | O_APPEND, err);
  // Not there, or not a file of ours: a new file of ours under the name.
  if (fd < 0) return WriteWhole(dosPath, bytes);
  int code = AppendLocked(fd, bytes);
  if (code != kDosOk) lastError = code;
  return code == kDosOk;
}

bool Files::ReadHandedFile(std::string_view dosPath, size_t limit, std::string& out,
                           std::string& fault) {
  out.clear();
  fault.clear();
  std::string p = ToLinux(dosPath);
  if (p.empty()) {
    fault = "cannot be found";
    return false;
  }
  auto kindFault = [&](mode_t mode) {
    if (S_ISREG(mode)) return false;
    fault = S_ISFIFO(mode)  ? "is a FIFO, not a regular file"
            : S_ISDIR(mode) ? "is a directory, not a regular file"
            : S_ISSOCK(mode) ? "is a socket, not a regular file"
            : S_ISCHR(mode) || S_ISBLK(mode) ? "is a device, not a regular file"
                                              : "is not a regular file";
    lastError = kDosAccessDenied;
    return true;
  };
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    lastError = ErrorFor(p, errno);
    fault = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (kindFault(st.st_mode)) return false;
  // O_NONBLOCK: a FIFO put there after the look above still never holds the open.
  int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError = ErrorFor(p, errno);
    fault = std::string("cannot be read (") + std::strerror(errno) + ")";
    return false;
  }
  if (fstat(fd, &st) != 0 || kindFault(st.st_mode)) {
    if (fault.empty()) fault = "is not a regular file";
    close(fd);
    return false;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One byte past the limit tells a file that is too large, whatever its size said; a file that
  // grows while it is read is read on up to there.
  out.resize(std::min<size_t>(limit, static_cast<size_t>(std::max<off_t>(st.st_size, 0))) + 1);
  size_t done = 0;
  while (done <= limit) {
    if (done == out.size()) out.resize(std::min(limit + 1, 2 * out.size()));
    ssize_t n = read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fault = std::string("cannot be read (") + std::strerror(errno) + ")";
      lastError = FromErrno(errno);
      close(fd);
      out.clear();
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(done);
  if (done > limit) {
    out.clear();
    fault = "is larger than " + std::to_string(limit / 1024) + " KB (a damaged file)";
    lastError = kDosAccessDenied;
    return false;
  }
  return true;
}

bool Files::Remove(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  // A link is removed as a link, whatever it points at.
  struct stat st;
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    lastError = kDosAccessDenied;
    return false;
  }
  if (unlink(p.c_str()) != 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  return true;
}

bool Files::Rename(std::string_view from, std::string_view to) {
  std::string a = ToLinux(from);
  if (a.empty()) return false;
  std::string b = ToLinux(to);
  if (b.empty()) return false;
  if (!PathExists(a)) {
    lastError = ErrorFor(a, ENOENT);
    return false;
  }
  // As under DOS, a rename never replaces another file (the same file in another case is fine).
  struct stat sa, sb;
  const bool sameFile = stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
                        sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
  if (!sameFile && S_ISREG(sa.st_mode)) {
    // A file is linked under its new name first: that fails if the name is taken, even when
    // another node takes it at the same moment.
    if (link(a.c_str(), b.c_str()) == 0) {
      unlink(a.c_str());
      return true;
    }
    if (errno == EEXIST) {
      lastError = kDosFileExists;
      return false;
    }
  }
  if (!sameFile && stat(b.c_str(), &sb) == 0) {
    lastError = kDosFileExists;
    return false;
  }
  if (rename(a.c_str(), b.c_str()) != 0) {
    lastError = ErrorFor(b, errno);
    return false;
  }
  return true;
}

bool Files::RemoveDirectory(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  if (rmdir(p.c_str()) != 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  return true;
}

bool Files::MakeDirectory(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  if (mkdir(StripTrailingSeparators(p).c_str(), 0777) != 0) {
    lastError = errno == EEXIST ? kDosAccessDenied : ErrorFor(StripTrailingSeparators(p), errno);
    return false;
  }
  return true;
}

std::string Files::MakeWorkDirectory(std::string_view dosPath) {
  // The directory itself, by its name (a directory held before, of an earlier session, is let go).
  if (held_.fd >= 0) close(held_.fd);
  held_ = {};
  const std::string p = StripTrailingSeparators(ResolveLinux(dosPath));
  if (p.empty()) return "cannot be made (its drive letter has no [drives] entry)";
  auto reason = [](int err) { return std::string(std::strerror(err)); };
  // Each missing level, from the top: ours and private (a sysop who wants a level shared makes
  // it so himself).
  for (size_t at = p.find('/', 1);; at = p.find('/', at + 1)) {
    const std::string level = at == std::string::npos ? p : p.substr(0, at);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      lastError = ErrorFor(level, errno);
      return "cannot be made (" + reason(errno) + ")";
    }
    if (at == std::string::npos) break;
  }
  // Opened once, never through a link, and every check made on what was opened: from here on
  // every path inside it is reached through this descriptor (ToLinux), so a rename of it, or of
  // anything above it, cannot redirect what the run reads or writes there.
  const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    lastError = ErrorFor(p, err);
    struct stat entry;
    const bool link = lstat(p.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (err == ELOOP || (err == ENOTDIR && link)) return "is a link, not a directory";
    if (err == ENOTDIR) return "is not a directory";
    return "cannot be made (" + reason(err) + ")";
  }
  const std::string anchored = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
  struct stat st;
  std::string fault;
  if (fstat(fd, &st) != 0) {
    fault = "cannot be used (" + reason(errno) + ")";
  } else if (st.st_uid != geteuid()) {
    // A directory that another account owns, or may write to without the sticky bit, lets that
    // account rename or swap what we make in it.
    fault = "belongs to another account (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    fault = "may be written by other accounts and is not sticky (chmod 700 or chmod +t)";
  } else if (access(anchored.c_str(), R_OK | W_OK | X_OK) != 0) {
    fault = "cannot be used (" + reason(errno) + ")";
  }
  if (!fault.empty()) {
    close(fd);
    lastError = kDosAccessDenied;
    return fault;
  }
  held_ = {fd, p, anchored};
  lastError = kDosOk;
  return {};
}

Files::~Files() {
  if (held_.fd >= 0) close(held_.fd);
}

std::string Files::Anchored(std::string linuxPath) const {
  if (held_.fd < 0) return linuxPath;
  const std::string& dir = held_.linuxPath;
  if (linuxPath.compare(0, dir.size(), dir) != 0) return linuxPath;
  if (linuxPath.size() > dir.size() && linuxPath[dir.size()] != '/') return linuxPath;
  return held_.anchored + linuxPath.substr(dir.size());
}

bool Files::MakePrivateDirectory(std::string_view dosPath) {
  std::string p = StripTrailingSeparators(ToLinux(dosPath));
  if (p.empty()) return false;
  if (mkdir(p.c_str(), 0700) != 0) {
    lastError = errno == EEXIST ? kDosFileExists : ErrorFor(p, errno);
    return false;
  }
  return true;
}

bool Files::RemoveTree(std::string_view dosPath) {
  std::string p = StripTrailingSeparators(ToLinux(dosPath));
  if (p.empty()) return false;
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) {
    lastError = FromErrno(ec.value());
    return false;
  }
  return true;
}

bool Files::ReadOwn(std::string_view dosPath, std::string& out) {
  out.clear();
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  int err = 0;
  int fd = OpenOwn(p, O_RDONLY, err);
  if (fd < 0) {
    lastError = OwnError(p, err);
    return false;
  }
  bool ok = ReadAll(fd, out, err);
  close(fd);
  if (!ok) {
    out.clear();
    lastError = FromErrno(err);
  }
  return ok;
}

bool Files::WriteOwn(std::string_view dosPath, std::string_view bytes, bool createNew) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  int err = 0;
  int fd = -1;
  if (!createNew) {
    fd = OpenOwn(p, O_WRONLY, err);
    if (fd < 0 && err != ENOENT) {
      lastError = OwnError(p, err);
      return false;
    }
  }
  // A new file is made here and nowhere else: O_EXCL fails on any name already there.
  if (fd < 0) fd = OpenOwn(p, O_WRONLY | O_CREAT | O_EXCL, err, 0600);
  if (fd < 0) {
    lastError = OwnError(p, err);
    return false;
  }
  // Readable by our account only (the caller's name is in it), also when an older run made it.
  err = CloseWritten(fd, fchmod(fd, 0600) == 0 && ftruncate(fd, 0) == 0 && WriteAll(fd, bytes));
  if (err) lastError = FromErrno(err);
  return err == 0;
}

namespace {

// The rest of `in` into the new file `out` at `outPath`; both are closed. On failure the new
// file goes and `err` holds the errno.
bool CopyRest(int in, int out, const std::string& outPath, int& err) {
  bool ok = true;
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
      ok = false;
      err = errno;
      break;
    }
  }
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) unlink(outPath.c_str());
  return ok;
}

}  // namespace

bool Files::CopyInto(int in, const std::string& to) {
  int err = 0;
  int out = OpenOwn(to, O_WRONLY | O_CREAT | O_EXCL, err);
  if (out < 0) {
    close(in);
    lastError = OwnError(to, err);
    return false;
  }
  if (!CopyRest(in, out, to, err)) {
    lastError = FromErrno(err);
    return false;
  }
  return true;
}

bool Files::CopyOwn(std::string_view from, std::string_view to) {
  std::string a = ToLinux(from);
  if (a.empty()) return false;
  std::string b = ToLinux(to);
  if (b.empty()) return false;
  int err = 0;
  int in = OpenOwn(a, O_RDONLY, err);
  if (in < 0) {
    lastError = OwnError(a, err);
    return false;
  }
  return CopyInto(in, b);
}

bool Files::CopyTail(std::string_view from, int64_t offset, std::string_view to) {
  std::string a = ToLinux(from);
  if (a.empty()) return false;
  std::string b = ToLinux(to);
  if (b.empty()) return false;
  int in = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    lastError = ErrorFor(a, errno);
    return false;
  }
  if (offset < 0 || lseek(in, static_cast<off_t>(offset), SEEK_SET) < 0) {
    close(in);
    lastError = kDosBadFileName;
    return false;
  }
  return CopyInto(in, b);
}

bool Files::ReplaceWith(std::string_view from, std::string_view to) {
  std::string a = ToLinux(from);
  if (a.empty()) return false;
  std::string b = ToLinux(to);
  if (b.empty()) return false;
  if (!IsOwnFile(from)) return false;
  if (rename(a.c_str(), b.c_str()) != 0) {
    lastError = ErrorFor(b, errno);
    return false;
  }
  return true;
}

bool Files::IsOwnFile(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
    lastError = kDosAccessDenied;
    return false;
  }
  return true;
}

bool Files::TakeOwnership(std::string_view dosPath) {
  if (IsOwnFile(dosPath)) return true;
  if (lastError != kDosAccessDenied || geteuid() != 0) return false;
  std::string p = ToLinux(dosPath);
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                  fchown(fd, geteuid(), getegid()) == 0;
  close(fd);
  if (!ok) lastError = kDosAccessDenied;
  return ok;
}

std::optional<FileStamp> Files::GetStamp(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return std::nullopt;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) {
    lastError = ErrorFor(p, errno);
    return std::nullopt;
  }
  struct tm tm {};
  time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  FileStamp s;
  s.year = tm.tm_year + 1900;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  s.hour = tm.tm_hour;
  s.minute = tm.tm_min;
  s.second = tm.tm_sec;
  return s;
}

bool Files::SetStamp(std::string_view dosPath, const FileStamp& stamp) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return false;
  struct tm tm {};
  tm.tm_year = stamp.year - 1900;
  tm.tm_mon = stamp.month - 1;
  tm.tm_mday = stamp.day;
  tm.tm_hour = stamp.hour;
  tm.tm_min = stamp.minute;
  tm.tm_sec = stamp.second;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) {
    lastError = kDosBadFileName;
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = t;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) {
    lastError = ErrorFor(p, errno);
    return false;
  }
  return true;
}

int64_t Files::FreeSpace(std::string_view dosPath) {
  std::string p = ToLinux(dosPath);
  if (p.empty()) return -1;
  // The nearest directory that exists stands for the disk.
  std::string dir = StripTrailingSeparators(p);
  while (!IsDirectory(dir) && dir != "/" && dir != ".") dir = ParentOf(dir);
  struct statvfs sv;
  if (statvfs(dir.c_str(), &sv) != 0) {
    lastError = FromErrno(errno);
    return -1;
  }
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "./";
  return exe.substr(0, slash + 1);
}

}  // namespace kx
