// DOS-style file services over the Linux file system: DOS paths ("C:\PCB\MAIN\X.ZIP" or with "/"),
// drive letters mapped through KXSYS.INI, case-insensitive resolution of each path component, and
// the DOS error codes that callers report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace kx {

// The codes a file operation leaves behind (as the DOS programs saw them).
enum DosError : int {
  kDosOk = 0,
  kDosFileNotFound = 53,
  kDosIoError = 57,
  kDosFileExists = 58,
  kDosDiskFull = 61,
  kDosBadFileName = 64,
  kDosTooManyFiles = 67,
  kDosDeviceUnavailable = 68,
  kDosRenameAcrossDisks = 74,
  kDosAccessDenied = 75,
  kDosPathNotFound = 76,
  kDosLocked = 86,
};

// Time stamp of a file as DOS keeps it (local time, 2-second resolution is not enforced).
struct FileStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

class Files {
 public:
  // drives: letter (upper case) -> Linux directory. cwd: the Linux directory taken as current.
  Files(std::map<char, std::string> drives, std::string cwd);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // The DOS path as a Linux path: "\" and "/" separate, "X:" maps through the drive table,
  // relative paths start at the current directory, and every component that exists is matched
  // case-insensitively (exact name first, then the first case-insensitive match in sorted order);
  // components that do not exist keep the spelling given. A path that starts with a separator
  // and no drive is a Linux path. ".." never climbs above the root of its drive (of "/" without
  // one). Empty on failure, with lastError set (68 for an unmapped drive letter).
  std::string ToLinux(std::string_view dosPath);

  // A path as the user typed it (a file named on the command line), which the program goes on to
  // use upper-cased: while the typed spelling names an existing file, the upper-cased path stands
  // for it, so the file named wins over a twin whose name differs from it only in case.
  void PreferSpelling(std::string_view typedPath);
  // A Linux directory as the system spells it (the program's own, ending in "/"), which the
  // program uses upper-cased: a path that begins with its upper-cased form begins with the real
  // spelling, so finding a file there reads no directory on the way.
  void KnowDirectory(std::string_view linuxDirectory);

  // The current directory as the DOS programs name it: drive letter + ":" + directory when the
  // current directory lies under a mapped drive, else the Linux path; upper-cased, no trailing
  // separator except for a root.
  std::string CurrentDirectory() const;

  bool Exists(std::string_view dosPath);            // a file (find-first) exists
  bool DirectoryExists(std::string_view dosPath);
  // A directory whose names can be read and whose files can be opened (read and search rights).
  bool ReadableDirectory(std::string_view dosPath);
  std::optional<int64_t> Size(std::string_view dosPath);
  bool ReadWhole(std::string_view dosPath, std::string& out);
  // Reads up to n bytes at offset; returns the bytes read (fewer at the end), nullopt on failure.
  std::optional<std::string> ReadAt(std::string_view dosPath, int64_t offset, size_t n);
  // The node's files for the host (PCBSTUFF.KBD, the host result file): the bytes as a new file
  // of our own under the name, renamed over whatever entry was there. A FIFO, device or link
  // under the name is replaced, never opened through.
  bool WriteWhole(std::string_view dosPath, std::string_view bytes);
  // One line appended with O_APPEND in one write under an fcntl write lock (files shared between
  // nodes and the host: the caller log, a printer device).
  bool AppendShared(std::string_view dosPath, std::string_view bytes);
  // The same for a node file of our own that the host reads (the host result file): when the
  // name is not a regular file of ours (a FIFO, a link), it is replaced as WriteWhole does.
  bool AppendOwn(std::string_view dosPath, std::string_view bytes);
  // A file another program hands us (a drop file): read only when it is a regular file (a link
  // to one is followed), opened without waiting on a FIFO, and at most `limit` bytes long. On
  // failure `fault` says why in a few words ("is a FIFO, not a regular file").
  bool ReadHandedFile(std::string_view dosPath, size_t limit, std::string& out, std::string& fault);
  bool Remove(std::string_view dosPath);  // a file; a directory is refused (75)
  // As under DOS, never replaces an existing file (58).
  bool Rename(std::string_view from, std::string_view to);
  bool MakeDirectory(std::string_view dosPath);  // one level; an existing one fails with 75
  // The node's work directory: made with every missing level above it (mode 0700), then taken
  // only when it is a directory of our own that no other account may write to (unless it is
  // sticky), and not a link. "" when it can be used, else why not, in a few words ("belongs to
  // another account (uid 1001)"). A directory taken is held open: from then on every path
  // inside it that ToLinux gives is reached through the descriptor held
  // (/proc/PID/fd/N/..., which child programs reach too), so renaming it or anything above it
  // redirects nothing.
  std::string MakeWorkDirectory(std::string_view dosPath);
  bool RemoveDirectory(std::string_view dosPath);  // an empty one

