#include "tests/support/archive_builder.h"

#include <fstream>
#include <stdexcept>

namespace kx::test {

namespace {

// Low byte first, as all these formats store numbers. Bits above the lowest 16 are dropped without
// a word: 0x12345 is written as 45 23.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Any negative value stands for the data's length. Zero is a real size, so a member with data can
// still claim to be empty.
uint32_t SizeOr(int64_t given, const std::string& data) {
  return static_cast<uint32_t>(given < 0 ? static_cast<int64_t>(data.size()) : given);
}

}  // namespace

// Bit by bit, low bit first. 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise,
// so the polynomial is applied without a branch. Empty data gives 0.
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Years count from 1980 in the top seven bits: 2026-12-20 is 46 << 9 | 12 << 5 | 20 = 0x5D94. The
// parts are not range-checked, and one that is too large spills into its neighbour.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are kept in steps of two, so 12:30:45 and 12:30:44 both give 0x63D6.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

std::string BuildZip(const std::vector<ZipMember>& members, const std::string& archiveComment,
                     const std::string& prefix) {
  std::string out = prefix;
  std::vector<uint32_t> offsets;
  for (const ZipMember& m : members) {
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out += std::string("PK\x03\x04", 4);
    Put16(out, m.versionMadeBy & 0xFF);
    Put16(out, m.flags);
    Put16(out, static_cast<uint16_t>(m.method));
    Put16(out, m.dosTime);
    Put16(out, m.dosDate);
    Put32(out, m.crc32 >= 0 ? static_cast<uint32_t>(m.crc32) : Crc32(m.data));
    Put32(out, SizeOr(m.compressedSize, m.data));
    Put32(out, SizeOr(m.uncompressedSize, m.data));
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, 0);
    out += m.name;
    out += m.data;
  }
  const uint32_t central = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < members.size(); ++i) {
    const ZipMember& m = members[i];
    out += std::string("PK\x01\x02", 4);
    Put16(out, m.versionMadeBy);
    Put16(out, 20);
    Put16(out, m.flags);
    Put16(out, static_cast<uint16_t>(m.method));
    Put16(out, m.dosTime);
    Put16(out, m.dosDate);
    Put32(out, m.crc32 >= 0 ? static_cast<uint32_t>(m.crc32) : Crc32(m.data));
    Put32(out, SizeOr(m.compressedSize, m.data));
    Put32(out, SizeOr(m.uncompressedSize, m.data));
    Put16(out, static_cast<uint32_t>(m.name.size()));
    Put16(out, static_cast<uint32_t>(m.extra.size()));
    Put16(out, static_cast<uint32_t>(m.comment.size()));
    Put16(out, 0);
    Put16(out, m.internalAttributes);
    Put32(out, 0);
    Put32(out, offsets[i]);
    out += m.name + m.extra + m.comment;
  }
  const uint32_t centralSize = static_cast<uint32_t>(out.size()) - central;
  out += std::string("PK\x05\x06", 4);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(members.size()));
  Put16(out, static_cast<uint32_t>(members.size()));
  Put32(out, centralSize);
  Put32(out, central);
  Put16(out, static_cast<uint32_t>(archiveComment.size()));
  out += archiveComment;
  return out;
}

// The explicit length keeps the final zero byte, which a plain C string would lose.
std::string ZipLocalHeaderOnly() { return std::string("PK\x03\x04\x14\x00", 6); }

namespace {

// Extended headers as levels 1 and 2 chain them: each one's bytes, then the size of the next.
std::string ChainExtended(const std::vector<std::string>& extended) {
  // The added 2 is the size field that closes each header. Headers of 3 and 5 bytes become 3
  // bytes, 7, 5 bytes, 0. The first header's size is not in the chain; BuildLzh writes it ahead as
  // firstSize.
  std::string out;
  for (size_t i = 0; i < extended.size(); ++i) {
    out += extended[i];
    Put16(out, i + 1 < extended.size() ? static_cast<uint32_t>(extended[i + 1].size() + 2) : 0);
  }
  return out;
}

}  // namespace

// Starts at 0 and is not inverted at the end, so empty data gives 0.
uint16_t LzhCrc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) ? 0xA001 : 0));
  }
  return crc;
}

