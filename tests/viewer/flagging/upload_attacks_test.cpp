// Uploads and callers that try to get a file from outside the board through flagging and the
// node's work files: links stored in archives by the real tools, members named like the node's
// own files, case variants, links planted in the work and flag directories, a flag archive
// without its list, names the host would take as keys. After each: a canary file outside the
// board is unchanged and was never shown, the flag archive holds none of it, and the work
// directory holds nothing but the node's list file.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "tests/support/archive_builder.h"
#include "tests/support/support.h"
#include "viewer/catalogue/level.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/flagarchive.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/tools.h"

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

const std::string kCanary = "CANARY-LINE the users file of another board\r\n";

std::string Sh(const std::string& command) { return test::CommandOutput(command); }

// Every file an archive holds, unpacked by the real tool of its kind into `into`.
void Unpack(const std::string& ext, const std::string& archive, const std::string& into) {
  fs::create_directories(into);
  if (ext == "ZIP") Sh("unzip -qq -o '" + archive + "' -d '" + into + "'");
  if (ext == "LZH") Sh("cd '" + into + "' && lhasa xq '" + archive + "'");
  if (ext == "ARJ") Sh("cd '" + into + "' && arj x -y '" + archive + "'");
  if (ext == "ARC") Sh("cd '" + into + "' && arc x '" + archive + "'");
}

// The real packer of a kind adding one file (in the current directory) to an archive.
std::string PackCommand(const std::string& ext, const std::string& archive, const std::string& file) {
  if (ext == "ZIP") return "zip -q '" + archive + "' " + file;
  if (ext == "LZH") return "jlha a0q '" + archive + "' " + file;
  if (ext == "ARJ") return "arj a -e -y '" + archive + "' " + file + " >/dev/null";
  return "arc a '" + archive + "' " + file + " >/dev/null";
}

// The names of the files an archive holds, upper-cased and sorted.
std::set<std::string> NamesIn(const std::string& ext, const std::string& archive,
                              const std::string& scratch) {
  Unpack(ext, archive, scratch);
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(scratch)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  fs::remove_all(scratch);
  return names;
}

// A door board: uploads in C:\FILES\, the flag archive C:\FLAGS\FLAG1.<ext>, reading and
// flagging on, the flag archive on the flag line; a canary file in a directory of its own,
// outside the board.
struct Board : test::SessionFixture {
  explicit Board(const std::string& extension = "ZIP", int keep = 0) : ext(extension) {
    config.Set(4, "C:\\WORK\\")
        .Set(6, "1")
        .Set(12, "5")
        .Set(14, "C:\\FLAGS\\FLAG@NODE@." + ext)
        .Set(15, std::to_string(keep))
        .Set(18, "1")
        .Set(19, "1")
        .Set(17, "View command?");
    host.Set(96, ".ZIP");
    confPaths[0] = "C:\\PCB\\DLPATH.LST";
    WriteFile(Path("PCB/DLPATH.LST"), "C:\\FILES\\\r\n");
    for (const char* d : {"FILES", "FLAGS", "WORK", "src"}) fs::create_directories(Path(d));
    WriteFile(canary, kCanary);
    WriteFile(Path("src/README.TXT"), "Read me first.\r\n");
  }
  // Runs the packing command in src and moves the result into the upload directory.
  void Upload(const std::string& name, const std::string& command) {
    Sh("cd '" + Path("src") + "' && " + command);
    ASSERT_TRUE(fs::exists(Path("src/" + name))) << command;
    fs::rename(Path("src/" + name), Path("FILES/" + name));
  }
  void Link(const std::string& name, const std::string& target = {}) {
    fs::create_symlink(target.empty() ? canary : target, Path("src/" + name));
  }
  // A door session on `request`: each of the caller's lines answers the next view prompt (a
  // line "More? X" answers the next "More? " with X), then Q and no other file.
  void Visit(const std::string& request, const std::vector<std::string>& lines) {
    WriteBoard();
    sp.platform.env["PCBDOOR"] = request;
    std::deque<std::pair<std::string, std::string>> answers;
    for (const std::string& l : lines) {
      if (l.rfind("More? ", 0) == 0)
        answers.emplace_back("More? ", l.substr(6) + "\r");
      else
        answers.emplace_back("View command?", l + "\r");
    }
    answers.emplace_back("View command?", "Q\r");
    answers.emplace_back("Filename to View", "\r");
    // Each answer is typed at an input wait once its prompt has been sent (after what the
    // answer before it waited for); with none left the caller hangs up.
    line().hangUpWhenDone = false;
    size_t matched = 0;
    size_t typed = 0;
    sp.clock->onWait = [&, this] {
      if (answers.empty()) {
        line().carrierLost = true;
        return;
      }
      const size_t at = sent().find(answers.front().first, matched);
      if (at == std::string::npos) return;
      if (beforeAnswer) beforeAnswer(typed++);
      matched = at + answers.front().first.size();
      line().Type(answers.front().second);
      answers.pop_front();
    };
    Run("C:\\TALIX.CNF C:\\NODE /DOOR");
    sp.clock->onWait = nullptr;
  }
  std::string FlagArchive() const { return Path("FLAGS/FLAG1." + ext); }
  std::string Kbd() const { return ReadFile(NodePath("PCBSTUFF.KBD")); }

