// DOS paths over a temporary directory: drive mapping, separators, case-insensitive resolution
// and the error codes a caller reports.
#include "platform/files.h"

#include "common/text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

// The names in a directory, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kxfilesXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  void Write(const std::string& rel, const std::string& text) const {
    std::ofstream(path + "/" + rel, std::ios::binary) << text;
  }
  void Dir(const std::string& rel) const { mkdir((path + "/" + rel).c_str(), 0755); }
  std::string path;
};

TEST(FilesTest, TranslatesPathsThroughTheDriveTable) {
  TempDir t;
  t.Dir("pcb");
  t.Dir("pcb/Main");
  t.Write("pcb/Main/Some.Zip", "x");
  t.Write("pcb/Main/both.txt", "lower");
  t.Write("pcb/Main/BOTH.TXT", "upper");
  t.Write("pcb/Main/Both.txt", "mixed");
  TempDir d;
  Files f({{'C', t.path}, {'d', d.path}}, t.path + "/pcb");

  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:\\PCB\\MAIN\\SOME.ZIP", t.path + "/pcb/Main/Some.Zip"},
      {"C:/pcb/main/some.zip", t.path + "/pcb/Main/Some.Zip"},
      {"c:\\PCB/MAIN\\some.ZIP", t.path + "/pcb/Main/Some.Zip"},
      {"MAIN\\SOME.ZIP", t.path + "/pcb/Main/Some.Zip"},              // relative to the current directory
      {"C:MAIN\\SOME.ZIP", t.path + "/pcb/Main/Some.Zip"},            // drive-relative
      {"C:\\PCB\\MAIN\\BOTH.TXT", t.path + "/pcb/Main/BOTH.TXT"},     // exact name first
      {"C:\\PCB\\MAIN\\both.TXT", t.path + "/pcb/Main/BOTH.TXT"},     // else first match in sorted order
      {"C:\\PCB\\MAIN\\NEW.TXT", t.path + "/pcb/Main/NEW.TXT"},       // a new file keeps the spelling given
      {"C:\\PCB\\NODIR\\Main\\X", t.path + "/pcb/NODIR/Main/X"},
      {"C:\\PCB\\MAIN\\", t.path + "/pcb/Main/"},                     // a directory keeps its separator
      {"D:\\FILE", d.path + "/FILE"},                                 // drive letters in either case
      {"C:\\", t.path + "/"},
      {"C:\\PCB\\..\\PCB\\MAIN\\SOME.ZIP", t.path + "/pcb/Main/Some.Zip"},
      {"C:\\..\\..\\ETC\\PASSWD", t.path + "/ETC/PASSWD"},                 // never above the drive root
      {"..\\..\\..\\PCB\\MAIN\\SOME.ZIP", t.path + "/pcb/Main/Some.Zip"},
      {"D:\\..\\FILE", d.path + "/FILE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.ToLinux(c.dos), c.host) << c.dos;
  }
  std::string text;
  ASSERT_TRUE(f.ReadWhole("C:\\PCB\\MAIN\\BOTH.TXT", text));
  EXPECT_EQ(text, "upper");
  EXPECT_EQ(f.CurrentDirectory(), "C:/PCB");
}

// A path typed by the user wins over a twin whose name differs from it only in case, in a
// directory name as in the file name; the upper-cased names the program builds itself still
// take the exact name first.
TEST(FilesTest, TypedSpellingWinsOverACaseTwin) {
  TempDir t;
  for (const char* dir : {"sub", "SUB"}) {
    t.Dir(dir);
    t.Write(std::string(dir) + "/a.zip", dir);
    t.Write(std::string(dir) + "/A.ZIP", dir);
  }
  Files f({{'C', t.path}}, t.path);
  const std::string upper = "C:\\SUB\\A.ZIP";
  EXPECT_EQ(f.ToLinux(upper), t.path + "/SUB/A.ZIP");

  f.PreferSpelling("C:\\sub\\a.zip");
  EXPECT_EQ(f.ToLinux(upper), t.path + "/sub/a.zip");
  EXPECT_EQ(f.ToLinux("C:\\sub\\a.zip"), t.path + "/sub/a.zip");
  EXPECT_EQ(f.ToLinux("C:\\SUB\\OTHER.ZIP"), t.path + "/SUB/OTHER.ZIP");  // a name not typed
  f.PreferSpelling(t.path + "/SUB/a.zip");  // a Linux path, as a sysop types it
  EXPECT_EQ(f.ToLinux(UpperAscii(t.path + "/SUB/a.zip")), t.path + "/SUB/a.zip");

  // Once the file typed is gone, its directory as typed still wins; the name is then found
  // without regard to case.
  std::remove((t.path + "/sub/a.zip").c_str());
  EXPECT_EQ(f.ToLinux(upper), t.path + "/sub/A.ZIP");
}

