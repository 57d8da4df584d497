// The member table of the viewed file and the catalogue pass over it: what kind of file it is,
// the member directory read into the table, the listing, and where the view goes next.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kx {

struct Session;

// File kinds, numbered by the position of the extension in kKindString.
enum FileKind : int {
  kKindPlain = 0,
  kKindZip = 1,
  kKindLzh = 2,
  kKindPak = 3,  // also SDN
  kKindArc = 4,
  kKindArj = 5,
  kKindExe = 6,
  kKindCom = 7,
  kKindGif = 8,
  // Today's kinds (7z, RAR, tar and its compressors, CAB, a lone compressed file), by their own
  // extensions or by content; they have no place in kKindString.
  kKindModern = 9,
};

// The kind of a file name by its extension (the text after the first ".", at most 3 characters,
// found anywhere in the kind string, so "ZI" is ZIP and "IP" is nothing). Today's kinds have
// their own: 7Z RAR TAR TGZ TBZ TB2 TXZ CAB GZ BZ2 XZ.
int KindOfName(const std::string& upperName);

// The memory the extractor of a kind (1-5, and today's kinds' reader) needs; 0 for other kinds.
long ExtractorMemory(int kind);
// The memory the packer needs to delete members of a ZIP file.
inline constexpr long kZipDeleteMemory = 115000;

// Status codes of a member.
enum MemberStatus : int {
  kStatusNone = 0,
  kStatusRead = 1,
  kStatusFlagged = 2,
  kStatusCannotRead = 3,
  kStatusTooLarge = 4,
  kStatusNoDiskSpace = 5,
  kStatusHasPath = 6,
  kStatusNotAllowed = 7,
  kStatusComment = 9,
};
// The text the listing shows for a status; "" for codes without one.
const char* MemberStatusText(int status);

inline constexpr int kMaxMembers = 500;

struct Member {
  std::string name;  // at most 12 characters, upper case, no path
  int64_t uncompressedSize = 0;
  int64_t compressedSize = 0;
  int status = kStatusNone;
  std::string stored = {};  // the name as the archive stores it: what the extractor is given
  bool caselessName = false;  // CatalogueRecord::caselessName
  uint16_t dosDate = 0, dosTime = 0;  // the date and time the listing shows
  bool inProcess = false;     // CatalogueRecord::inProcess
  int ordinal = 0;            // CatalogueRecord::ordinal
  bool noCompressedSize = false;  // CatalogueRecord::noCompressedSize
  int64_t localHeaderOffset = 0;  // CatalogueRecord::localHeaderOffset
  bool crcChecked = false;    // today's kinds: the decoded data are checked against crc32
  uint32_t crc32 = 0;
};

// One member as a directory reader delivers it, before the common processing.
struct CatalogueRecord {
  std::string name;  // as stored; may hold a path and any bytes
  // When the name above is the stored one turned into CP437 (a ZIP name flagged as UTF-8): the
  // bytes as stored, which the member is found by. Empty otherwise.
  std::string storedName;
  int64_t uncompressedSize = 0;
  int64_t compressedSize = 0;
  std::string methodText;  // 8 characters
  uint16_t dosTime = 0, dosDate = 0;
  uint32_t crc32 = 0;
  uint16_t crc16 = 0;
  uint16_t commentLength = 0;  // ZIP only
  bool skip = false;           // ARC: not a member
  bool unreadableMethod = false;  // ARC: "Trimmed " or unknown method
  bool encrypted = false;         // ZIP, ARJ: the data needs a password
  // LZH: written on a system without letter case, so the extractor shows (and matches) a name
  // in capitals only in lower case.
  bool caselessName = false;
  bool symbolicLink = false;  // LZH: listed, never read or flagged
  // Decoded by our own reader, not by the configured extractor: today's kinds, by the entry's
  // position (ordinal); ZIP members of the methods unzip cannot unpack, by their stored name.
  bool inProcess = false;
  int ordinal = 0;
  int64_t localHeaderOffset = 0;  // ZIP: where the member's local header starts
  bool noCompressedSize = false;  // the kind records none per member: the column stays blank
  bool noCrc = false;             // the kind keeps no CRC the reader can see
  // ZIP in the zip-extra layout only.
  std::string typeText, hostText, madeByText, avText;
};

// The walk over the member directory in one pass: what the readers read and set.
struct WalkState {
  int64_t position = 0;     // where the next record is read (set by the pass)
  int64_t nextRecord = 0;   // set by the reader
  int64_t fileLength = 0;
  bool endReached = false;  // set by the reader: the record just read is the last
  int recordsRead = 0;      // counted by the pass, at most kMaxMembers
  bool zipExtraMode = false;
  int64_t arcRunningTotal = 0;  // ARC and PAK: compressed sizes so far, skipped records included
  int newestMethod = 0;     // ZIP: 0 none seen, 1 unknown method last, 2 method 8 last
  bool avSeen = false;      // ZIP: a member carries the -AV mark
  // Today's kinds: the viewed name (a lone compressed file's member is named after it), the
  // decoder memory allowed, the reader's own state (dropped when the walk ends), and the
  // library's words when the archive could not be read to its end (for the log only).
  std::string archiveName;
  int64_t decoderMemoryLimit = 0;
  std::shared_ptr<void> readerState;
  std::string readerError;
  bool memoryLimitHit = false;
  // Asked while a decode runs (empty: always yes); once it says no, the walk stops with
  // decodeStopped set and the session is to end.
  std::function<bool()> stillWanted;
  bool decodeStopped = false;
  bool sizesUnrecorded = false;  // a member had no compressed size: the total is the file's
};

