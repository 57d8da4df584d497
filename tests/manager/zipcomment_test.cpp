#include "manager/zipcomment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "common/zipend.h"
#include "tests/manager/fixture.h"

namespace kx::test {
namespace {

std::string Le16Text(size_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Standard output of a command.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

bool UnzipTestPasses(const std::filesystem::path& p) {
  return std::system(("unzip -tqq " + Quoted(p) + " > /dev/null 2>&1").c_str()) == 0;
}

// The modification time to the nanosecond.
int64_t ModTime(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(ZipCommentPureTest, AdvertisementStrippedBehindCrLf) {
  EXPECT_EQ(AdvertisementComment("Call us!\r\n\x1A"), "\r\nCall us!\r");
  EXPECT_EQ(AdvertisementComment("A\n\n\x1A\n\x1A"), "\r\nA");
  EXPECT_EQ(AdvertisementComment(""), "\r\n");
}

TEST(ZipCommentPureTest, ViewLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(CommentViewLines("", 22), V{""});
  EXPECT_EQ(CommentViewLines("\r\nHello\r\nWorld\n\x1A", 22), (V{"", "Hello", "World"}));
  EXPECT_EQ(CommentViewLines("a\nb", 22), (V{"a", "b"}));
  EXPECT_EQ(CommentViewLines("1\r\n2\r\n3\r\n", 2), (V{"1", "2"}));
  EXPECT_EQ(CommentViewLines(std::string(100, 'x'), 22), V{std::string(80, 'x')});
}

TEST(ZipCommentPureTest, EarlierRecordInFrontOfTheLastSignature) {
  // A real record with a comment that holds a whole false record (length 0) inside it.
  std::string falseRecord = std::string("PK\x05\x06", 4) + std::string(16, '\0') + Le16Text(0);
  std::string comment = falseRecord + "cd";
  // 40 bytes of "central directory" in front: the real record's directory (offset 0, size 40)
  // leads to it exactly.
  std::string file = std::string(40, 'z') + "PK\x05\x06" + std::string(8, '\0') + Le16Text(40) +
                     std::string(6, '\0') + Le16Text(comment.size()) + comment;
  const size_t last = *LastEndSignature(file);
  EXPECT_EQ(last, 40u + 22);
  EXPECT_EQ(FindEarlierZipEnd(file, 0, last), 40u);
  // Inside a window that starts later in the file, offsets are the window's, the check the file's.
  EXPECT_EQ(FindEarlierZipEnd(std::string_view(file).substr(10), 10, last - 10), 30u);
  EXPECT_EQ(FindEarlierZipEnd(std::string_view(file).substr(10), 0, last - 10), std::nullopt);
  // The real record alone is no second one, and a signature whose directory does not lead to
  // it is none either.
  EXPECT_EQ(FindEarlierZipEnd(file, 0, 40), std::nullopt);
  std::string stray = file;
  stray[40 + 12] = 41;
  EXPECT_EQ(FindEarlierZipEnd(stray, 0, last), std::nullopt);
  EXPECT_EQ(FindEarlierZipEnd("PK\x05\x06", 0, 0), std::nullopt);
  EXPECT_EQ(FindEarlierZipEnd("", 0, 0), std::nullopt);
}

class ZipCommentTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    StandardConfig();
    WriteFile(root_ / "readme.txt", "Read me first.\n");
    WriteFile(root_ / "data.bin", std::string(3000, '\x07'));
  }
  // A ZIP made by zip; comment: the archive comment to give it (empty = none).
  std::filesystem::path MakeZip(const std::string& name, const std::string& comment = "") {
    std::filesystem::path p = root_ / name;
    Shell("cd " + Quoted(root_) + " && zip -q " + Quoted(p) + " readme.txt data.bin");
    if (!comment.empty()) {
      WriteFile(root_ / "comment.in", comment);
      Shell("zip -qz " + Quoted(p) + " < " + Quoted(root_ / "comment.in"));
    }
    return p;
  }
  // A self-extracting program: the extractor stub with the archive behind it, offsets adjusted.
  std::filesystem::path MakeSfx(const std::string& name) {
    std::filesystem::path zip = MakeZip("inner.zip");
    std::filesystem::path p = root_ / name;
    Shell("cat /usr/bin/unzipsfx " + Quoted(zip) + " > " + Quoted(p) + " && zip -qA " + Quoted(p));
    std::filesystem::remove(zip);
    return p;
  }
  // An old stamp with an odd second and a fraction: all of it comes back after a rewrite.
  void Stamp(const std::filesystem::path& p) {
    Shell("touch -d '1994-03-09 07:05:01.123456789' " + Quoted(p));
  }
  // Offset of the real end record: the last signature whose comment reaches the end.
  static size_t RecordOffset(const std::string& bytes) {
    for (size_t at = bytes.rfind("PK\x05\x06"); at != std::string::npos; at = bytes.rfind("PK\x05\x06", at - 1)) {
      size_t n = static_cast<unsigned char>(bytes[at + 20]) | (static_cast<unsigned char>(bytes[at + 21]) << 8);
      if (at + 22 + n == bytes.size()) return at;
      if (at == 0) break;
    }
    return std::string::npos;
  }
  // Runs one item on the file and quits.
  void RunItem(const std::filesystem::path& p, int key) {
    Keys({key});
    AtIdle([this] { Keys({kKeyEsc}); });
    EXPECT_TRUE(Run(p.string()));
  }
};

TEST_F(ZipCommentTest, ViewWithoutComment) {
  std::filesystem::path zip = MakeZip("plain.zip");
  Keys({'E'});
  AtIdle([this] {
    EXPECT_EQ(TextAt(1, 1, 35), "ZIP comment contained in PLAIN.ZIP ");
    EXPECT_EQ(TextAt(1, 1, 38), "ZIP comment contained in PLAIN.ZIP is:");
    EXPECT_TRUE(AttrAt(1, 1, 38, 15));
    EXPECT_EQ(Row(2), std::string(80, ' '));
    EXPECT_EQ(TextAt(3, 1, 20), "[ NO COMMENT FOUND ]");
    EXPECT_TRUE(AttrAt(3, 1, 20, 14));
    EXPECT_EQ(Row(4), std::string(80, ' '));
    EXPECT_EQ(TextAt(5, 1, 25), "Press any key to continue");
    EXPECT_TRUE(AttrAt(5, 1, 25, 15));
    EXPECT_EQ(sp_->platform.screen->cursorRow(), 5);
    EXPECT_EQ(sp_->platform.screen->cursorCol(), 26);
    Keys({'x'});
  });
  AtIdle([this] {
    EXPECT_TRUE(AttrAt(10, 22, 40, 62));  // the menu again
    Keys({kKeyEsc});
  });
  EXPECT_TRUE(Run(zip.string()));
}

TEST_F(ZipCommentTest, ViewShowsAtMost22Lines) {
  std::string comment;
  for (int i = 1; i <= 30; ++i) comment += "Line " + std::to_string(i) + "\n";
  std::filesystem::path zip = MakeZip("long.zip", comment);
  Keys({'e'});
  AtIdle([this] {
    for (int i = 1; i <= 22; ++i) {
      std::string want = "Line " + std::to_string(i);
      EXPECT_EQ(TextAt(1 + i, 1, want.size() + 1), want + " ") << i;
      EXPECT_EQ(At(1 + i, 1).attr, 14);
    }
    EXPECT_EQ(Row(24), std::string(80, ' '));
    EXPECT_EQ(TextAt(25, 1, 25), "Press any key to continue");
    Keys({kKeyEnter});
  });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(zip.string()));
}

TEST_F(ZipCommentTest, AddAndDeleteAreByteExactAndKeepTheStamp) {
  const std::string adv = "Downloaded from the Karu-Xeta BBS\r\n+1 555 0100\r\n\x1A";
  WriteFile(root_ / "KXMMADV.TXT", adv);
  const std::string written = "\r\nDownloaded from the Karu-Xeta BBS\r\n+1 555 0100\r";
  std::string longComment(1500, 'c');
  struct Case {
    std::string name;
    std::function<std::filesystem::path()> make;
  };
  const Case cases[] = {
      {"no comment", [&] { return MakeZip("plain.zip"); }},
      {"longer comment", [&] { return MakeZip("commented.zip", longComment); }},
      {"self-extracting", [&] { return MakeSfx("setup.exe"); }},
  };
  for (const auto& c : cases) {
    std::filesystem::path file = c.make();
    Stamp(file);
    const int64_t stamp = ModTime(file);
    const std::string before = ReadFile(file);
    const size_t e = RecordOffset(before);
    ASSERT_NE(e, std::string::npos) << c.name;

    RunItem(file, 'F');
    std::string added = ReadFile(file);
    EXPECT_EQ(added, before.substr(0, e + 20) + Le16Text(written.size()) + written) << c.name;
    EXPECT_EQ(added.size(), e + 22 + written.size());
    EXPECT_EQ(ModTime(file), stamp) << c.name;
    EXPECT_TRUE(UnzipTestPasses(file)) << c.name;
    EXPECT_NE(Output("unzip -z " + Quoted(file)).find("Downloaded from the Karu-Xeta BBS"), std::string::npos);

    SetUp();  // a fresh run of the manager on the same file
    file = root_ / file.filename();
    WriteFile(file, added);
    Stamp(file);
    WriteFile(root_ / "KXMMADV.TXT", adv);
    RunItem(file, 'G');
    std::string deleted = ReadFile(file);
    EXPECT_EQ(deleted, before.substr(0, e + 20) + Le16Text(0)) << c.name;
    EXPECT_EQ(ModTime(file), stamp) << c.name;
    EXPECT_TRUE(UnzipTestPasses(file)) << c.name;
    EXPECT_EQ(Output("unzip -z " + Quoted(file)).find("Karu-Xeta"), std::string::npos);
    SetUp();
    WriteFile(root_ / "KXMMADV.TXT", adv);
  }
}

// Uploads carry bytes behind the end record; the archive is still whole (unzip takes it), so
// the comment is written behind the record and what followed is cut.
TEST_F(ZipCommentTest, BytesBehindTheEndRecordAreCut) {
  const std::string adv = "Found on the Karu-Xeta BBS\r\n";
  const std::string written = "\r\nFound on the Karu-Xeta BBS\r";
  auto xmodem = [](const std::string& bytes, size_t) {
    return bytes + std::string(128 - bytes.size() % 128, '\x1A');
  };
  struct Case {
    std::string name;
    bool sfx;
    std::function<std::string(const std::string&, size_t)> spoil;  // (archive, record offset)
  };
  const Case cases[] = {
      {"XMODEM padding", false, xmodem},
      {"trailer", false, [](const std::string& b, size_t) { return b + "-- uploaded by a caller --\r\n"; }},
      {"comment length beyond the end", false,
       [](const std::string& b, size_t e) { return b.substr(0, e + 20) + Le16Text(300) + "\r\nshort"; }},
      {"padded self-extracting program", true, xmodem},
  };
  for (const auto& c : cases) {
    std::filesystem::path file = c.sfx ? MakeSfx("setup.exe") : MakeZip("upload.zip");
    const std::string before = ReadFile(file);
    const size_t e = RecordOffset(before);
    ASSERT_NE(e, std::string::npos) << c.name;
    const std::string spoiled = c.spoil(before, e);
    WriteFile(file, spoiled);
    ASSERT_TRUE(UnzipTestPasses(file)) << c.name << ": the archive itself must be whole";

    for (int key : {'F', 'G'}) {
      SetUp();  // a fresh run of the manager on the upload as it came
      file = root_ / file.filename();
      WriteFile(file, spoiled);
      WriteFile(root_ / "KXMMADV.TXT", adv);
      Stamp(file);
      const int64_t stamp = ModTime(file);
      RunItem(file, key);
      const std::string want = key == 'F' ? Le16Text(written.size()) + written : Le16Text(0);
      EXPECT_EQ(ReadFile(file), before.substr(0, e + 20) + want) << c.name << " " << char(key);
      EXPECT_TRUE(UnzipTestPasses(file)) << c.name << " " << char(key);
      EXPECT_EQ(ModTime(file), stamp) << c.name << " " << char(key);
      EXPECT_EQ(Output("unzip -z " + Quoted(file)).find("Karu-Xeta") != std::string::npos, key == 'F');
    }
    SetUp();
  }
}

TEST_F(ZipCommentTest, SignatureInsideTheComment) {
  std::filesystem::path zip = MakeZip("trap.zip");
  std::string bytes = ReadFile(zip);
  size_t e = RecordOffset(bytes);
  // The comment holds a whole false end record that claims a 5-byte comment of its own.
  std::string falseRecord = std::string("PK\x05\x06", 4) + std::string(16, '\0') + Le16Text(5);
  std::string comment = "\r\nvisit" + falseRecord + "\r\nbye\r\n";
  std::string trap = bytes.substr(0, e + 20) + Le16Text(comment.size()) + comment;
  WriteFile(zip, trap);

  // Viewing takes the later (false) record: its comment is what follows it.
  Keys({'E'});
  AtIdle([this] {
    // The 5 bytes behind the false record: CR LF "bye".
    EXPECT_EQ(Row(2), std::string(80, ' '));
    EXPECT_EQ(TextAt(3, 1, 4), "bye ");
    EXPECT_EQ(TextAt(5, 1, 25), "Press any key to continue");
    Keys({'x'});
  });
  // Delete: the real record and the false one disagree, so nothing is written.
  AtIdle([this] { Keys({'G'}); });
  AtWait([this] {
    EXPECT_EQ(TextAt(20, 14, 54), "Error: Two ZIP end records found; file left unchanged!");
    Keys({'x'});
  });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(zip.string()));
  EXPECT_EQ(ReadFile(zip), trap);
}