// The program's own directory, used upper-cased by the program, is its own and not a twin's.
TEST(FilesTest, KnownDirectoryIsTakenAsSpelt) {
  TempDir t;
  for (const char* dir : {"Prog", "PROG"}) {
    t.Dir(dir);
    t.Write(std::string(dir) + "/KXMNU", dir);
  }
  Files f({{'C', t.path}}, t.path);
  const std::string upper = UpperAscii(t.path + "/Prog/");
  EXPECT_EQ(f.ToLinux(upper + "KXMNU"), t.path + "/PROG/KXMNU");  // the twin, by its exact name
  f.KnowDirectory(t.path + "/Prog/");
  EXPECT_EQ(f.ToLinux(upper + "KXMNU"), t.path + "/Prog/KXMNU");
  EXPECT_EQ(f.ToLinux(upper + "kxmnu"), t.path + "/Prog/KXMNU");  // names in it, in any case
  EXPECT_EQ(f.ToLinux(upper + "FLAG.DAT"), t.path + "/Prog/FLAG.DAT");
  EXPECT_EQ(f.ToLinux(UpperAscii(t.path) + "/PROGRAM"), t.path + "/PROGRAM");  // only that directory
}

TEST(FilesTest, LeavesDosErrorCodes) {
  TempDir t;
  t.Dir("work");
  t.Write("work/a.txt", "abc");
  Files f({{'C', t.path}}, t.path);
  std::string text;

  f.lastError = 0;
  EXPECT_EQ(f.ToLinux("Q:\\X.TXT"), "");
  EXPECT_EQ(f.lastError, kDosDeviceUnavailable);

  f.lastError = 0;
  EXPECT_FALSE(f.ReadWhole("Q:\\X.TXT", text));
  EXPECT_EQ(f.lastError, 68);

  f.lastError = 0;
  EXPECT_FALSE(f.ReadWhole("C:\\WORK\\MISSING.TXT", text));
  EXPECT_EQ(f.lastError, 53);

  f.lastError = 0;
  EXPECT_FALSE(f.ReadWhole("C:\\NODIR\\A.TXT", text));
  EXPECT_EQ(f.lastError, 76);

  f.lastError = 0;
  EXPECT_FALSE(f.WriteWhole("C:\\NODIR\\A.TXT", "x"));
  EXPECT_EQ(f.lastError, 76);

  f.lastError = 0;
  EXPECT_FALSE(f.Exists("C:\\WORK\\NONE.TXT"));
  EXPECT_EQ(f.lastError, 53);
  EXPECT_FALSE(f.Size("C:\\WORK\\NONE.TXT").has_value());
  EXPECT_FALSE(f.Remove("C:\\WORK\\NONE.TXT"));
  EXPECT_EQ(f.lastError, 53);

  EXPECT_TRUE(f.Exists("C:\\WORK\\A.TXT"));
  EXPECT_FALSE(f.Exists("C:\\WORK"));  // a directory is not a file
  EXPECT_TRUE(f.DirectoryExists("C:\\WORK\\"));
  EXPECT_EQ(f.Size("c:/work/A.TXT").value_or(-1), 3);
}

