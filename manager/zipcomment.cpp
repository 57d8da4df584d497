#include "manager/zipcomment.h"

#include "common/zipend.h"

namespace kx {

namespace {

constexpr std::string_view kEndSignature = kZipEndSignature;
constexpr const char* kNotZip = "Error: Non-ZIP file detected or ZIP comment exceeds 4K!";
constexpr const char* kAdvertTooLong = "Error: Advertisement is too long for a ZIP comment!";
constexpr const char* kAdvertSignature = "Error: Advertisement holds a ZIP end-record signature!";
constexpr const char* kTwoEnds = "Error: Two ZIP end records found; file left unchanged!";

void StripTrailingEofAndLf(std::string& s) {
  while (!s.empty() && (s.back() == '\x1A' || s.back() == '\n')) s.pop_back();
}

}  // namespace

std::optional<size_t> LastEndSignature(std::string_view window) {
  return FindLastZipEndSignature(window);
}

bool WritableEndRecord(std::string_view window, size_t at, int64_t recordOffset,
                       int64_t fileLength) {
  if (at + kEndRecordSize > window.size()) return false;
  const ZipEndRecord fields = ParseZipEndRecord(window.substr(at));
  return ZipDirectoryLeadsTo(fields, recordOffset) ||
         recordOffset + static_cast<int64_t>(kEndRecordSize) + fields.commentLength == fileLength;
}

std::string AdvertisementComment(std::string_view advBytes) {
  std::string text(advBytes);
  StripTrailingEofAndLf(text);
  return "\r\n" + text;
}

std::vector<std::string> CommentViewLines(std::string_view comment, size_t maxRows) {
  std::string text(comment);
  StripTrailingEofAndLf(text);
  if (text.empty() || text.back() != '\r') text += '\r';
  std::vector<std::string> rows;
  size_t i = 0;
  while (i < text.size() && rows.size() < maxRows) {
    // A line ends at a carriage return (its line feed skipped) or, in comments written on Unix,
    // at a line feed of its own.
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(i, end - i);
    if (line.size() > static_cast<size_t>(kScreenCols)) line.resize(kScreenCols);
    rows.push_back(line);
    i = end;
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
  return rows;
}

namespace {

void ShowError(ManagerState& m, const std::string& text, int row, int col) {
  m.plat.screen->Beep();
  m.pause = true;  // the message stays up to 4 seconds or until a key
  PutText(m, text, row, col, m.attr.TitleHighlight());
}

// The stamp the file had at start-up, to the nanosecond where the file system keeps that.
// Returns 0, or the DOS code of the failure; a file whose stamp never changed (a write refused
// at once) needs nothing put back.
int PutBackStamp(ManagerState& m) {
  Files& files = *m.plat.files;
  const std::string path = files.ToLinux(m.filePath);
  if (m.fileModTime && RestoreModTime(path, *m.fileModTime)) return 0;
  if (files.SetStamp(m.filePath, m.fileStamp)) return 0;
  const int error = files.lastError;
  std::optional<std::timespec> now = ExactModTime(path);
  if (m.fileModTime && now && now->tv_sec == m.fileModTime->tv_sec &&
      now->tv_nsec == m.fileModTime->tv_nsec)
    return 0;
  return error;
}

MenuNext ViewComment(ManagerState& m, int64_t record) {
  Files& files = *m.plat.files;
  Screen& scr = *m.plat.screen;
  std::string head = files.ReadAt(m.filePath, record, kEndRecordSize).value_or(std::string());
  size_t length = ParseZipEndRecord(head).commentLength;
  std::string comment;
  if (length > 0)
    comment = files.ReadAt(m.filePath, record + static_cast<int64_t>(kEndRecordSize), length)
                  .value_or(std::string());

  scr.Clear(1, 23);
  PutText(m, "ZIP comment contained in " + m.fileName + " is:", 1, 1, 15);
  std::vector<std::string> lines = CommentViewLines(comment, 22);
  int row = 2;
  for (const std::string& line : lines) PutText(m, line, row++, 1, 14);
  if (length == 0) PutText(m, "[ NO COMMENT FOUND ]", row++, 1, 14);
  ++row;  // one row left empty
  PutText(m, "Press any key to continue", row, 1, 15);
  scr.SetCursor(row, 26, true);
  WaitKey(m);
  scr.SetCursor(25, 1, false);
  return MenuNext::kShowMenu;
}

}  // namespace

MenuNext ZipCommentAction(ManagerState& m, int item) {
  Files& files = *m.plat.files;
  if (m.fileName.find(".ZIP") == std::string::npos && m.fileName.find(".EXE") == std::string::npos) {
    m.plat.screen->Beep();
    return MenuNext::kRedrawMenu;
  }
  std::string comment;  // what items 6 and 7 write behind the record
  if (item == 6) {
    std::string adv;
    if (!files.Exists(m.advPath) || !files.ReadWhole(m.advPath, adv)) {
      ShowError(m, m.advPath + " not found", 20, 20);
      return MenuNext::kRedrawMenu;
    }
    comment = AdvertisementComment(adv);
    // The record and its comment must stay inside the last 4096 bytes, where items 5-7 look for
    // them; a longer comment could never be shown or taken off again.
    if (comment.size() > kCommentWindow - kEndRecordSize) {
      ShowError(m, kAdvertTooLong, 20, 14);
      return MenuNext::kRedrawMenu;
    }
    // Readers take the last signature near the end for the record: one inside the comment would
    // hide the archive from them.
    if (comment.find(kEndSignature) != std::string::npos) {
      ShowError(m, kAdvertSignature, 20, 14);
      return MenuNext::kRedrawMenu;
    }
  }

  std::optional<int64_t> size = files.Size(m.filePath);
  int64_t length = size.value_or(0);
  int64_t window = std::min<int64_t>(kCommentWindow, length);
  int64_t start = std::max<int64_t>(length - window, 0);
  std::string bytes;
  if (size && window > 0)
    bytes = files.ReadAt(m.filePath, start, static_cast<size_t>(window)).value_or(std::string());

  // The record is the one every reader takes: the last signature near the end. The comment is
  // written behind it, so whatever lies in front of it stays as the readers see it.
  const std::optional<size_t> at = LastEndSignature(bytes);
  if (!at) {
    ShowError(m, kNotZip, 20, 14);
    return MenuNext::kRedrawMenu;
  }
  const int64_t record = start + static_cast<int64_t>(*at);
  if (item == 5) return ViewComment(m, record);
  // Another whole end record in front of it (two archives end to end, or a signature inside the
  // comment): readers differ in which archive the file is, and a rewrite would decide it.
  if (FindEarlierZipEnd(bytes, start, *at)) {
    ShowError(m, kTwoEnds, 20, 14);
    return MenuNext::kRedrawMenu;
  }
  if (!WritableEndRecord(bytes, *at, record, length)) {
    ShowError(m, kNotZip, 20, 14);
    return MenuNext::kRedrawMenu;
  }

  int error = 0;
  const bool written = RewriteZipComment(files.ToLinux(m.filePath), record, comment, error);
  const int stampError = PutBackStamp(m);
  if (written && stampError == 0) return MenuNext::kShowMenu;
  // One beep and one pause for what went wrong: the write, the stamp, or both.
  int row = 20;
  if (!written) {
    const std::string text =
        "Error: " + std::to_string(Files::FromErrno(error)) + " while writing the ZIP comment!";
    if (stampError == 0) {
      ShowError(m, text, row, 14);
      return MenuNext::kRedrawMenu;
    }
    PutText(m, text, row++, 14, m.attr.TitleHighlight());
  }
  ShowError(m, "Error: " + std::to_string(stampError) + " while restoring the file's date and time!",
            row, 14);
  return MenuNext::kRedrawMenu;
}

}  // namespace kx