enum class ListingLayout { kNormal, kCrc, kZipExtra };

struct CatalogueState {
  // The kind of the viewed file; after a self-extracting search the kind of the archive inside.
  int kind = kKindPlain;
  int readerKind = kKindPlain;
  int64_t archiveStart = 0;
  bool embeddedZip = false, embeddedLzh = false, embeddedArj = false;
  bool arjStubSeen = false;
  bool isArchive = false;    // members are extracted before display
  bool isPlainFile = false;  // shown as text
  bool handled = false;      // a member was processed in the pass, or a plain or GIF file
  bool viewingFlagArchive = false;

  WalkState walk;
  int64_t totalUncompressed = 0, totalCompressed = 0;
  bool compressedTotalUnknown = false;  // the totals line leaves the compressed figure blank
  int memberCount = 0;  // members counted in the last pass
  bool headerShown = false;
  bool listingAborted = false;
  bool anyLineShown = false;  // a member line was printed in this pass

  // Set by the prompt before a listing pass; the filter lasts until a command clears it.
  bool filterActive = false;
  std::string wildcard;
  ListingLayout layout = ListingLayout::kNormal;

  // The member table: members[1..memberIndex]; members[0] is never used.
  std::vector<Member> members;
  int memberIndex = 0;
  bool fillingPass = false;  // the next pass fills the table
  // Names of this file's members already in the flag archive (filling pass only).
  std::vector<std::string> flaggedNames;

  bool firstView = true;       // the file named at start-up, until its prompt first appears
  bool listingStopped = false; // the caller stopped the listing; read (and cleared) by the prompt
  bool afterDelete = false;    // the relisting after a delete: nothing is logged
  std::string emptyFileScreen; // the KXZRO variant, found once
  bool emptyFileScreenFound = false;
};

// The file being viewed: the board's file (s.targetFile), or in an archive opened inside it,
// the copy of the member that holds the archive (ViewLevel).
std::string ViewedFile(const Session& s);
// Its name: the last component of s.targetFile, upper case, or the member's name.
std::string ViewedName(const Session& s);
// The board's file's name, at any level: the one file the board itself can send.
std::string BoardFileName(const Session& s);
// How many archives are open inside the board's file (0 while the board's file is viewed).
int NestingDepth(const Session& s);

// The member table allocated anew (all zero) with the free-memory check that follows it.
void AllocateMemberTable(Session& s);

// Text from an archive made safe to show: every control byte (below 32, and 127) becomes "?",
// so that no name can drive the caller's terminal. `changed` tells whether one was replaced.
std::string SafeText(std::string text, bool* changed = nullptr);

// A stored member name after the common processing: blanks trimmed, upper case, control bytes
// made safe, the path cut off, and a name of 13 or more characters cut to its last 12.
struct NormalisedName {
  std::string name;
  bool hasPath = false;
  bool truncated = false;
  bool unsafe = false;  // it held control bytes
};
NormalisedName NormaliseMemberName(const std::string& stored);
// The member table's entry for a record of a reader of that kind, its status aside.
Member MemberOfRecord(const CatalogueRecord& rec, const NormalisedName& n, int readerKind);

// Member number (1-based) of the member with this name (compared upper case), 0 when none.
int FindMember(const CatalogueState& cat, const std::string& name);

// The DOS 8.3 wildcard match: ".TXT" means "*.TXT", "READ." means "READ.*", "?" matches exactly
// one real character, "*" (no dot) only names without extension. An empty name never matches.
bool MatchWildcard(const std::string& name, const std::string& pattern);

// Zip-extra layout available: a ZIP file whose last method-8-or-unknown member was not unknown.
bool ZipExtraAvailable(const CatalogueState& cat);

// The name rules for a requested file (no default extension added here); members' names follow
// them too.
bool IsValidViewName(const std::string& name);

// The names of the viewed file's members that the flag archive already holds (for the filling
// pass), and the number of members it holds, from its list file.
void LoadFlaggedNames(Session& s, const std::string& viewedName);

struct ArchiveReader;
class ArchiveSource;
// The directory reader of an archive kind (1-5, and today's kinds), null for any other.
const ArchiveReader* ReaderOfKind(int kind);

// The walk over the member directory that `reader` has been set up on: every record through the
// common processing (into the table on a filling pass) and the listing, closed with its totals.
// false: not even a first record could be read.
bool WalkDirectory(Session& s, const ArchiveReader& reader, ArchiveSource& src);

}  // namespace kx