TEST(FilesTest, ReadsWritesRenamesAndStamps) {
  TempDir t;
  Files f({{'C', t.path}}, t.path);
  ASSERT_TRUE(f.MakeDirectory("C:\\WORK"));
  EXPECT_FALSE(f.MakeDirectory("C:\\WORK"));
  EXPECT_EQ(f.lastError, kDosAccessDenied);
  ASSERT_TRUE(f.WriteWhole("C:\\WORK\\FILE.TXT", "hello world"));
  EXPECT_EQ(f.ReadAt("C:\\WORK\\FILE.TXT", 6, 100).value_or("?"), "world");
  EXPECT_EQ(f.ReadAt("C:\\WORK\\FILE.TXT", 20, 4).value_or("?"), "");
  ASSERT_TRUE(f.WriteWhole("C:\\WORK\\OTHER.TXT", "o"));
  EXPECT_FALSE(f.Rename("C:\\WORK\\FILE.TXT", "C:\\WORK\\OTHER.TXT"));
  EXPECT_EQ(f.lastError, kDosFileExists);
  ASSERT_TRUE(f.Rename("C:\\WORK\\FILE.TXT", "C:\\WORK\\NEW.TXT"));
  EXPECT_FALSE(f.Exists("C:\\WORK\\FILE.TXT"));
  std::string text;
  ASSERT_TRUE(f.ReadWhole("C:\\WORK\\NEW.TXT", text));
  EXPECT_EQ(text, "hello world");

  FileStamp s{1994, 7, 15, 13, 45, 30};
  ASSERT_TRUE(f.SetStamp("C:\\WORK\\NEW.TXT", s));
  auto got = f.GetStamp("C:\\WORK\\NEW.TXT");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->year, 1994);
  EXPECT_EQ(got->month, 7);
  EXPECT_EQ(got->day, 15);
  EXPECT_EQ(got->hour, 13);
  EXPECT_EQ(got->minute, 45);
  EXPECT_EQ(got->second, 30);

  EXPECT_GT(f.FreeSpace("C:\\WORK\\"), 0);
  EXPECT_GT(f.FreeSpace("C:\\WORK\\NOT\\THERE"), 0);  // the nearest directory that exists
  EXPECT_EQ(f.FreeSpace("Z:\\"), -1);
  ASSERT_TRUE(f.Remove("C:\\WORK\\NEW.TXT"));
  EXPECT_FALSE(f.Exists("C:\\WORK\\NEW.TXT"));
}

