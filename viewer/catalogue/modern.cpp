#include "viewer/catalogue/modern.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/screen.h"
#include "viewer/catalogue/rar_headers.h"

namespace kx {

namespace {

constexpr size_t kBlock = 128 * 1024;
// A lone compressed file records no size: it is counted by decoding, up to this much. One that
// holds more is listed with this size and cannot be read.
constexpr int64_t kLoneCountLimit = int64_t{1} << 30;

// What libarchive reads: the viewed file through the reader's source, a block at a time.
struct SourceReader {
  ArchiveSource* src = nullptr;
  int64_t offset = 0;
  std::string block;
};

la_ssize_t ReadBlock(struct archive*, void* data, const void** buffer) {
  auto* r = static_cast<SourceReader*>(data);
  r->block = r->src->ReadAt(r->offset, kBlock);
  r->offset += static_cast<int64_t>(r->block.size());
  *buffer = r->block.data();
  return static_cast<la_ssize_t>(r->block.size());
}

la_int64_t SkipBytes(struct archive*, void* data, la_int64_t request) {
  auto* r = static_cast<SourceReader*>(data);
  const int64_t skip = std::clamp<int64_t>(request, 0, r->src->Length() - r->offset);
  r->offset += skip;
  return skip;
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* r = static_cast<SourceReader*>(data);
  int64_t to = offset;
  if (whence == SEEK_CUR) to = r->offset + offset;
  if (whence == SEEK_END) to = r->src->Length() + offset;
  if (to < 0) return ARCHIVE_FATAL;
  r->offset = to;
  return to;
}

// The heap this process holds, mapped blocks included: what a decoder has asked for shows here
// as soon as it sets up its dictionary or model.
int64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

enum class OpenAs { kArchive, kLone, kZip };

// One libarchive reader over a source, with only our formats and filters. Names are converted
// with UTF-8 as this thread's character set while libarchive works (the process locale is left
// as it is).
class Reader {
 public:
  Reader(ArchiveSource& src, OpenAs as) : as_(as) {
    input_.src = &src;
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
      need(archive_read_support_filter_gzip(a_));
      need(archive_read_support_filter_bzip2(a_));
      need(archive_read_support_filter_xz(a_));
      need(archive_read_support_filter_zstd(a_));
      need(archive_read_support_filter_lzip(a_));
      need(archive_read_support_filter_lz4(a_));
      need(archive_read_support_filter_compress(a_));
    }
    if (ok) {
      archive_read_set_callback_data(a_, &input_);
      archive_read_set_read_callback(a_, ReadBlock);
      archive_read_set_skip_callback(a_, SkipBytes);
      archive_read_set_seek_callback(a_, SeekTo);
      open_ = archive_read_open1(a_) == ARCHIVE_OK;
    }
    if (!open_) Note();
  }
  ~Reader() {
    if (a_ != nullptr) archive_read_free(a_);
    if (utf8_ != static_cast<locale_t>(nullptr)) freelocale(utf8_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool open() const { return open_; }
  struct archive* get() { return a_; }
  const std::string& error() const { return error_; }

  // The next entry header; false at the end (error() empty) or on a failure (error() set). A
  // lone compressed file must be inside a compressor: raw bytes of no known kind are no member.
  bool Next(struct archive_entry*& entry) {
    if (!open_) return false;
    const int r = WithUtf8([&] { return archive_read_next_header(a_, &entry); });
    if (r == ARCHIVE_EOF) return false;
    if (r < ARCHIVE_WARN) {
      Note();
      return false;
    }
    if (as_ == OpenAs::kLone && archive_filter_code(a_, 0) == ARCHIVE_FILTER_NONE) {
      error_ = "not a compressed file";
      return false;
    }
    return true;
  }

  // Up to n bytes of the current entry's data: the count, 0 at its end, -1 on a failure.
  la_ssize_t Read(char* out, size_t n) {
    const la_ssize_t got = WithUtf8([&] { return archive_read_data(a_, out, n); });
    if (got < 0) {
      Note();
      return -1;
    }
    return got;
  }

 private:
  template <typename F>
  auto WithUtf8(F f) -> decltype(f()) {
    locale_t old = static_cast<locale_t>(nullptr);
    if (utf8_ != static_cast<locale_t>(nullptr)) old = uselocale(utf8_);
    auto result = f();
    if (old != static_cast<locale_t>(nullptr)) uselocale(old);
    return result;
  }
  void Note() {
    const char* text = a_ != nullptr ? archive_error_string(a_) : nullptr;
    error_ = text != nullptr ? text : "cannot be read";
  }

  OpenAs as_;
  SourceReader input_;
  locale_t utf8_ = static_cast<locale_t>(nullptr);
  struct archive* a_ = nullptr;
  bool open_ = false;
  std::string error_;
};

// The first entry of an archive of today's kinds, else of a lone compressed file. The reader
// stays positioned on it; null when neither fits (error: libarchive's words on the archive).
std::unique_ptr<Reader> OpenAtFirst(ArchiveSource& src, struct archive_entry*& first,
                                    bool& atEnd, std::string& error) {
  atEnd = false;
  auto archive = std::make_unique<Reader>(src, OpenAs::kArchive);
  if (archive->Next(first)) return archive;
  if (archive->open() && archive->error().empty()) {
    atEnd = true;  // an archive with no entries
    return archive;
  }
  error = archive->error();
  auto lone = std::make_unique<Reader>(src, OpenAs::kLone);
  if (lone->Next(first)) return lone;
  return nullptr;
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
  int64_t heapAtStart = 0;
  // RAR: the file headers beside libarchive's entries, for what it does not tell. Gone at the
  // first header that is not the entry's.
  std::unique_ptr<RarHeaderWalker> rar;
};

WalkHandle* HandleOf(WalkState& walk) { return static_cast<WalkHandle*>(walk.readerState.get()); }

bool ModernSetUp(ArchiveSource& src, WalkState& walk) {
  auto handle = std::make_shared<WalkHandle>();
  handle->heapAtStart = HeapInUse();
  std::string error;
  handle->reader = OpenAtFirst(src, handle->pending, handle->empty, error);
  if (!handle->reader) {
    walk.readerError = error;
    return false;
  }
  const int base = archive_format(handle->reader->get()) & ARCHIVE_FORMAT_BASE_MASK;
  if (base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5) {
    handle->rar = std::make_unique<RarHeaderWalker>(src);
  }
  walk.readerState = handle;
  walk.position = 0;
  return true;
}

// A lone compressed file's size, counted by decoding it (up to kLoneCountLimit). false: it
// cannot be decoded to its end, or its decoder needs more than the limit.
bool CountLoneSize(WalkHandle& h, const WalkState& walk, int64_t& size) {
  std::string buffer(kBlock, '\0');
  size = 0;
  for (int blocks = 0;; ++blocks) {
    const la_ssize_t got = h.reader->Read(buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) return true;
    size += got;
    if (size >= kLoneCountLimit) return true;
    if ((blocks & 63) == 0 && HeapInUse() - h.heapAtStart > walk.decoderMemoryLimit) return false;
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
  struct archive_entry* e = h->pending;
  h->pending = nullptr;
  if (e == nullptr && !h->reader->Next(e)) {
    if (h->reader->error().empty()) return RecordOutcome::kEndMarker;
    walk.readerError = h->reader->error();
    return RecordOutcome::kNoRecord;
  }
  if (HeapInUse() - h->heapAtStart > walk.decoderMemoryLimit) {
    walk.readerError = "the decoder needs more memory than the limit allows";
    walk.memoryLimitHit = true;
    return RecordOutcome::kNoRecord;
  }
  struct archive* a = h->reader->get();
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
  const int filter = archive_filter_code(a, 0);
  rec.methodText = ModernMethodText(format, filter);
  if (archive_entry_mtime_is_set(e)) {
    const int64_t t = std::clamp<int64_t>(archive_entry_mtime(e), 0, UINT32_MAX);
    DosStampOf(static_cast<uint32_t>(t), rec.dosDate, rec.dosTime);
  }
  if (IsLone(a)) {
    rec.name = LoneMemberName(walk.archiveName);
    int64_t size = 0;
    const bool counted = CountLoneSize(*h, walk, size);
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

bool IsModernArchive(ArchiveSource& src) {
  struct archive_entry* first = nullptr;
  bool atEnd = false;
  std::string error;
  return OpenAtFirst(src, first, atEnd, error) != nullptr;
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
  int64_t heapAtStart = 0;
  std::unique_ptr<Reader> reader;
  struct archive_entry* entry = nullptr;
  DecodeOutcome outcome = DecodeOutcome::kPending;
  int64_t written = 0;
  int blocks = 0;
  std::string buffer;
  std::string libraryText;

  bool OverLimit() const { return HeapInUse() - heapAtStart > m.memoryLimit; }
  DecodeOutcome Fail(DecodeOutcome why) {
    if (reader && libraryText.empty()) libraryText = reader->error();
    outcome = why;
    reader.reset();  // its buffers and decoder go at once
    return why;
  }
  // The entry the member is, found by its stored name (ZIP) or its position.
  DecodeOutcome Find(ArchiveSource& src);
};

DecodeOutcome MemberDecoder::State::Find(ArchiveSource& src) {
  struct archive_entry*& e = entry;
  if (m.zip) {
    reader = std::make_unique<Reader>(src, OpenAs::kZip);
    int seen = 0;
    for (;;) {
      if (!reader->Next(e)) {
        return Fail(reader->error().empty() ? DecodeOutcome::kNotFound : DecodeOutcome::kDamaged);
      }
      const char* name = archive_entry_pathname(e);
      if (name != nullptr && m.storedName == name && seen++ == m.occurrence) break;
    }
  } else {
    bool atEnd = false;
    reader = OpenAtFirst(src, e, atEnd, libraryText);
    if (!reader) return Fail(DecodeOutcome::kDamaged);
    if (atEnd) return Fail(DecodeOutcome::kNotFound);
    // In 7z and RAR a member may be decoded only after the ones before it in its solid block:
    // their data are read here rather than skipped inside libarchive, so that the memory their
    // decoder takes is seen while it holds it.
    const int base = archive_format(reader->get()) & ARCHIVE_FORMAT_BASE_MASK;
    const bool solidKinds =
        base == ARCHIVE_FORMAT_7ZIP || base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
    for (int at = 0; at < m.ordinal; ++at) {
      for (int n = 0; solidKinds && IsRegularFile(e) && !archive_entry_is_encrypted(e); ++n) {
        if ((n & 15) == 0 && OverLimit()) return Fail(DecodeOutcome::kNoMemory);
        if (reader->Read(buffer.data(), buffer.size()) <= 0) break;
      }
      if (OverLimit()) return Fail(DecodeOutcome::kNoMemory);
      if (!reader->Next(e)) {
        return Fail(reader->error().empty() ? DecodeOutcome::kNotFound : DecodeOutcome::kDamaged);
      }
    }
  }
  if (OverLimit()) return Fail(DecodeOutcome::kNoMemory);
  if (!IsRegularFile(e)) return Fail(DecodeOutcome::kNotFound);
  if (archive_entry_is_encrypted(e)) return Fail(DecodeOutcome::kEncrypted);
  return DecodeOutcome::kPending;
}

MemberDecoder::MemberDecoder(ArchiveSource& src, const MemberToDecode& m)
    : state_(std::make_unique<State>()) {
  state_->m = m;
  state_->heapAtStart = HeapInUse();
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
    if (got < 0) {
      if (archive_entry_is_encrypted(st.entry)) return st.Fail(DecodeOutcome::kEncrypted);
      return st.Fail(st.OverLimit() ? DecodeOutcome::kNoMemory : DecodeOutcome::kDamaged);
    }
    if (got == 0) {
      // The data end: they must have been exactly the listed size.
      return st.Fail(st.written == st.m.listedSize ? DecodeOutcome::kDone : DecodeOutcome::kLonger);
    }
    if (st.written + got > st.m.listedSize) return st.Fail(DecodeOutcome::kLonger);
    if (!write(st.buffer.data(), static_cast<size_t>(got))) {
      return st.Fail(DecodeOutcome::kWriteFailed);
    }
    st.written += got;
    if ((st.blocks++ & 15) == 0 && st.OverLimit()) return st.Fail(DecodeOutcome::kNoMemory);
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