// Two ZIP files end to end: unzip and the viewer take the last end record, so they list the
// second archive. With the first one's end record near the file's end, the two disagree and
// neither add nor delete writes anything; further back, the comment goes behind the last one and
// the file lists the same members as before.
TEST_F(ZipCommentTest, GluedArchivesKeepWhatReadersList) {
  WriteFile(root_ / "evil.txt", "format c:\n");
  WriteFile(root_ / "KXMMADV.TXT", "Found on the Karu-Xeta BBS\r\n");
  struct Case {
    std::string name;
    std::string secondFiles;  // what the second (last) archive holds
    bool refused;
  };
  const Case cases[] = {
      {"small second archive", "readme.txt", true},
      {"small second archive with a comment", "readme.txt", true},
      {"second archive larger than the window", "readme.txt data.bin big.bin", false},
  };
  for (const Case& c : cases) {
    for (int key : {'F', 'G'}) {
      SetUp();
      WriteFile(root_ / "KXMMADV.TXT", "Found on the Karu-Xeta BBS\r\n");
      WriteFile(root_ / "evil.txt", "format c:\n");
      std::string big;
      for (int i = 0; i < 3000; ++i) big += static_cast<char>((i * 7919) % 251);
      WriteFile(root_ / "big.bin", big);
      const std::filesystem::path first = root_ / "first.zip", second = root_ / "second.zip";
      Shell("cd " + Quoted(root_) + " && zip -q " + Quoted(first) + " evil.txt && zip -q -0 " +
            Quoted(second) + " " + c.secondFiles);
      if (c.name.find("with a comment") != std::string::npos) {
        WriteFile(root_ / "comment.in", "old\n");
        Shell("zip -qz " + Quoted(second) + " < " + Quoted(root_ / "comment.in"));
      }
      const std::filesystem::path glued = root_ / "glued.zip";
      WriteFile(glued, ReadFile(first) + ReadFile(second));
      Stamp(glued);
      const int64_t stamp = ModTime(glued);
      const std::string before = ReadFile(glued);
      const std::string listed = Output("unzip -Z1 " + Quoted(glued) + " 2>/dev/null");
      ASSERT_NE(listed.find("readme.txt"), std::string::npos) << c.name;
      ASSERT_EQ(listed.find("evil.txt"), std::string::npos) << c.name;
      const int beepsBefore = sp_->screen->beeps;
      Keys({key});
      if (c.refused) {
        AtWait([this, &c] {
          EXPECT_EQ(TextAt(20, 14, 54), "Error: Two ZIP end records found; file left unchanged!")
              << c.name;
          Keys({'x'});
        });
      }
      AtIdle([this] { Keys({kKeyEsc}); });
      EXPECT_TRUE(Run(glued.string())) << c.name;
      EXPECT_EQ(sp_->screen->beeps, beepsBefore + (c.refused ? 1 : 0)) << c.name;
      EXPECT_EQ(ModTime(glued), stamp) << c.name;
      EXPECT_EQ(Output("unzip -Z1 " + Quoted(glued) + " 2>/dev/null"), listed)
          << c.name << " " << char(key);
      if (c.refused) {
        EXPECT_EQ(ReadFile(glued), before) << c.name << " " << char(key);
      } else {
        const std::string after = ReadFile(glued);
        EXPECT_EQ(after.substr(0, ReadFile(first).size()), ReadFile(first)) << c.name;
        EXPECT_EQ(Output("unzip -z " + Quoted(glued) + " 2>/dev/null").find("Karu-Xeta") != std::string::npos,
                  key == 'F') << c.name;
        EXPECT_EQ(Output("unzip -p " + Quoted(glued) + " readme.txt 2>/dev/null"), "Read me first.\n");
      }
    }
  }
}