// What the host reads from the node directory is written as our own file: a FIFO or a link
// planted under the name is replaced, never opened through (a FIFO would hold the door for ever,
// a link would write into its target).
TEST(FilesTest, NodeFilesReplaceWhateverHasTheirName) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"nothing", [](const std::string&) {}},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a link", [](const std::string& p) { ASSERT_EQ(symlink("TARGET", p.c_str()), 0); }},
      {"a dangling link", [](const std::string& p) { ASSERT_EQ(symlink("NOWHERE", p.c_str()), 0); }},
      {"a hard link", [](const std::string& p) { ASSERT_EQ(link((p.substr(0, p.rfind('/')) + "/TARGET").c_str(), p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    for (bool append : {false, true}) {
      TempDir t;
      Files f({{'C', t.path}}, t.path);
      t.Write("TARGET", "the target's own text");
      c.plant(t.path + "/PCBSTUFF.KBD");
      std::string text;
      ASSERT_TRUE(append ? f.AppendOwn("C:\\PCBSTUFF.KBD", "FLAG A.ZIP\r")
                         : f.WriteWhole("C:\\PCBSTUFF.KBD", "FLAG A.ZIP\r"))
          << c.what << append;
      EXPECT_TRUE(f.IsOwnFile("C:\\PCBSTUFF.KBD")) << c.what;
      ASSERT_TRUE(f.ReadOwn("C:\\PCBSTUFF.KBD", text));
      EXPECT_EQ(text, "FLAG A.ZIP\r") << c.what << append;
      ASSERT_TRUE(f.ReadWhole("C:\\TARGET", text));
      EXPECT_EQ(text, "the target's own text") << c.what << append;
      EXPECT_EQ(Listing(t.path), (std::vector<std::string>{"PCBSTUFF.KBD", "TARGET"})) << c.what;
    }
  }
  // A file of our own is appended to, as the host result file gets line after line.
  TempDir t;
  Files f({{'C', t.path}}, t.path);
  ASSERT_TRUE(f.WriteWhole("C:\\PCBVIEW.RES", ""));
  ASSERT_TRUE(f.AppendOwn("C:\\PCBVIEW.RES", "\r\none"));
  ASSERT_TRUE(f.AppendOwn("C:\\PCBVIEW.RES", "\r\ntwo"));
  std::string text;
  ASSERT_TRUE(f.ReadWhole("C:\\PCBVIEW.RES", text));
  EXPECT_EQ(text, "\r\none\r\ntwo");
}

// A file our child left in a private directory of ours is ours whatever its owner (as root its
// owner is set back to us); a link, a second name or a FIFO never is.
TEST(FilesTest, TakeOwnershipOfWhatOurChildLeft) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    bool taken;
    bool rootOnly = false;  // only root can give a file another owner
  } cases[] = {
      {"a file of ours", [](const std::string&) {}, true},
      {"a file another owner was given",
       [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }, true, true},
      {"a link", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); ASSERT_EQ(symlink("OTHER", p.c_str()), 0); }, false},
      {"a second name",
       [](const std::string& p) { ASSERT_EQ(link(p.c_str(), (p + ".2").c_str()), 0); }, false},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    if (c.rootOnly && geteuid() != 0) continue;
    TempDir t;
    Files f({{'C', t.path}}, t.path);
    t.Write("OTHER", "other");
    t.Write("COPY.TXT", "the member");
    c.plant(t.path + "/COPY.TXT");
    EXPECT_EQ(f.TakeOwnership("C:\\COPY.TXT"), c.taken) << c.what;
    if (c.taken) {
      struct stat st;
      ASSERT_EQ(lstat((t.path + "/COPY.TXT").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, geteuid()) << c.what;
      EXPECT_TRUE(f.IsOwnFile("C:\\COPY.TXT")) << c.what;
    }
  }
}

// The bytes of a file from an offset to its end, into a new file of ours.
TEST(FilesTest, CopyTailFromAnOffset) {
  TempDir t;
  Files f({{'C', t.path}}, t.path);
  t.Write("SFX.EXE", "MZstub" + std::string(70000, 'x') + "the archive");
  ASSERT_TRUE(f.CopyTail("C:\\SFX.EXE", 70006, "C:\\PART.LZH"));
  std::string text;
  ASSERT_TRUE(f.ReadOwn("C:\\PART.LZH", text));
  EXPECT_EQ(text, "the archive");
  EXPECT_FALSE(f.CopyTail("C:\\SFX.EXE", 0, "C:\\PART.LZH"));  // never over a file there
  EXPECT_EQ(f.lastError, kDosFileExists);
  EXPECT_FALSE(f.CopyTail("C:\\NONE.EXE", 0, "C:\\OTHER.LZH"));
  EXPECT_FALSE(f.Exists("C:\\OTHER.LZH"));
}