  // The program's own work files, in directories that others may write to. None of these ever
  // follows a symbolic link, and a file they take must be a regular file with no second name:
  // a link or a hard link planted under one of our names is refused (75), never read or written.
  // A directory of this run's own: mode 0700, and one that is already there is a refusal (58).
  bool MakePrivateDirectory(std::string_view dosPath);
  // The directory and everything in it, links removed as links (never followed).
  bool RemoveTree(std::string_view dosPath);
  bool ReadOwn(std::string_view dosPath, std::string& out);
  // createNew: the file must not exist yet (58 when it does); else an existing file of our own
  // is emptied and rewritten, or a new one made.
  bool WriteOwn(std::string_view dosPath, std::string_view bytes, bool createNew);
  // A copy of a file of our own under a new name (which must not exist yet).
  bool CopyOwn(std::string_view from, std::string_view to);
  // A new file of our own (the name must not exist yet) with the bytes of `from` from `offset`
  // to its end.
  bool CopyTail(std::string_view from, int64_t offset, std::string_view to);
  // Renames a file of our own over `to`, replacing whatever entry has that name (a link there is
  // replaced, its target untouched).
  bool ReplaceWith(std::string_view from, std::string_view to);
  // Whether the path is a regular file of our own (not a link, one name only).
  bool IsOwnFile(std::string_view dosPath);
  // For a file that our own child made in a private directory of ours, where nobody else can
  // put anything: a regular file with one name is ours whatever owner the child gave it (an
  // extractor run as root restores the owner an archive stores). As root its owner is set back
  // to us; otherwise only a file we own counts.
  bool TakeOwnership(std::string_view dosPath);
  std::optional<FileStamp> GetStamp(std::string_view dosPath);
  bool SetStamp(std::string_view dosPath, const FileStamp& stamp);
  // Free bytes on the disk that holds the path (statvfs); -1 on failure.
  int64_t FreeSpace(std::string_view dosPath);

  int lastError = kDosOk;  // the code of the last failed operation (left as it was on success)

  // errno of a failed system call as the DOS code a caller reports.
  static int FromErrno(int err);

 private:
  // ToLinux before a path inside the held work directory is put through its descriptor.
  std::string ResolveLinux(std::string_view dosPath);
  std::string Anchored(std::string linuxPath) const;
  // The rest of the open `in` (closed here) into a new file of our own at the Linux path `to`.
  bool CopyInto(int in, const std::string& to);
  std::string DriveRootOf(const std::string& dir) const;  // the mapped root that holds dir, else "/"
  std::map<char, std::string> drives_;
  std::string cwd_;
  std::map<std::string, std::string> typed_;  // upper-cased path -> the spelling typed
  std::vector<std::pair<std::string, std::string>> known_;  // upper-cased directory -> as spelt
  struct HeldDirectory {
    int fd = -1;
    std::string linuxPath;  // as it was opened
    std::string anchored;   // /proc/PID/fd/N
  } held_;
};

// The directory of the running program (/proc/self/exe), with a trailing "/".
std::string ProgramDirectory();

}  // namespace kx
