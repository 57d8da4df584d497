#include "viewer/catalogue/rar_headers.h"

#include <zlib.h>

#include <string_view>

namespace kx {

namespace {

constexpr std::string_view kRar4Signature{"Rar!\x1a\x07\x00", 7};
constexpr std::string_view kRar5Signature{"Rar!\x1a\x07\x01\x00", 8};
// A self-extractor's program comes first; its archive starts within this much of the file.
constexpr size_t kSfxSearch = 1 << 20;
constexpr uint64_t kRar5MaxHeader = 2 << 20;

// RAR 4 block types and flags.
constexpr int kRar4Main = 0x73, kRar4File = 0x74, kRar4Service = 0x7a, kRar4End = 0x7b;
constexpr unsigned kRar4HeadersEncrypted = 0x80;  // main header
constexpr unsigned kRar4LongBlock = 0x8000;       // ADD_SIZE follows the base header
constexpr unsigned kRar4Password = 0x04, kRar4Large = 0x100, kRar4Unicode = 0x200;
constexpr unsigned kRar4DirectoryMask = 0xE0;

// RAR 5 header types and flags.
constexpr uint64_t kRar5File = 2, kRar5Encryption = 4, kRar5End = 5;
constexpr uint64_t kRar5HasExtra = 0x01, kRar5HasData = 0x02;
constexpr uint64_t kRar5Directory = 0x01, kRar5HasTime = 0x02, kRar5HasCrc = 0x04;
constexpr uint64_t kRar5FileEncryption = 0x01;  // extra record types
// A member's version (flags, then the number): libarchive names its entry "name;number".
constexpr uint64_t kRar5FileVersion = 0x04;

uint32_t Crc32(std::string_view b) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(b.data()),
                                     static_cast<uInt>(b.size())));
}

// A RAR 5 variable-length integer: 7 bits a byte, low bits first, at most 10 bytes. false when
// it runs past the end of `b` or past 64 bits.
bool Vint(std::string_view b, size_t& at, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 10; ++i) {
    if (at >= b.size()) return false;
    const auto byte = static_cast<uint8_t>(b[at++]);
    const uint64_t bits = byte & 0x7F;
    if (i == 9 && bits > 1) return false;
    value |= bits << (7 * i);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The offset past a block of `headerSize` bytes at `at` and its `dataSize` bytes of data; false
// when that runs past what an offset can hold.
bool Past(int64_t at, uint64_t headerSize, uint64_t dataSize, int64_t& next) {
  const uint64_t room = static_cast<uint64_t>(INT64_MAX - at);
  if (headerSize > room || dataSize > room - headerSize) return false;
  next = at + static_cast<int64_t>(headerSize + dataSize);
  return true;
}

// The block header at `at` in full when its CRC holds: RAR 4 (CRC-16 of all but the CRC) or RAR 5
// (CRC-32 of the size field and the header). `fields`: the header after the RAR 5 size field.
bool ReadBlock(ArchiveSource& src, bool rar5, int64_t at, std::string& header,
               std::string_view& fields) {
  if (!rar5) {
    const std::string base = src.ReadAt(at, 7);
    if (base.size() < 7 || Le16(base, 5) < 7) return false;
    header = src.ReadAt(at, Le16(base, 5));
    if (header.size() != Le16(base, 5)) return false;
    fields = std::string_view(header).substr(2);
    return (Crc32(fields) & 0xFFFF) == Le16(header, 0);
  }
  const std::string start = src.ReadAt(at, 4 + 10);
  size_t pos = 4;
  uint64_t size = 0;
  if (!Vint(start, pos, size) || size == 0 || size > kRar5MaxHeader) return false;
  header = src.ReadAt(at, pos + size);
  if (header.size() != pos + size) return false;
  fields = std::string_view(header).substr(pos);
  return Crc32(std::string_view(header).substr(4)) == Le32(header, 0);
}

}  // namespace

RarHeaderWalker::RarHeaderWalker(ArchiveSource& src) {
  // Without a program first, the archive is at the start; after one, it is the first signature
  // whose first block holds together.
  std::string head = src.ReadAt(0, kRar5Signature.size());
  const bool program = head.rfind("MZ", 0) == 0 || head.rfind("\x7f" "ELF", 0) == 0;
  if (program) head = src.ReadAt(0, kSfxSearch);
  for (size_t at = 0; at < head.size(); ++at) {
    at = head.find("Rar!\x1a\x07", at);
    if (at == std::string::npos || (at > 0 && !program)) return;
    const std::string_view sig = std::string_view(head).substr(at);
    const bool rar5 = sig.rfind(kRar5Signature, 0) == 0;
    if (!rar5 && sig.rfind(kRar4Signature, 0) != 0) continue;
    const int64_t first = static_cast<int64_t>(at + (rar5 ? kRar5Signature : kRar4Signature).size());
    std::string header;
    std::string_view fields;
    if (ReadBlock(src, rar5, first, header, fields)) {
      kind_ = rar5 ? Kind::kRar5 : Kind::kRar4;
      at_ = first;
      return;
    }
  }
}

bool RarHeaderWalker::Next(ArchiveSource& src, RarFileHeader& out) {
  const bool found = kind_ == Kind::kRar5   ? NextRar5(src, out)
                     : kind_ == Kind::kRar4 ? NextRar4(src, out)
                                            : false;
  if (!found) kind_ = Kind::kNone;
  return found;
}