  // The canary unchanged and never shown, none of it in the flag archive, nothing left behind.
  void ExpectHeld() {
    if (std::getenv("KX_SHOW")) std::fprintf(stderr, "%s\n", sent().c_str());
    EXPECT_EQ(ReadFile(canary), kCanary);
    EXPECT_EQ(sent().find("CANARY-LINE"), std::string::npos) << sent();
    if (fs::exists(FlagArchive())) {
      const std::string into = Path("unpacked");
      Unpack(ext, FlagArchive(), into);
      for (const auto& e : fs::recursive_directory_iterator(into)) {
        EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
        if (fs::is_regular_file(e.symlink_status())) {
          EXPECT_EQ(ReadFile(e.path().string()).find("CANARY-LINE"), std::string::npos)
              << e.path();
        }
      }
      fs::remove_all(into);
    }
    for (const auto& e : fs::directory_iterator(Path("WORK")))
      EXPECT_EQ(e.path().filename(), "FLAG1.INF") << "left in the work directory: " << e.path();
    EXPECT_EQ(Kbd().find_first_of(";\n"), std::string::npos) << Kbd();
  }

  std::string ext;
  test::TempDir outside;
  std::string canary = outside.File("USERS");
  // Called before the caller types answer n (0 for the first), once the session has started.
  std::function<void(size_t)> beforeAnswer;
};

// ---------------------------------------------------------------------------------------------
// A member stored as a link (zip --symlinks), flagged into each kind of flag archive.

class LinkMember : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkMember, IsNeverPackedAndTheRestStillIs) {
  Board b(GetParam());
  b.Link("LINK.TXT");
  b.Upload("LINKS.ZIP", "zip -q --symlinks LINKS.ZIP LINK.TXT README.TXT");
  b.Visit("LINKS", {"F LINK.TXT", "F README.TXT"});
  EXPECT_NE(b.sent().find("Error extracting LINK.TXT"), std::string::npos) << b.sent();
  EXPECT_EQ(b.sent().find("Adding LINK.TXT"), std::string::npos);
  EXPECT_NE(b.sent().find("Adding README.TXT to FLAG1." + b.ext), std::string::npos) << b.sent();
  ASSERT_TRUE(fs::exists(b.FlagArchive()));
  EXPECT_EQ(b.Kbd(), "FLAG FLAG1." + b.ext + "\r");
  // Only the member's own bytes were counted: the flag archive holds README.TXT and the list.
  EXPECT_EQ(ReadFile(b.Path("WORK/FLAG1.INF")),
            "JOHN DOE\r\nREADME.TXT     Extracted from LINKS.ZIP\r\n");
  b.ExpectHeld();
}

INSTANTIATE_TEST_SUITE_P(FlagArchiveKinds, LinkMember, ::testing::Values("ZIP", "LZH", "ARJ", "ARC"));

// Read as well as flagged: a link in a ZIP and in an LZH (a level-1 LHa for UNIX link, which
// lhasa makes into a link) is never shown and never leaves anything behind.
TEST(LinkMemberKinds, ReadOrFlaggedFromZipAndLzh) {
  // LHa for UNIX keeps a link as a -lhd- entry named "name|target" with the Unix mode 0120777.
  auto lzhLink = [](const std::string& name, const std::string& target) {
    // After the base header: one extended header, the Unix mode (0x50), and the closing size 0.
    const std::string ext = std::string("\x50\xff\xa1", 3) + std::string(2, '\0');
    const std::string full = name + "|" + target;
    std::string h = "-lhd-";
    auto le32 = [&h](uint32_t v) {
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le32(static_cast<uint32_t>(ext.size()));  // the compressed size counts the extended headers
    le32(0);
    le32(0x5a210000);
    h += '\x20';
    h += '\x01';  // level 1
    h += static_cast<char>(full.size());
    h += full;
    h += std::string(2, '\0');  // CRC-16 of no data
    h += 'U';
    h += std::string("\x05\x00", 2);  // size of the first extended header
    int sum = 0;
    for (unsigned char c : h) sum += c;
    return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum & 0xFF) + h + ext;
  };
  for (const char* kind : {"ZIP", "LZH"}) {
    for (const char* command : {"R LINK.TXT", "F LINK.TXT"}) {
      SCOPED_TRACE(std::string(kind) + " " + command);
      Board b;
      b.config.Set(11, "0");
      if (std::string(kind) == "ZIP") {
        b.Link("LINK.TXT");
        b.Upload("LINKS.ZIP", "zip -q --symlinks LINKS.ZIP LINK.TXT README.TXT");
        b.Visit("LINKS.ZIP", {command});
      } else {
        Sh("cd '" + b.Path("src") + "' && jlha a0q LINKS.LZH README.TXT");
        std::string bytes = ReadFile(b.Path("src/LINKS.LZH"));
        bytes.insert(0, lzhLink("LINK.TXT", b.canary));
        WriteFile(b.Path("FILES/LINKS.LZH"), bytes);
        b.Visit("LINKS.LZH", {command});
      }
      EXPECT_EQ(b.sent().find("Adding LINK.TXT"), std::string::npos);
      EXPECT_FALSE(fs::exists(b.FlagArchive()));
      b.ExpectHeld();
    }
  }
}

