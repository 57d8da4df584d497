#include "viewer/description.h"

#include <array>
#include <string_view>

#include "viewer/catalogue/level.h"
#include "viewer/catalogue/modern.h"
#include "viewer/catalogue/reader.h"
#include "viewer/commands/art.h"
#include "viewer/commands/decode.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/tools.h"
#include "viewer/console/output.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int64_t kMostBytes = 16 * 1024;
constexpr int kMostLines = 20;

// The names a description goes by, in the order an ANSI caller gets them.
enum Which { kAnsi, kDiz, kSdi, kNames };
constexpr std::array<const char*, kNames> kNamesOf = {"FILE_ID.ANS", "FILE_ID.DIZ", "DESC.SDI"};

struct Candidate {
  bool found = false;
  Member member;
  std::string unusable;  // why it cannot be shown, for the log
  int occurrence = 0;    // ZIP: earlier entries of the same stored name
};

std::string WhyUnusable(const CatalogueRecord& rec, const NormalisedName& n) {
  if (rec.encrypted) return "encrypted";
  if (rec.symbolicLink) return "a link";
  if (rec.unreadableMethod || n.unsafe) return "cannot be read";
  if (rec.uncompressedSize > kMostBytes) return "over 16 KB";
  return {};
}

// The walk over the directory, looking only for the descriptions' names.
std::array<Candidate, kNames> FindCandidates(const ArchiveReader& reader, ArchiveSource& src, WalkState walk,
                                             int readerKind) {
  std::array<Candidate, kNames> found{};
  if (!reader.setUp(src, walk)) return found;
  std::vector<Member> walked;  // every record's member, for the twins of a ZIP name
  for (;;) {
    ++walk.recordsRead;
    CatalogueRecord rec;
    const RecordOutcome outcome = reader.step(src, walk, rec);
    if (outcome == RecordOutcome::kNoRecord || outcome == RecordOutcome::kEndMarker) break;
    if (outcome == RecordOutcome::kSkip) {
      --walk.recordsRead;
    } else {
      const NormalisedName n = NormaliseMemberName(rec.name);
      walked.push_back(MemberOfRecord(rec, n, readerKind));
      for (size_t k = 0; k < kNames; ++k) {
        if (found[k].found || n.hasPath || n.name != kNamesOf[k]) continue;
        found[k].found = true;
        found[k].member = walked.back();
        found[k].unusable = WhyUnusable(rec, n);
      }
    }
    if (walk.endReached || walk.recordsRead >= kMaxMembers) break;
    walk.position = walk.nextRecord;
  }
  walk.readerState.reset();
  // libarchive reads a ZIP's members in the order of their local headers: a twin is found by
  // where its header is, whatever order the central directory lists them in.
  for (Candidate& c : found) {
    if (!c.found) continue;
    for (const Member& twin : walked) {
      c.occurrence += twin.stored == c.member.stored && twin.localHeaderOffset < c.member.localHeaderOffset;
    }
  }
  return found;
}

// The member's bytes, by our own reader or the kind's extractor; false when it cannot be had.
bool Decode(Session& s, ArchiveSource& src, const Candidate& c, std::string& bytes, std::string& why) {
  const Member& m = c.member;
  if (!m.inProcess) {
    if (ExtractQuietly(s, m, bytes)) return true;
    why = "cannot be extracted";
    return false;
  }
  const MemberToDecode which = DecodeRequest(s, m, c.occurrence);
  std::string library;
  // Never past the limit, whatever the data hold.
  const DecodeOutcome outcome = DecodeMember(src, which, [&bytes](const char* p, size_t n) {
    if (static_cast<int64_t>(bytes.size() + n) > kMostBytes) return false;
    bytes.append(p, n);
    return true;
  }, library);
  if (outcome == DecodeOutcome::kDone) return true;
  if (outcome == DecodeOutcome::kStopped) EndUnwantedWait(s);
  why = outcome == DecodeOutcome::kEncrypted ? "encrypted" : "cannot be decoded";
  return false;
}

void LogUnusable(Session& s, const std::string& name, const std::string& why) {
  s.con.lineText = name + " of " + ViewedName(s) + " not shown: " + why;
  LogCaller(s);
}

}  // namespace

void ShowDescription(Session& s, const ArchiveReader& reader, const WalkState& start) {
  const std::string file = ViewedFile(s);
  const auto length = s.plat.files->Size(file);
  if (!length) return;
  FileSource src(*s.plat.files, file, *length);
  const std::array<Candidate, kNames> found = FindCandidates(reader, src, start, s.level().cat.readerKind);
  const bool ansi = s.caller.ansiGraphics;
  // A caller without ANSI gets the plain description first, the ANSI one as text next.
  const std::array<Which, kNames> order = ansi ? std::array<Which, kNames>{kAnsi, kDiz, kSdi}
                                               : std::array<Which, kNames>{kDiz, kAnsi, kSdi};
  const Candidate* chosen = nullptr;
  for (Which w : order) {
    if (found[w].found) {
      chosen = &found[w];
      break;
    }
  }
  if (chosen == nullptr) return;
  const std::string& name = chosen->member.name;
  std::string why = chosen->unusable, bytes;
  if (why.empty() && chosen->member.uncompressedSize < 1) return;
  if (!why.empty() || !Decode(s, src, *chosen, bytes, why)) {
    LogUnusable(s, name, why);
    return;
  }
  EscapeFilter filter(ansi ? EscapeFilter::Form::kAnsi : EscapeFilter::Form::kText);
  LocalArt local(false);
  std::string_view text = ArtText(bytes);
  std::string shown;
  for (int lines = 0; lines < kMostLines && !text.empty(); ++lines) {
    const size_t feed = text.find('\n');
    std::string line(text.substr(0, feed));
    text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += '\n';
    shown.clear();
    filter.Feed(line, shown);
    shown.pop_back();
    s.con.lineText = shown;
    s.con.lineEnd = 0;
    SendArtLine(s, local);
  }
  if (ansi) {
    s.con.rawOut = "\x1b[0m";
    SendRaw(s);
  }
  SendBlankLine(s);
}

}  // namespace kx