std::string BuildLzh(const std::vector<LzhMember>& members, bool closingZero) {
  std::string out;
  for (const LzhMember& m : members) {
    // A copy, because the header CRC entry may be put in front. Its three zero bytes are the type
    // and room for the CRC.
    std::vector<std::string> extended = m.extended;
    // The common header's CRC-16 is at offset 27 of the header: it comes first in the chain.
    if (m.level == 2 && m.headerCrc) extended.insert(extended.begin(), std::string(3, '\0'));
    const std::string chain = ChainExtended(extended);
    const uint32_t firstSize = extended.empty() ? 0 : static_cast<uint32_t>(extended[0].size() + 2);
    std::string h;
    h.push_back(0);  // size, set below
    h.push_back(0);  // checksum (levels 0 and 1), set below
    h += m.method.substr(0, 5);
    // Short methods are padded with blanks, so the fields that follow keep their fixed offsets.
    h.resize(7, ' ');
    // Level 1 counts the extended headers in the compressed size.
    Put32(h, static_cast<uint32_t>(m.data.size() + (m.level == 1 ? chain.size() : 0)));
    Put32(h, SizeOr(m.uncompressedSize, m.data));
    if (m.level == 2) {
      Put32(h, m.unixTime);
    } else {
      Put16(h, m.dosTime);
      Put16(h, m.dosDate);
    }
    h.push_back(0x20);  // attribute
    h.push_back(static_cast<char>(m.level));
    if (m.level == 2) {
      Put16(h, m.crc16);
      h.push_back(m.system);
      Put16(h, firstSize);
      h += chain;
      if (m.padded) h.push_back(0);
      // Level 2 counts the whole header, its two size bytes included: 26 bytes without extended
      // headers.
      const size_t stored = h.size() - static_cast<size_t>(m.sizeShortBy);
      h[0] = static_cast<char>(stored & 0xFF);
      h[1] = static_cast<char>(stored >> 8);
      if (m.headerCrc) {
        // Computed with the size already stored and the CRC's own two bytes still zero. Filling in
        // either one earlier would change the result.
        const uint16_t crc = LzhCrc16(h);
        h[27] = static_cast<char>(crc & 0xFF);
        h[28] = static_cast<char>(crc >> 8);
      }
      // Level 2 ends here, without name field or checksum. m.name is not used, so a test that
      // wants a name puts it in m.extended.
      out += h + m.data;
      continue;
    }
    h.push_back(static_cast<char>(m.name.size()));
    h += m.name;
    Put16(h, m.crc16);
    if (m.level == 1) {
      h.push_back(m.system);
      Put16(h, firstSize);
    }
    h += m.extensionArea;
    // Levels 0 and 1 leave the size and checksum bytes out of the count. At level 0 a five-letter
    // name with no extension area makes 29 bytes, stored as 27.
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum & 0xFF);
    // The level 1 chain follows the basic header, outside its size and checksum.
    out += h + (m.level == 1 ? chain : std::string()) + m.data;
  }
  if (closingZero) out.push_back(0);
  return out;
}

std::string BuildArc(const std::vector<ArcMember>& members, bool endMarker) {
  std::string out;
  for (const ArcMember& m : members) {
    out.push_back(26);
    out.push_back(static_cast<char>(m.method));
    // At most 12 characters, so the 13-byte field always ends in a zero byte.
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    Put32(out, static_cast<uint32_t>(m.data.size()));
    Put16(out, m.dosDate);
    Put16(out, m.dosTime);
    Put16(out, m.crc16);
    Put32(out, SizeOr(m.uncompressedSize, m.data));
    out += m.data;
  }
  if (endMarker) {
    // Method 0 behind the marker means the end, so a member with method 0 would read as the end of
    // the archive.
    out.push_back(26);
    out.push_back(0);
  }
  return out;
}

namespace {

// Header id, basic size, basic header, CRC-32, extended headers, closing 0 size.
std::string ArjHeader(const std::string& basic, const std::vector<std::string>& extended) {
  std::string out("\x60\xEA", 2);
  Put16(out, static_cast<uint32_t>(basic.size()));
  out += basic;
  // The CRC covers the basic header alone, not the id or the size before it.
  Put32(out, Crc32(basic));
  for (const std::string& e : extended) {
    Put16(out, static_cast<uint32_t>(e.size()));
    out += e;
    Put32(out, Crc32(e));
  }
  Put16(out, 0);
  return out;
}

std::string ArjBasic(uint8_t fileType, uint8_t method, uint16_t time, uint16_t date,
                     uint32_t compressed, uint32_t uncompressed, uint32_t crc,
                     const std::string& name) {
  std::string b;
  // Counts the fixed fields from this byte through the host data. The name and comment follow,
  // each ended by a zero byte.
  b.push_back(30);  // first header size
  b.push_back(11);  // archiver version
  b.push_back(1);   // minimum version to extract
  b.push_back(0);   // host OS
  b.push_back(0);   // flags
  b.push_back(static_cast<char>(method));
  b.push_back(static_cast<char>(fileType));
  b.push_back(0);   // reserved
  Put16(b, time);
  Put16(b, date);
  Put32(b, compressed);
  Put32(b, uncompressed);
  Put32(b, crc);
  Put16(b, 0);  // where the name starts behind its path
  Put16(b, 0);  // access mode
  Put16(b, 0);  // host data
  b += name;
  b.push_back(0);
  b.push_back(0);  // empty comment
  return b;
}

}  // namespace

std::string BuildArj(const std::vector<ArjMember>& members,
                     const std::vector<std::string>& mainExtendedHeaders) {
  // File type 2 marks the main header; members use 0. A member's CRC is written as the test gives
  // it, not computed as BuildZip does.
  std::string out = ArjHeader(ArjBasic(2, 0, 0, 0, 0, 0, 0, "TEST.ARJ"), mainExtendedHeaders);
  for (const ArjMember& m : members) {
    out += ArjHeader(ArjBasic(0, m.method, m.dosTime, m.dosDate,
                              static_cast<uint32_t>(m.data.size()), SizeOr(m.uncompressedSize, m.data),
                              m.crc32, m.name),
                     m.extendedHeaders);
    out += m.data;
  }
  out += std::string("\x60\xEA\x00\x00", 4);
  return out;
}

std::string BuildGif(uint16_t width, uint16_t height, uint8_t packed, size_t bodyBytes,
                     const std::string& signature) {
  // Cut to six bytes but not padded, so a shorter signature moves the screen size forward.
  std::string out = signature.substr(0, 6);
  Put16(out, width);
  Put16(out, height);
  out.push_back(static_cast<char>(packed));
  out.push_back(0);
  out.push_back(0);
  out.append(bodyBytes, '\0');
  return out;
}

void WriteBytes(const std::string& linuxPath, const std::string& bytes) {
  // The directory must already exist, as opening the stream does not create it.
  std::ofstream f(linuxPath, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + linuxPath);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kx::test