// A file another program hands us: only a regular one (a link to one is followed), at most the
// limit, and never an open that waits on a FIFO.
TEST(FilesTest, HandedFilesAreReadOnlyWhenRegularAndSmall) {
  TempDir t;
  Files f({{'C', t.path}}, t.path);
  t.Write("PLAIN", "2\n-1\n");
  t.Write("LARGE", std::string(64 * 1024 + 1, 'x'));
  t.Write("LIMIT", std::string(64 * 1024, 'x'));
  ASSERT_EQ(symlink("PLAIN", (t.path + "/LINK").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (t.path + "/ZERO").c_str()), 0);
  ASSERT_EQ(mkfifo((t.path + "/FIFO").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((t.path + "/DIR").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* fault;  // "" when it is read
  } cases[] = {
      {"PLAIN", ""},
      {"LINK", ""},
      {"LIMIT", ""},
      {"LARGE", "is larger than 64 KB (a damaged file)"},
      {"ZERO", "is a device, not a regular file"},
      {"FIFO", "is a FIFO, not a regular file"},
      {"DIR", "is a directory, not a regular file"},
      {"MISSING", "cannot be read (No such file or directory)"},
  };
  for (const Case& c : cases) {
    std::string text, fault;
    EXPECT_EQ(f.ReadHandedFile(std::string("C:\\") + c.name, 64 * 1024, text, fault), *c.fault == 0) << c.name;
    EXPECT_EQ(fault, c.fault) << c.name;
    if (*c.fault) {
      EXPECT_EQ(text, "") << c.name;
    }
  }
  std::string text, fault;
  ASSERT_TRUE(f.ReadHandedFile("C:\\LINK", 100, text, fault));
  EXPECT_EQ(text, "2\n-1\n");
  ASSERT_TRUE(f.ReadHandedFile("C:\\LIMIT", 64 * 1024, text, fault));
  EXPECT_EQ(text, std::string(64 * 1024, 'x'));
}

// Two processes appending to one log at once: every line arrives whole.
TEST(FilesTest, SharedAppendKeepsLinesWhole) {
  TempDir t;
  const int kLines = 400;
  std::vector<pid_t> children;
  for (char who : {'A', 'B'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Files f({{'C', t.path}}, t.path);
      std::string line = std::string(1, who) + std::string(300, who) + "\r\n";
      for (int i = 0; i < kLines; ++i) {
        if (!f.AppendShared("C:\\CALLER.LOG", line)) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(t.path + "/CALLER.LOG", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  ASSERT_EQ(text.size(), 2u * kLines * 303);
  int a = 0, b = 0;
  for (size_t pos = 0; pos < text.size(); pos += 303) {
    std::string line = text.substr(pos, 303);
    char who = line[0];
    EXPECT_EQ(line, std::string(301, who) + "\r\n");
    (who == 'A' ? a : b)++;
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
}

TEST(FilesTest, ProgramDirectoryEndsInSeparator) {
  std::string dir = ProgramDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  struct stat st;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

// The account that owns the directory above the work directory renames it away and puts a link
// to a directory of ours in its place, between our steps: what the run makes, writes and has a
// child write still lands in the directory it checked.
TEST(FilesTest, WorkDirectoryIsHeldThroughARenameAbove) {
  TempDir t;
  t.Dir("victim");
  Files f({{'C', t.path}}, t.path);
  ASSERT_EQ(f.MakeWorkDirectory("C:\\shared\\work1"), "");
  ASSERT_EQ(rename((t.path + "/shared/work1").c_str(), (t.path + "/shared/moved").c_str()), 0);
  ASSERT_EQ(symlink((t.path + "/victim").c_str(), (t.path + "/shared/work1").c_str()), 0);

  ASSERT_TRUE(f.MakePrivateDirectory("C:\\shared\\work1\\KXTMP1\\"));
  EXPECT_TRUE(f.WriteOwn("C:\\shared\\work1\\KXTMP1\\README.TXT", "member", true));
  EXPECT_TRUE(f.WriteOwn("C:\\shared\\work1\\FLAG1.INF", "JOHN DOE\r\n", true));
  const std::string copy = f.ToLinux("C:\\shared\\work1\\KXTMP1\\COPY.TXT");
  EXPECT_EQ(std::system(("echo child > '" + copy + "'").c_str()), 0);

  EXPECT_EQ(Listing(t.path + "/victim"), std::vector<std::string>{});
  EXPECT_EQ(Listing(t.path + "/shared/moved"), (std::vector<std::string>{"FLAG1.INF", "KXTMP1"}));
  EXPECT_EQ(Listing(t.path + "/shared/moved/KXTMP1"), (std::vector<std::string>{"COPY.TXT", "README.TXT"}));
  EXPECT_TRUE(f.RemoveTree("C:\\shared\\work1\\KXTMP1\\"));
  EXPECT_EQ(Listing(t.path + "/shared/moved"), std::vector<std::string>{"FLAG1.INF"});

  // A link as the work directory itself is never taken, even to a directory of ours.
  EXPECT_EQ(f.MakeWorkDirectory("C:\\shared\\work1"), "is a link, not a directory");
}

}  // namespace
}  // namespace kx