TEST_F(ZipCommentTest, RefusalsLeaveTheFileUntouched) {
  // The signature alone, with bytes before and after it that make no archive.
  const std::string signatureOnly = std::string(1000, 'n') + "PK\x05\x06" + std::string(100, 'n');
  std::filesystem::path zip = MakeZip("keep.zip");
  WriteFile(root_ / "notzip.zip", std::string(5000, 'n'));
  WriteFile(root_ / "sigonly.zip", signatureOnly);
  WriteFile(root_ / "notes.txt", "not an archive");
  struct Case {
    std::string name, file;
    int key;
    std::string adv;  // KXMMADV.TXT; "-" = none
    int row, col;
    std::string message;  // "@" = the scratch directory
  };
  const Case cases[] = {
      // CR LF and 4073 characters: the record and its comment would not fit the last 4096 bytes.
      {"advertisement too long", "keep.zip", 'F', std::string(4073, 'a'), 20, 14,
       "Error: Advertisement is too long for a ZIP comment!"},
      {"no KXMMADV.TXT", "keep.zip", 'F', "-", 20, 20, "@/KXMMADV.TXT not found"},
      {"signature in the advertisement", "keep.zip", 'F', std::string("Visit PK\x05\x06 now", 14), 20, 14,
       "Error: Advertisement holds a ZIP end-record signature!"},
      {"no end record", "notzip.zip", 'G', "", 20, 14,
       "Error: Non-ZIP file detected or ZIP comment exceeds 4K!"},
      {"only the signature", "sigonly.zip", 'F', "Ad", 20, 14,
       "Error: Non-ZIP file detected or ZIP comment exceeds 4K!"},
      {"not a ZIP name", "notes.txt", 'E', "", 0, 0, ""},
  };
  for (Case c : cases) {
    std::filesystem::path file = root_ / c.file;
    Stamp(file);
    const std::string before = ReadFile(file);
    const int64_t stamp = ModTime(file);
    std::filesystem::remove(root_ / "KXMMADV.TXT");
    if (c.adv != "-") WriteFile(root_ / "KXMMADV.TXT", c.adv);
    if (size_t at = c.message.find('@'); at != std::string::npos) c.message.replace(at, 1, root_.string());
    int beepsBefore = sp_->screen->beeps;
    Keys({c.key});
    AtWait([&] {
      if (c.row) {
        EXPECT_EQ(TextAt(c.row, c.col, c.message.size()), c.message) << c.name;
        EXPECT_TRUE(AttrAt(c.row, c.col, c.message.size(), 12)) << c.name;
      }
      Keys({'x'});
    });
    AtIdle([this] { Keys({kKeyEsc}); });
    Run(file.string());
    EXPECT_EQ(sp_->screen->beeps, beepsBefore + 1) << c.name;
    EXPECT_EQ(ReadFile(file), before) << c.name;
    EXPECT_EQ(ModTime(file), stamp) << c.name;
    SetUp();
    MakeZip("keep.zip");
    WriteFile(root_ / "notzip.zip", std::string(5000, 'n'));
    WriteFile(root_ / "sigonly.zip", signatureOnly);
    WriteFile(root_ / "notes.txt", "not an archive");
  }
  // The largest advertisement that fits is written, and shown and taken off again.
  WriteFile(root_ / "KXMMADV.TXT", std::string(4072, 'a'));
  std::filesystem::path big = MakeZip("big.zip");
  const std::string plain = ReadFile(big);
  const size_t e = RecordOffset(plain);
  RunItem(big, 'F');
  EXPECT_TRUE(UnzipTestPasses(big));
  EXPECT_EQ(ReadFile(big).size(), e + 4096);
  Keys({'E'});
  AtIdle([this] {
    EXPECT_EQ(Row(3), std::string(80, 'a'));
    Keys({'x'});
  });
  AtIdle([this] { Keys({'G'}); });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(big.string()));
  EXPECT_EQ(ReadFile(big), plain);
}

