#include "viewer/commands/nested.h"

#include <zlib.h>

#include <cstdio>
#include <optional>

#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/reader.h"
#include "viewer/commands/decode.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/read.h"
#include "viewer/session.h"

namespace kx {

namespace {

// What the head of a copy our own reader still decodes must show before the member is decoded
// whole to be looked at as an archive: a first piece is decoded for any read, the rest only for
// an archive.
constexpr size_t kHeadLength = 64 * 1024;

// The line of a nested open that does not happen, for the caller and the caller log.
void Refuse(Session& s, const std::string& text) {
  SayError(s, text);
  s.con.lineText = text;
  LogCaller(s);
}

// Whether the member's bytes may hold an archive, from its name and the first piece decoded.
bool MayHoldArchive(Session& s, const std::string& copy, const std::string& name) {
  const int guess = KindOfName(name);
  if (guess != kKindPlain && guess != kKindGif) return true;
  const std::string head = s.plat.files->ReadAt(copy, 0, kHeadLength).value_or(std::string());
  MemorySource src(head);
  return ArchiveKindOfContent(src, name, s.plat.settings.decoderMemory) != kKindPlain;
}

// The CRC-32 of a whole file; none when it cannot be read to its end.
std::optional<uint32_t> FileCrc(Session& s, const std::string& path, int64_t size) {
  constexpr size_t kPiece = 1 << 20;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int64_t at = 0; at < size; at += static_cast<int64_t>(kPiece)) {
    const std::optional<std::string> piece = s.plat.files->ReadAt(path, at, kPiece);
    if (!piece || piece->empty()) return std::nullopt;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece->data()), static_cast<uInt>(piece->size()));
  }
  return static_cast<uint32_t>(crc);
}

// A member whose bytes are those of an archive it lies in (same size and CRC-32), the board's
// file included: opening it would open the same archive again, without end (a zip quine).
bool HoldsItself(Session& s, const std::string& copy) {
  Files& files = *s.plat.files;
  const std::optional<int64_t> size = files.Size(copy);
  if (!size) return false;
  std::optional<uint32_t> copyCrc;
  for (size_t i = 0; i < s.levels.size(); ++i) {
    ViewLevel& level = *s.levels[i];
    const std::string file = i == 0 ? s.targetFile : level.file;
    if (files.Size(file) != size) continue;
    if (!level.crc) level.crc = FileCrc(s, file, *size);
    if (!copyCrc) copyCrc = FileCrc(s, copy, *size);
    if (level.crc && copyCrc && *level.crc == *copyCrc) return true;
  }
  return false;
}

// The level's own directory in the work directory: KXTMP + pid + "-" + its depth in 8
// hexadecimal digits, private to the run (a name the start-up's clearing knows). What holds the
// name is not this run's: it goes first, a link as a link.
std::string MakeLevelDirectory(Session& s, int depth) {
  Files& files = *s.plat.files;
  char tail[16];
  std::snprintf(tail, sizeof tail, "-%08X", static_cast<unsigned>(depth));
  const std::string directory =
      s.cfg.workDirectory + "KXTMP" + std::to_string(s.plat.processId) + tail + "\\";
  if (files.MakePrivateDirectory(directory)) return directory;
  if (files.lastError != kDosFileExists) return {};
  if (files.RemoveTree(directory) && files.MakePrivateDirectory(directory)) return directory;
  return {};
}

}  // namespace

bool NestedArchivesOpen(const Session& s) {
  return s.plat.settings.viewNested && s.cfg.readableMembers >= 1;
}

bool RefusedOnlyAsArchive(const std::string& name) {
  std::string rest = name;
  for (const char* extension : {".COM", ".EXE", ".LZH", ".PAK", ".ARC", ".ZIP", ".ARJ"}) {
    for (size_t at = rest.find(extension); at != std::string::npos; at = rest.find(extension)) {
      rest.erase(at, 4);
    }
  }
  return rest != name && MemberTypeAllowed(2, rest);
}

NestedMember CheckNestedMember(Session& s, int index, const std::string& copy) {
  const std::string name = s.level().cat.members[index].name;
  const bool walk = s.req.wildcardWalk;
  int kind = kKindPlain;
  if (!s.disp.growing || MayHoldArchive(s, copy, name)) {
    if (!FinishGrowingCopy(s)) return walk ? NestedMember::kNextMember : NestedMember::kPrompt;
    const std::optional<int64_t> size = s.plat.files->Size(copy);
    if (size) {
      FileSource src(*s.plat.files, copy, *size);
      kind = ArchiveKindOfContent(src, name, s.plat.settings.decoderMemory);
    }
  }
  if (kind == kKindPlain) {
    // Read mode 2 let the name through for its bytes: they hold no archive, so the name's
    // refusal stands.
    if (MemberTypeAllowed(s.cfg.readableMembers, name)) return NestedMember::kShow;
    EndGrowingCopy(s);
    RefuseMemberType(s);
    return walk ? NestedMember::kNextMember : NestedMember::kPrompt;
  }
  if (walk) {
    Say(s, name + " is an archive: R " + name + " opens it", 7, 1);
    return NestedMember::kNextMember;
  }
  s.req.nestedIndex = index;
  s.req.nestedKind = kind;
  return NestedMember::kOpen;
}

std::unique_ptr<ViewLevel> MakeNestedLevel(Session& s) {
  Files& files = *s.plat.files;
  const int index = s.req.nestedIndex;
  const int kind = s.req.nestedKind;
  s.req.nestedIndex = s.req.nestedKind = 0;
  Member& member = s.level().cat.members[index];
  const std::string copy = s.req.extractedCopy;
  auto refuse = [&](const std::string& text) {
    RemoveStaging(s);
    Refuse(s, text);
    return std::unique_ptr<ViewLevel>();
  };
  if (NestingDepth(s) >= kMaxNesting) {
    return refuse(member.name + ": archives nested deeper than " + std::to_string(kMaxNesting) +
                  " are not opened");
  }
  if (HoldsItself(s, copy)) return refuse(member.name + " holds itself");
  auto level = std::make_unique<ViewLevel>();
  level->directory = MakeLevelDirectory(s, NestingDepth(s) + 1);
  level->file = level->directory + member.name;
  if (level->directory.empty() || !files.Rename(copy, level->file)) {
    if (!level->directory.empty()) files.RemoveTree(level->directory);
    return refuse("Error extracting file! (1)");
  }
  RemoveStaging(s);
  level->name = member.name;
  level->kind = kind;
  level->readEnabledAbove = s.cfg.readEnabled;
  level->cat.firstView = false;
  if (member.status < kStatusFlagged) member.status = kStatusRead;
  return level;
}

void RemoveLevelCopy(Session& s, ViewLevel& level) {
  if (level.directory.empty()) return;
  s.plat.files->RemoveTree(level.directory);
  level.directory.clear();
  s.cfg.readEnabled = level.readEnabledAbove;
}

std::string NestingPathLine(const Session& s) {
  constexpr size_t kWidth = 79;
  std::string path = BoardFileName(s);
  for (size_t i = 1; i < s.levels.size(); ++i) path += " > " + s.levels[i]->name;
  if (path.size() > kWidth) path = "..." + path.substr(path.size() - (kWidth - 3));
  return path;
}

}  // namespace kx