bool RarHeaderWalker::NextRar4(ArchiveSource& src, RarFileHeader& out) {
  for (;;) {
    std::string header;
    std::string_view fields;
    if (!ReadBlock(src, false, at_, header, fields)) return false;
    const int type = static_cast<uint8_t>(header[2]);
    const unsigned flags = Le16(header, 3);
    if (type == kRar4End) return false;
    if (type == kRar4Main && (flags & kRar4HeadersEncrypted) != 0) return false;
    uint64_t dataSize = 0;
    const bool file = type == kRar4File;
    if (file || type == kRar4Service) {
      // PACK_SIZE, UNP_SIZE, HOST_OS, FILE_CRC, FTIME, UNP_VER, METHOD, NAME_SIZE, ATTR; then
      // the high halves of both sizes for a large member, then the name.
      const size_t nameAt = (flags & kRar4Large) != 0 ? 40 : 32;
      if (header.size() < nameAt) return false;
      dataSize = Le32(header, 7);
      if ((flags & kRar4Large) != 0) dataSize |= static_cast<uint64_t>(Le32(header, 32)) << 32;
      const size_t nameSize = Le16(header, 26);
      if (nameSize > header.size() - nameAt) return false;
      if (file) {
        const std::string_view stored = std::string_view(header).substr(nameAt, nameSize);
        const size_t nul = stored.find('\0');
        out.name = std::string(stored.substr(0, nul));
        // Without the unicode flag the name is in the packer's code page; with it and a NUL, the
        // part after the NUL encodes the real name. Only plain ASCII and UTF-8 compare as bytes.
        bool ascii = true;
        for (char c : out.name) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
        out.nameExact = (flags & kRar4Unicode) != 0 ? nul == std::string_view::npos : ascii;
        out.directory = (flags & kRar4DirectoryMask) == kRar4DirectoryMask;
        out.encrypted = (flags & kRar4Password) != 0;
        out.crcKnown = true;
        out.crc32 = Le32(header, 16);
      }
    } else if ((flags & kRar4LongBlock) != 0) {
      if (header.size() < 11) return false;
      dataSize = Le32(header, 7);
    }
    if (!Past(at_, header.size(), dataSize, at_)) return false;
    if (file) {
      out.packedSize = static_cast<int64_t>(dataSize);
      return true;
    }
  }
}

bool RarHeaderWalker::NextRar5(ArchiveSource& src, RarFileHeader& out) {
  for (;;) {
    std::string header;
    std::string_view fields;
    if (!ReadBlock(src, true, at_, header, fields)) return false;
    size_t pos = 0;
    uint64_t type = 0, flags = 0, extraSize = 0, dataSize = 0;
    if (!Vint(fields, pos, type) || !Vint(fields, pos, flags)) return false;
    if ((flags & kRar5HasExtra) != 0 && !Vint(fields, pos, extraSize)) return false;
    if ((flags & kRar5HasData) != 0 && !Vint(fields, pos, dataSize)) return false;
    if (type == kRar5End || type == kRar5Encryption) return false;
    if (extraSize > fields.size() - pos) return false;
    if (!Past(at_, header.size(), dataSize, at_)) return false;
    if (type != kRar5File) continue;  // the main header, service headers (CMT, QO, ...)

    // File flags, unpacked size, attributes, [mtime], [data CRC], compression, host OS, name.
    const std::string_view own = fields.substr(0, fields.size() - extraSize);
    uint64_t fileFlags = 0, unused = 0, nameSize = 0;
    if (!Vint(own, pos, fileFlags) || !Vint(own, pos, unused) || !Vint(own, pos, unused)) {
      return false;
    }
    if ((fileFlags & kRar5HasTime) != 0) pos += 4;
    out.crcKnown = (fileFlags & kRar5HasCrc) != 0 && pos + 4 <= own.size();
    out.crc32 = out.crcKnown ? Le32(own, pos) : 0;
    if ((fileFlags & kRar5HasCrc) != 0) pos += 4;
    if (!Vint(own, pos, unused) || !Vint(own, pos, unused) || !Vint(own, pos, nameSize)) {
      return false;
    }
    if (nameSize > own.size() - pos) return false;
    out.name = std::string(own.substr(pos, nameSize));
    out.nameExact = true;
    out.directory = (fileFlags & kRar5Directory) != 0;
    out.encrypted = false;
    // The extra area: records of a size (of the type and the data) and a type.
    const std::string_view extra = fields.substr(fields.size() - extraSize);
    for (size_t at = 0; at < extra.size();) {
      uint64_t recordSize = 0, recordType = 0;
      if (!Vint(extra, at, recordSize) || recordSize == 0 || recordSize > extra.size() - at) {
        return false;
      }
      const std::string_view record = extra.substr(at, recordSize);
      size_t typeAt = 0;
      if (!Vint(record, typeAt, recordType)) return false;
      out.encrypted = out.encrypted || recordType == kRar5FileEncryption;
      uint64_t versionFlags = 0, version = 0;
      if (recordType == kRar5FileVersion && Vint(record, typeAt, versionFlags) &&
          Vint(record, typeAt, version)) {
        out.name += ";" + std::to_string(version);
      }
      at += recordSize;
    }
    // An encrypted member's CRC field holds a keyed checksum, not the data's CRC.
    out.crcKnown = out.crcKnown && !out.encrypted;
    out.packedSize = static_cast<int64_t>(dataSize);
    return true;
  }
}

bool RarNameMatches(const RarFileHeader& header, const std::string& libraryName) {
  if (!header.nameExact) return true;
  auto plain = [](std::string name) {
    for (char& c : name) c = c == '\\' ? '/' : c;
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
  };
  return plain(header.name) == plain(libraryName);
}

}  // namespace kx