// A write that fails half way (the file-size limit stands in for a full disk) leaves the
// original archive as it was, and the failure is shown.
TEST_F(ZipCommentTest, FailedWriteLeavesTheArchiveReadable) {
  std::filesystem::path zip = MakeZip("full.zip", "old comment\n");
  Stamp(zip);
  const std::string before = ReadFile(zip);
  WriteFile(root_ / "KXMMADV.TXT", std::string(4000, 'A') + "\r\n");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(before.size() + 1000);
    setrlimit(RLIMIT_FSIZE, &rl);
    bool shown = false;
    Keys({'F'});
    AtWait([&] {
      // The disk-full code of the DOS programs, not the system's own number.
      shown = TextAt(20, 14, 40) == "Error: 61 while writing the ZIP comment!";
      Keys({'x'});
    });
    AtIdle([this] { Keys({kKeyEsc}); });
    bool ended = Run(zip.string());
    _exit(shown && ended ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failure was not shown";
  EXPECT_EQ(ReadFile(zip), before);
  EXPECT_TRUE(UnzipTestPasses(zip));
  EXPECT_NE(Output("unzip -z " + Quoted(zip)).find("old comment"), std::string::npos);

  // The rewrite itself, failing while the comment grows past the limit.
  int error = 0;
  pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(before.size() + 10);
    setrlimit(RLIMIT_FSIZE, &rl);
    bool ok = RewriteZipComment(zip.string(), static_cast<int64_t>(RecordOffset(before)),
                                std::string(30000, 'B'), error);
    _exit(!ok && error == EFBIG ? 0 : 1);
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(zip), before);
  EXPECT_TRUE(UnzipTestPasses(zip));
}