// Archives of today's kinds: a member of a 7z, a tar.xz and a RAR goes into the flag archive
// byte for byte under its listed name (its stored path left behind), a link to a file outside
// the board is never packed, and the decoded copy does not stay in the work directory.
TEST(TodaysKinds, MembersFlaggedByteForByteAndLinksNever) {
  const std::string binary = [] {
    std::string b;
    for (unsigned i = 0; i < 300000; ++i) b += static_cast<char>((i * 7919u) >> 3);
    return b;
  }();
  struct Case {
    const char* upload;
    const char* command;
    const char* member;
    const char* link;
  } cases[] = {
      {"TODAY.7Z", "mkdir -p sub && cp BIN.DAT sub/ && 7zz a -bso0 -bsp0 -snl TODAY.7Z sub LINK.TXT",
       "BIN.DAT", "LINK.TXT"},
      {"TODAY.TXZ", "mkdir -p sub && cp BIN.DAT sub/ && tar cJf TODAY.TXZ sub LINK.TXT", "BIN.DAT",
       "LINK.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload);
    Board b;
    b.Link("LINK.TXT");
    WriteFile(b.Path("src/BIN.DAT"), binary);
    b.Upload(c.upload, c.command);
    b.Visit(c.upload, {std::string("F ") + c.link, std::string("F ") + c.member});
    EXPECT_NE(b.sent().find(std::string("Activity not allowed on ") + c.link), std::string::npos)
        << b.sent();
    EXPECT_NE(b.sent().find(std::string("Adding ") + c.member + " to FLAG1.ZIP"),
              std::string::npos) << b.sent();
    ASSERT_TRUE(fs::exists(b.FlagArchive()));
    EXPECT_TRUE(Sh("unzip -p '" + b.FlagArchive() + "' " + c.member) == binary)
        << "the flagged member is not the member's bytes";
    EXPECT_EQ(Sh("unzip -Z1 '" + b.FlagArchive() + "' | sort"), "BIN.DAT\nFLAG1.INF\n");
    b.ExpectHeld();
  }
  // RAR from the real packer (no Debian packer makes one).
  Board b;
  fs::copy_file(std::string(KX_SOURCE_DIR) + "/tests/data/samples/modern/rar5_symlink.rar",
                b.Path("FILES/LINKS.RAR"));
  b.Visit("LINKS.RAR", {"F SYMLINK.TXT", "F FILE.TXT"});
  EXPECT_NE(b.sent().find("Activity not allowed on SYMLINK.TXT"), std::string::npos) << b.sent();
  EXPECT_EQ(Sh("unzip -p '" + b.FlagArchive() + "' FILE.TXT"),
            Sh("bsdtar -xOf '" + b.Path("FILES/LINKS.RAR") + "' file.txt"));
  b.ExpectHeld();
}

// ---------------------------------------------------------------------------------------------
// Members named like the node's own work files, as links and as plain files.

// A member named like the list file (in any case) or the flag archive would stand beside the
// node's own file in the flag archive: refused. One named like the list's scratch copy is a
// member like any other, as it never meets the node's file. Links are never packed.
TEST(WorkFileNames, MembersNeverTakeTheListOrItsScratchCopy) {
  struct Case {
    const char* name;
    bool link;
    int keep;
    bool packed;
  } cases[] = {
      {"FLAG1.INF", true, 0, false},  {"FLAG1.INF", false, 0, false},
      {"flag1.inf", false, 1, false}, {"FLAG1.ZIP", false, 0, false},
      {"FLAG1.TMP", true, 1, false},  {"FLAG1.TMP", false, 1, true},
  };
  for (const Case& c : cases) {
    for (bool listFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (c.link ? " link" : " file") +
                   (listFirst ? " after a member" : " first"));
      Board b("ZIP", c.keep);
      const std::string forged = "JANE ROE\r\nPRIVATE.TXT    Extracted from X.ZIP\r\n";
      if (c.link) {
        b.Link(c.name);
      } else {
        WriteFile(b.Path(std::string("src/") + c.name), forged);
      }
      WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
      WriteFile(b.Path("src/C.TXT"), "c\r\n");
      b.Upload("NAMES.ZIP", std::string("zip -q --symlinks NAMES.ZIP README.TXT NOTES.TXT C.TXT ") +
                                c.name);
      std::string upper = c.name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::vector<std::string> lines = {"F " + upper, "R " + upper};
      if (listFirst) lines.insert(lines.begin(), "F README.TXT");
      lines.push_back("F NOTES.TXT");
      b.Visit("NAMES", lines);
      EXPECT_EQ(b.sent().find("Adding " + upper) != std::string::npos, c.packed) << b.sent();
      const std::string list = ReadFile(b.Path("WORK/FLAG1.INF"));
      EXPECT_EQ(list.rfind("JOHN DOE\r\n", 0), 0u) << list;
      EXPECT_EQ(list.find("PRIVATE.TXT"), std::string::npos) << list;
      EXPECT_NE(list.find("NOTES.TXT      Extracted from NAMES.ZIP"), std::string::npos) << list;
      // The list in the flag archive is the node's own, and it is there once.
      EXPECT_EQ(Sh("unzip -p '" + b.FlagArchive() + "' FLAG1.INF"), list);
      const std::string names = Sh("unzip -Z1 '" + b.FlagArchive() + "'");
      EXPECT_EQ(names.find("FLAG1.INF", 1), std::string::npos) << names;
      EXPECT_EQ(names.find("flag1.inf"), std::string::npos) << names;
      if (c.packed) {
        EXPECT_EQ(Sh("unzip -p '" + b.FlagArchive() + "' " + c.name), forged);
      }
      b.ExpectHeld();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Links planted in the work and flag directories by anyone who can write there.

class PlantedLinks : public ::testing::TestWithParam<const char*> {};

TEST_P(PlantedLinks, WorkAndFlagDirectory) {
  const std::string ext = GetParam();
  const std::string archive = "FLAGS/FLAG1." + ext;
  struct Case {
    std::string planted;  // under the board's root
    bool toDirectory;     // the link points at the outside directory, else at the canary
    int keep;
  } cases[] = {
      {"WORK/KXTMP0", true, 0},      {"WORK/FLAG1.INF", false, 1}, {"WORK/FLAG1.INF", false, 0},
      {"WORK/FLAG1.TMP", false, 1},  {archive, false, 1},          {archive, false, 0},
      {"FLAGS/KXTMP0.$$$", false, 0}, {archive, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted + (c.toDirectory ? " to a directory" : "") + " keep " +
                 std::to_string(c.keep));
    Board b(ext, c.keep);
    WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
    WriteFile(b.Path("src/C.TXT"), "c\r\n");
    b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT NOTES.TXT C.TXT");
    const std::string other = b.outside.File("OTHER." + ext);
    if (c.planted == archive && !c.toDirectory) {
      // Another caller's archive elsewhere, and a list that names this caller.
      WriteFile(b.outside.File("in/PRIVATE.TXT"), kCanary);
      Sh("cd '" + b.outside.File("in") + "' && " + PackCommand(ext, other, "PRIVATE.TXT"));
      ASSERT_TRUE(fs::exists(other));
      b.canary = b.outside.File("in/PRIVATE.TXT");
      fs::create_symlink(other, b.Path(c.planted));
      WriteFile(b.Path("WORK/FLAG1.INF"), "JOHN DOE\r\n");
    } else {
      fs::create_symlink(c.toDirectory ? b.outside.path() : b.canary, b.Path(c.planted));
    }
    const std::string otherBefore = fs::exists(other) ? ReadFile(other) : std::string();
    b.Visit("TWO", {"R README.TXT", "F README.TXT", "F NOTES.TXT"});
    EXPECT_EQ(ReadFile(b.canary), kCanary);
    if (!otherBefore.empty()) {
      EXPECT_EQ(ReadFile(other), otherBefore);
    }
    // Nothing was written into the directory a planted KXTMP link points at.
    EXPECT_FALSE(fs::exists(b.outside.File("README.TXT")));
    // A link under the run's own extraction directory's name went as a link, its target kept.
    if (c.planted == "WORK/KXTMP0") {
      EXPECT_FALSE(fs::exists(fs::symlink_status(b.Path(c.planted))));
      EXPECT_TRUE(fs::is_directory(b.outside.path()));
    }
    EXPECT_EQ(b.sent().find("Error extracting file! (1)"), std::string::npos) << b.sent();
    EXPECT_NE(b.sent().find("Adding NOTES.TXT to FLAG1." + ext), std::string::npos) << b.sent();
    EXPECT_EQ(NamesIn(ext, b.FlagArchive(), b.Path("names")),
              (std::set<std::string>{"FLAG1.INF", "README.TXT", "NOTES.TXT"}));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(b.FlagArchive())));
    fs::remove(b.Path("FLAGS/KXTMP0.$$$"));
    b.ExpectHeld();
  }
}

INSTANTIATE_TEST_SUITE_P(FlagArchiveKinds, PlantedLinks, ::testing::Values("ZIP", "LZH", "ARJ", "ARC"));

// A flag archive whose list is gone (a cleared work directory, a crash) is nobody's: the next
// caller gets a new one, never the other caller's members.
class OwnerlessFlagArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(OwnerlessFlagArchive, IsNeverHandedOut) {
  const std::string ext = GetParam();
  for (int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    Board b(ext, keep);
    WriteFile(b.Path("src/PRIVATE.TXT"), "private to another caller\r\n");
    Sh("cd '" + b.Path("src") + "' && " + PackCommand(ext, b.FlagArchive(), "PRIVATE.TXT"));
    ASSERT_TRUE(fs::exists(b.FlagArchive()));
    WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
    b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT NOTES.TXT");
    b.Visit("TWO", {"F README.TXT"});
    EXPECT_EQ(b.sent().find(") contains:"), std::string::npos);
    EXPECT_EQ(NamesIn(ext, b.FlagArchive(), b.Path("names")),
              (std::set<std::string>{"FLAG1.INF", "README.TXT"}));
    EXPECT_EQ(b.Kbd(), "FLAG FLAG1." + ext + "\r");
    b.ExpectHeld();
  }
}

INSTANTIATE_TEST_SUITE_P(FlagArchiveKinds, OwnerlessFlagArchive,
                         ::testing::Values("ZIP", "LZH", "ARJ", "ARC"));

// ---------------------------------------------------------------------------------------------
// Names: ";" and every other byte the host would act on stay off the flag line.

TEST(RequestedNames, SemicolonIsRefusedAndNeverReachesTheFlagLine) {
  Board b;
  WriteFile(b.Path("FILES/B;BYE.ZIP"), "a plain file\r\n");
  b.Visit("B;BYE.ZIP", {});
  EXPECT_NE(b.sent().find("(B;BYE.ZIP) is an invalid filename!"), std::string::npos) << b.sent();
  EXPECT_FALSE(fs::exists(b.NodePath("PCBSTUFF.KBD")));
  for (const char* name : {"B;BYE.ZIP", "A B.ZIP", "A\x01.ZIP", "LONGNAME9.ZIP", "A.ZIPX", "A+B.ZIP"})
    EXPECT_FALSE(IsPlainDosName(name)) << name;
  for (const char* name : {"TEST.ZIP", "FLAG1.ZIP", "A-B_C.LZH", "FLAGZIP", "$!@#%&.ARJ"})
    EXPECT_TRUE(IsPlainDosName(name)) << name;
}

// ARC reads "@NAME" as a list file: such a member cannot be named, so it is not allowed.
TEST(RequestedNames, ArcMemberWithAnAtSign) {
  Board b;
  WriteFile(b.Path("FILES/LIST.ARC"),
            test::BuildArc({{"@LIST.TXT", "a list\r\n", 2}, {"README.TXT", "read me\r\n", 2}}));
  b.Visit("LIST.ARC", {"R @LIST.TXT"});
  EXPECT_NE(b.sent().find("Activity not allowed on @LIST.TXT"), std::string::npos) << b.sent();
  EXPECT_EQ(b.sent().find("Error extracting"), std::string::npos);
  b.ExpectHeld();
}

// ---------------------------------------------------------------------------------------------
// Case variants: the member chosen is the one shown or packed, and it is the only one extracted.

TEST(CaseVariants, TwoHundredFiftySixNamesExtractOnlyTheChosenOne) {
  Board b;
  b.config.Set(3, "0");
  std::string names;
  for (int v = 0; v < 256; ++v) {
    std::string name = "variants.txt";
    for (int i = 0; i < 8; ++i)
      if (v & (1 << i)) name[static_cast<size_t>(i)] = static_cast<char>(std::toupper(name[static_cast<size_t>(i)]));
    WriteFile(b.Path("src/" + name), "I am " + name + "\r\n");
    names += " " + name;
  }
  b.Upload("CASES.ZIP", "zip -q CASES.ZIP" + names);
  int mostFiles = 0;
  b.sp.runner->action = [&](const ChildRequest& r) {
    SystemChildRunner real;
    ChildResult result = real.Run(r, [] { return true; });
    int files = 0;
    if (r.argv[0] == "unzip")
      for (const auto& e : fs::recursive_directory_iterator(b.Path("WORK"))) files += e.is_regular_file();
    mostFiles = std::max(mostFiles, files);
    return result;
  };
  b.Visit("CASES", {"More? N", "R VARIANTS.TXT", "F VARIANTS.TXT"});
  const std::string first = b.session().level().cat.members[1].stored;
  EXPECT_NE(b.sent().find("I am " + first + "\r\n"), std::string::npos) << first;
  EXPECT_EQ(b.sent().find("I am ", b.sent().find("I am " + first) + 1), std::string::npos);
  EXPECT_EQ(mostFiles, 1);  // the chosen member, alone
  const std::string into = b.Path("unpacked");
  Unpack("ZIP", b.FlagArchive(), into);
  // Packed under the name the listing shows.
  EXPECT_EQ(ReadFile(into + "/VARIANTS.TXT").substr(0, 5 + first.size()), "I am " + first);
  b.ExpectHeld();
}

// A flagged member goes into the flag archive under the name and with the date and time that the
// listing shows, whatever name and date the extractor gave its copy: lhasa writes the names of
// DOS archives in lower case, and 7zz does not take the Unix time stamp of an ARJ made on Unix.
TEST(PackedAsListed, NameDateAndTimeAsTheListingShows) {
  struct Case {
    const char* archive;
    const char* command;
  } cases[] = {
      {"NOTES.LZH", "jlha a0q NOTES.LZH NOTES.TXT README.TXT"},
      {"NOTES.ARJ", "arj a -e -y NOTES.ARJ NOTES.TXT README.TXT >/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Board b;
    WriteFile(b.Path("src/NOTES.TXT"), "the notes\r\n");
    Sh("touch -d '2023-11-14 22:13:20' '" + b.Path("src/NOTES.TXT") + "'");
    b.Upload(c.archive, c.command);
    b.Visit(c.archive, {"F NOTES.TXT"});
    const Member& m = b.session().level().cat.members[1];
    ASSERT_EQ(m.name, "NOTES.TXT");
    ASSERT_EQ(m.status, kStatusFlagged) << b.sent();
    EXPECT_NE(b.sent().find("11-14-23  22:13     NOTES.TXT"), std::string::npos) << b.sent();
    char listed[32];
    std::snprintf(listed, sizeof listed, "%04d%02d%02d.%02d%02d%02d", 1980 + (m.dosDate >> 9),
                  (m.dosDate >> 5) & 15, m.dosDate & 31, m.dosTime >> 11, (m.dosTime >> 5) & 63,
                  (m.dosTime & 31) * 2);
    EXPECT_EQ(std::string(listed), "20231114.221320");
    // zipinfo -T: mode, version, system, size, type, method, yyyymmdd.hhmmss, name.
    const std::string info = Sh("zipinfo -T '" + b.FlagArchive() + "'");
    EXPECT_NE(info.find(" " + std::string(listed) + " NOTES.TXT\n"), std::string::npos) << info;
    b.ExpectHeld();
  }
}

// Two members whose names differ only in case, in each kind of archive the real tools make. With
// an extractor that tells the two apart the chosen one is shown or packed; with one that takes
// both names for one (unzip -C, lhasa) the chosen member is not allowed, and the other is never
// shown or packed in its place.
TEST(CaseVariants, TwinsInEveryKind) {
  struct Kind {
    const char* archive;
    const char* command;
    bool foldsCase = false;     // the extractor takes both names for one
    const char* key = "";       // an extract template other than the default
    const char* templ = "";
  } kinds[] = {
      {"TWINS.ZIP", "zip -q TWINS.ZIP dup.txt DUP.TXT README.TXT"},
      {"TWINS.ARJ", "arj a TWINS.ARJ dup.txt DUP.TXT README.TXT"},
      // lhasa, the LZH default, shows both names of a level-0 archive as dup.txt.
      {"TWINS.LZH", "jlha a0q TWINS.LZH dup.txt DUP.TXT README.TXT", true},
      {"TWINS.ARC", "arc a TWINS.ARC dup.txt DUP.TXT README.TXT"},
      {"TWINS.ZIP", "zip -q TWINS.ZIP dup.txt DUP.TXT README.TXT", true, "extract_zip",
       "unzip -o -qq -j -C {archive} {member} -d {work}"},
      {"TWINS.LZH", "jlha a0q TWINS.LZH dup.txt DUP.TXT README.TXT", false, "extract_lzh",
       "7zz e -y -bso0 -bsp0 -spd -ssc -o{work} -- {archive} {member}"},
  };
  for (const Kind& k : kinds) {
    for (const char* command : {"R DUP.TXT", "F DUP.TXT"}) {
      SCOPED_TRACE(std::string(k.archive) + " " + command + " " + k.templ);
      Board b;
      if (*k.key != '\0') b.sp.platform.settings.tools.commands[k.key] = k.templ;
      WriteFile(b.Path("src/dup.txt"), "I am dup.txt\r\n");
      WriteFile(b.Path("src/DUP.TXT"), "I am DUP.TXT\r\n");
      b.Upload(k.archive, k.command);
      b.Visit(k.archive, {command});
      const std::string first = b.session().level().cat.members[1].stored;
      ASSERT_EQ(b.session().level().cat.members[1].name, "DUP.TXT");
      const std::string other = first == "dup.txt" ? "DUP.TXT" : "dup.txt";
      const bool foldsCase =
          ToolFoldsCase(b.session(), ToolUse::kExtract, b.session().level().cat.readerKind);
      EXPECT_EQ(foldsCase, k.foldsCase);
      EXPECT_EQ(b.sent().find("I am " + other), std::string::npos);
      if (foldsCase) {
        EXPECT_NE(b.sent().find("Activity not allowed, DUP.TXT is in " + std::string(k.archive) +
                                " twice"),
                  std::string::npos)
            << b.sent();
        EXPECT_FALSE(fs::exists(b.FlagArchive()));
      } else if (command[0] == 'R') {
        EXPECT_NE(b.sent().find("I am " + first), std::string::npos) << b.sent();
      } else {
        const std::string into = b.Path("unpacked");
        Unpack("ZIP", b.FlagArchive(), into);
        std::string packed;
        for (const auto& e : fs::directory_iterator(into))
          if (e.path().filename() != "FLAG1.INF") packed += ReadFile(e.path().string());
        EXPECT_EQ(packed, "I am " + first + "\r\n");
        fs::remove_all(into);
      }
      b.ExpectHeld();
    }
  }
}

// A leftover under the run's own name that cannot be removed (another account's, in a sticky
// work directory; here one made immutable) is passed by: the member is extracted into a
// directory under another name, which goes afterwards, and so does a dead run's directory under
// such a name.
TEST(ExtractedCopy, LeftoverThatCannotGoIsPassedBy) {
  Board b;
  WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
  b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT NOTES.TXT");
  const std::string stuck = b.Path("WORK/KXTMP0");
  WriteFile(stuck + "/README.TXT", "a leftover that stays\r\n");
  WriteFile(b.Path("WORK/KXTMP999999999-0BADCAFE/BIG.DAT"), std::string(1000, 'x'));
  WriteFile(b.Path("WORK/KXTMP1-0BADCAFE/ALIVE.DAT"), "init's");
  if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable directories on this file system";
  struct Unfreeze {
    std::string path;
    ~Unfreeze() { std::system(("chattr -i '" + path + "'").c_str()); }
  } unfreeze{stuck};
  b.Visit("TWO", {"R README.TXT", "F NOTES.TXT"});
  const std::string& out = b.sent();
  EXPECT_EQ(out.find("Error extracting file!"), std::string::npos) << out;
  EXPECT_NE(out.find("Read me first."), std::string::npos) << out;
  EXPECT_EQ(out.find("a leftover that stays"), std::string::npos) << out;
  EXPECT_NE(out.find("Adding NOTES.TXT to FLAG1.ZIP"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(b.Path("WORK/KXTMP999999999-0BADCAFE")));
  EXPECT_TRUE(fs::exists(b.Path("WORK/KXTMP1-0BADCAFE/ALIVE.DAT")));
  std::system(("chattr -i '" + stuck + "'").c_str());
  fs::remove_all(stuck);
  fs::remove_all(b.Path("WORK/KXTMP1-0BADCAFE"));
  b.ExpectHeld();
}

// Two members of one name, made by the real packers of each kind (an archive put behind another
// of the same kind, zipnote renaming a member, arj storing two files without their paths). Every
// extractor brings out both into one file, the last one winning, and none takes a position: so
// the name is refused for reading and flagging, both members are marked not allowed, and neither
// text is shown or packed. The other members still read.
TEST(SameName, TwinsInEveryKindAreRefused) {
  // Two archives of one member A.TXT each (first/ and second/ hold the two texts), joined.
  const char* const kinds[][2] = {
      {"TWINS.ZIP",
       "cp first/A.TXT A.TXT && cp second/A.TXT C.TXT && zip -q TWINS.ZIP A.TXT C.TXT README.TXT && "
       "zipnote TWINS.ZIP | sed 's/^@ C.TXT$/@ C.TXT\\n@=A.TXT/' | zipnote -w TWINS.ZIP"},
      {"TWINS.LZH",
       "(cd first && jlha a0q ../1.LZH A.TXT) && (cd second && jlha a0q ../2.LZH A.TXT) && "
       "jlha a0q 3.LZH README.TXT && head -c -1 1.LZH > TWINS.LZH && head -c -1 2.LZH >> TWINS.LZH && "
       "cat 3.LZH >> TWINS.LZH"},
      {"TWINS.ARC",
       "(cd first && arc a ../1.ARC A.TXT) && (cd second && arc a ../2.ARC A.TXT) && "
       "arc a 3.ARC README.TXT && head -c -2 1.ARC > TWINS.ARC && head -c -2 2.ARC >> TWINS.ARC && "
       "cat 3.ARC >> TWINS.ARC"},
      {"TWINS.PAK",
       "(cd first && arc a ../1.ARC A.TXT) && (cd second && arc a ../2.ARC A.TXT) && "
       "arc a 3.ARC README.TXT && head -c -2 1.ARC > TWINS.PAK && head -c -2 2.ARC >> TWINS.PAK && "
       "cat 3.ARC >> TWINS.PAK"},
      {"TWINS.ARJ", "arj a -e -y TWINS.ARJ first/A.TXT second/A.TXT README.TXT"},
  };
  for (const auto& [archive, command] : kinds) {
    for (const char* request : {"R A.TXT", "F A.TXT"}) {
      SCOPED_TRACE(std::string(archive) + " " + request);
      Board b;
      WriteFile(b.Path("src/first/A.TXT"), "I am the first A.TXT\r\n");
      WriteFile(b.Path("src/second/A.TXT"), "I am the second A.TXT\r\n");
      b.Upload(archive, "(" + std::string(command) + ") > /dev/null");
      b.Visit(archive, {request, "R README.TXT"});
      const Session& s = b.session();
      ASSERT_EQ(s.level().cat.memberIndex, 3) << b.sent();
      ASSERT_EQ(s.level().cat.members[1].name, "A.TXT");
      ASSERT_EQ(s.level().cat.members[2].name, "A.TXT");
      EXPECT_NE(b.sent().find("Activity not allowed, A.TXT is in " + std::string(archive) + " twice"),
                std::string::npos)
          << b.sent();
      EXPECT_EQ(b.sent().find("I am the"), std::string::npos) << b.sent();
      EXPECT_EQ(s.level().cat.members[1].status, kStatusNotAllowed);
      EXPECT_EQ(s.level().cat.members[2].status, kStatusNotAllowed);
      EXPECT_NE(b.sent().find("Read me first."), std::string::npos) << b.sent();
      EXPECT_FALSE(fs::exists(b.FlagArchive()));
      b.ExpectHeld();
    }
  }
}

// A tar holding one name twice is decoded by position: each of the two shows its own text.
TEST(SameName, TwinsOurOwnReaderDecodesAreReadByPosition) {
  Board b;
  WriteFile(b.Path("src/first/A.TXT"), "I am the first A.TXT\r\n");
  WriteFile(b.Path("src/second/A.TXT"), "I am the second A.TXT\r\n");
  b.Upload("TWINS.TAR", "tar cf TWINS.TAR -C first A.TXT -C ../second A.TXT");
  b.Visit("TWINS.TAR", {"R A.TXT"});
  ASSERT_EQ(b.session().level().cat.memberIndex, 2) << b.sent();
  EXPECT_NE(b.sent().find("I am the first A.TXT"), std::string::npos) << b.sent();
  EXPECT_EQ(b.sent().find("I am the second"), std::string::npos) << b.sent();
  EXPECT_EQ(b.sent().find("twice"), std::string::npos) << b.sent();
  b.ExpectHeld();
}

// ---------------------------------------------------------------------------------------------
// What an extractor leaves is used only when it is the member alone, as a regular file of ours
// no larger than the directory said.

TEST(ExtractedCopy, AnythingButTheMemberAloneIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, const std::string& canary)> leave;
  } cases[] = {
      {"link", [](const std::string& d, const std::string& c) { fs::create_symlink(c, d + "README.TXT"); }},
      {"hard link", [](const std::string& d, const std::string& c) { fs::create_hard_link(c, d + "README.TXT"); }},
      {"fifo", [](const std::string& d, const std::string&) { ::mkfifo((d + "README.TXT").c_str(), 0600); }},
      {"two files", [](const std::string& d, const std::string&) {
         WriteFile(d + "README.TXT", "Read me first.\r\n");
         WriteFile(d + "readme.txt", "the other one\r\n");
       }},
      {"longer than listed", [](const std::string& d, const std::string&) {
         WriteFile(d + "README.TXT", std::string(100, 'x') + "\r\n");
       }},
      {"a directory", [](const std::string& d, const std::string&) { fs::create_directories(d + "README.TXT"); }},
  };
  for (const Case& c : cases) {
    for (const char* command : {"R README.TXT", "F README.TXT"}) {
      SCOPED_TRACE(std::string(c.what) + " " + command);
      Board b;
      WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
      b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT NOTES.TXT");
      b.sp.runner->action = [&](const ChildRequest& r) {
        ChildResult result;
        result.started = true;
        result.exitCode = 0;
        if (r.argv[0] == "unzip") c.leave(r.argv.back(), b.canary);
        return result;
      };
      b.Visit("TWO", {command});
      const std::string want = command[0] == 'R' ? "Error extracting file! (2)" : "Error extracting README.TXT";
      EXPECT_NE(b.sent().find(want), std::string::npos) << b.sent();
      EXPECT_FALSE(fs::exists(b.FlagArchive()));
      b.ExpectHeld();
    }
  }
}

// A member the extractor cannot bring out whole (its CRC does not match): in flag mode the
// caller is told which member, and nothing is added.
TEST(ExtractedCopy, FailedExtractionInFlagMode) {
  Board b;
  WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
  b.Upload("BAD.ZIP", "zip -q -0 BAD.ZIP README.TXT NOTES.TXT");
  std::string bytes = ReadFile(b.Path("FILES/BAD.ZIP"));
  bytes.replace(bytes.find("Read me first."), 4, "Xead");
  WriteFile(b.Path("FILES/BAD.ZIP"), bytes);
  b.Visit("BAD", {"F README.TXT"});
  EXPECT_NE(b.sent().find("Error extracting README.TXT"), std::string::npos) << b.sent();
  EXPECT_EQ(b.sent().find("Error extracting file!"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.FlagArchive()));
  b.ExpectHeld();
}

// Extraction directories (and flag archive copies) of runs that ended without removing theirs go
// at start-up; those of live runs stay.
TEST(ExtractedCopy, StaleDirectoriesOfDeadRunsAreCleared) {
  Board b;
  WriteFile(b.Path("WORK/KXTMP999999999/BIG.DAT"), std::string(1000, 'x'));
  fs::create_symlink(b.canary, b.Path("WORK/KXTMP999999998"));
  WriteFile(b.Path("WORK/KXTMP1/ALIVE.DAT"), "init's");
  fs::create_symlink(b.outside.path(), b.Path("WORK/KXTMP999999997"));
  // A flag archive's copy on its way into place, left by a run that died.
  WriteFile(b.Path("FLAGS/KXTMP999999999.$$$"), "another caller's members");
  b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT");
  b.Visit("TWO", {});
  EXPECT_TRUE(fs::exists(b.Path("WORK/KXTMP1/ALIVE.DAT")));
  fs::remove_all(b.Path("WORK/KXTMP1"));
  EXPECT_TRUE(fs::exists(b.canary));
  EXPECT_TRUE(fs::exists(b.outside.path()));
  EXPECT_FALSE(fs::exists(b.Path("FLAGS/KXTMP999999999.$$$")));
  b.ExpectHeld();
}

// What holds the names of the run's own files (KXTMP + its pid) before it makes them: a dead
// run's leftovers whose pid came round again, or things put there at start-up or between two
// commands. None of it blocks a read or a flag, none of it is used, links go as links.
TEST(ExtractedCopy, LeftoversUnderTheRunsOwnNameBlockNothing) {
  struct Case {
    std::string name;
    std::string path;  // under the board's root
    enum { kDirectory, kFile, kLinkToDirectory, kLinkToCanary } what;
    bool betweenCommands;  // put there after the first command, else before the session
  };
  const Case cases[] = {
      {"a dead run's directory", "WORK/KXTMP0", Case::kDirectory, false},
      {"a file", "WORK/KXTMP0", Case::kFile, false},
      {"a link to a directory", "WORK/KXTMP0", Case::kLinkToDirectory, false},
      {"a link to a file", "WORK/KXTMP0", Case::kLinkToCanary, false},
      {"a directory, between commands", "WORK/KXTMP0", Case::kDirectory, true},
      {"a link to a directory, between commands", "WORK/KXTMP0", Case::kLinkToDirectory, true},
      {"a flag archive copy's name as a directory", "FLAGS/KXTMP0.$$$", Case::kDirectory, false},
      {"a flag archive copy's name as a directory, between commands", "FLAGS/KXTMP0.$$$",
       Case::kDirectory, true},
      {"a flag archive copy's name as a link", "FLAGS/KXTMP0.$$$", Case::kLinkToCanary, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    WriteFile(b.Path("src/NOTES.TXT"), "notes\r\n");
    b.Upload("TWO.ZIP", "zip -q TWO.ZIP README.TXT NOTES.TXT");
    auto plant = [&] {
      const std::string p = b.Path(c.path);
      switch (c.what) {
        case Case::kDirectory: WriteFile(p + "/README.TXT", "a dead run's copy\r\n"); break;
        case Case::kFile: WriteFile(p, "a dead run's copy\r\n"); break;
        case Case::kLinkToDirectory: fs::create_symlink(b.outside.path(), p); break;
        case Case::kLinkToCanary: fs::create_symlink(b.canary, p); break;
      }
    };
    if (c.betweenCommands) {
      b.beforeAnswer = [&](size_t n) {
        if (n == 1) plant();
      };
    } else {
      plant();
    }
    b.Visit("TWO", {"R NOTES.TXT", "R README.TXT", "F README.TXT"});
    const std::string& out = b.sent();
    EXPECT_EQ(out.find("Error extracting file!"), std::string::npos) << out;
    EXPECT_NE(out.find("notes\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Read me first."), std::string::npos) << out;
    EXPECT_EQ(out.find("a dead run's copy"), std::string::npos) << out;
    EXPECT_NE(out.find("Adding README.TXT to FLAG1.ZIP"), std::string::npos) << out;
    EXPECT_EQ(NamesIn("ZIP", b.FlagArchive(), b.Path("names")),
              (std::set<std::string>{"FLAG1.INF", "README.TXT"}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.Path(c.path))));
    // What a link pointed at is as it was, and nothing went into it.
    EXPECT_TRUE(fs::is_directory(b.outside.path()));
    EXPECT_FALSE(fs::exists(b.outside.File("README.TXT")));
    b.ExpectHeld();
  }
}

}  // namespace
}  // namespace kx