// The file named is the one shown and rewritten, also beside a twin whose name differs from it
// only in case; the viewer and the batch files are handed that file too.
TEST_F(ZipCommentTest, KeepsToTheFileTypedBesideACaseTwin) {
  WriteFile(root_ / "KXMMADV.TXT", "Found on the Karu-Xeta BBS\r\n");
  std::filesystem::path named = MakeZip("a.zip", "the named one\n");
  std::filesystem::path twin = MakeZip("A.ZIP", "THE TWIN\n");
  const std::string twinBytes = ReadFile(twin);
  sp_->runner->action = [](const ChildRequest&) {
    ChildResult r;
    r.started = true;
    return r;
  };
  Keys({'E'});
  AtIdle([this] {
    EXPECT_EQ(TextAt(2, 1, 13), "the named one");
    Keys({'x'});
  });
  AtIdle([this] { Keys({'F'}); });
  AtIdle([this] { Keys({'A'}); });
  AtIdle([this] { Keys({'C'}); });
  AtIdle([this] { Keys({kKeyEsc}); });
  EXPECT_TRUE(Run(named.string()));
  EXPECT_NE(Output("unzip -z " + Quoted(named)).find("Karu-Xeta"), std::string::npos);
  EXPECT_EQ(ReadFile(twin), twinBytes);
  ASSERT_EQ(sp_->runner->requests.size(), 2u);
  EXPECT_EQ(sp_->runner->requests[0].argv.back(), named.string());
  EXPECT_EQ(sp_->runner->requests[1].argv.back(), named.string());
}

// What the system refuses is shown with the codes of the DOS programs (75 access denied), and a
// time stamp that cannot be put back after a rewrite is not passed over in silence.
TEST_F(ZipCommentTest, RefusedWriteAndStampShowTheirCodes) {
  WriteFile(root_ / "KXMMADV.TXT", "Found on the Karu-Xeta BBS\r\n");
  std::filesystem::path zip = MakeZip("locked.zip");
  Stamp(zip);
  const std::string before = ReadFile(zip);
  const int64_t stamp = ModTime(zip);
  std::filesystem::permissions(zip, std::filesystem::perms(0444));
  std::string row20, row21;
  auto runF = [&] {
    Keys({'F'});
    AtWait([&] {
      row20 = Row(20);
      row21 = Row(21);
      Keys({'x'});
    });
    AtIdle([this] { Keys({kKeyEsc}); });
    return Run(zip.string()) && row20.substr(13, 40) == "Error: 75 while writing the ZIP comment!" &&
           row21.find("Error") == std::string::npos;  // the stamp never changed
  };
  EXPECT_TRUE(AsUnprivileged(runF)) << "a read-only archive";
  EXPECT_EQ(ReadFile(zip), before);
  EXPECT_EQ(ModTime(zip), stamp);

  // Writable by everyone, but the stamp belongs to its owner alone.
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another owner";
  std::filesystem::permissions(zip, std::filesystem::perms(0666));
  auto runF2 = [&] {
    Keys({'F'});
    AtWait([&] {
      row20 = Row(20);
      Keys({'x'});
    });
    AtIdle([this] { Keys({kKeyEsc}); });
    return Run(zip.string()) &&
           row20.substr(13, 51) == "Error: 75 while restoring the file's date and time!";
  };
  EXPECT_TRUE(AsUnprivileged(runF2)) << "the stamp of another owner's file";
  EXPECT_NE(Output("unzip -z " + Quoted(zip)).find("Karu-Xeta"), std::string::npos);
  EXPECT_TRUE(UnzipTestPasses(zip));
}

}  // namespace
}  // namespace kx::test
