// KXSYS.INI: the defaults, every key, and the one-line refusal of anything it cannot use.
#include "platform/sysini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace kx {
namespace {

// A refused text is reported together with the parser's message, but the test goes on with default
// settings, so the caller's other checks still run.
SysSettings Parse(const std::string& text) {
  std::string error;
  std::optional<SysSettings> s = ParseSysSettings(text, "KXSYS.INI", error);
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(SysSettings{});
}

TEST(SysIniTest, EmptyFileGivesDefaults) {
  // The indented header with a remark behind it must still be read as a section.
  EXPECT_EQ(Parse("[host]\n[tools]\n  [board] ; later\n").configName, "PCBOARD.DAT");  // known, empty
  SysSettings s = Parse("");
  EXPECT_EQ(s.configName, "PCBOARD.DAT");
  EXPECT_EQ(s.resultName, "PCBVIEW.RES");
  EXPECT_EQ(s.tailLimit, 64);
  EXPECT_TRUE(s.drives.empty());
  EXPECT_EQ(s.transport, SysSettings::Transport::kStdio);
  EXPECT_EQ(s.socketFd, 3);
  EXPECT_TRUE(s.telnet);
  EXPECT_TRUE(s.serialDevices.empty());
  EXPECT_EQ(s.screen, SysSettings::Screen::kAuto);
  EXPECT_EQ(s.tty, "");
  EXPECT_EQ(s.memoryFree, 600000);
  EXPECT_EQ(s.emsPages, 0);
  EXPECT_EQ(s.printerDevice, "");
  // The whole table is compared with its source. The two literal commands after it pin the exact
  // text, which a comparison of the table with itself could not do.
  EXPECT_EQ(s.tools.commands, DefaultToolTemplates());
  EXPECT_EQ(s.tools.Command("extract_zip"), "unzip -o -qq -j {archive} {member} -d {work}");
  EXPECT_EQ(s.tools.Command("delete_zip"), "zip -q -nw -d {archive} {member}");
  // The archive commands must have a default for each of these keys, because a file without a
  // [tools] section leaves nothing else to run.
  for (const char* key : {"extract_zip", "extract_lzh", "extract_pak", "extract_arc", "extract_arj", "add_zip",
                          "add_lzh", "add_pak", "add_arc", "add_arj", "delete_zip"}) {
    EXPECT_FALSE(s.tools.Command(key).empty()) << key;
  }
}

TEST(SysIniTest, ReadsEveryKey) {
  // The values differ from the defaults, so a key that is accepted but not stored fails its check
  // below.
  SysSettings s = Parse(
      "; machine settings\n"
      "[host]\n"
      "config_name = BOARD.DAT\n"
      "result_name = VIEW.RES\n"
      "tail_limit = 200\n"
      "[drives]\n"
      "C = /srv/bbs/\n"
      "d = /srv/files\n"
      "[port]\n"
      "transport = serial\n"
      "socket_fd = 5\n"
      "telnet = no\n"
      "com1 = /dev/ttyUSB0\n"
      "com2 = /dev/ttyUSB1\n"
      "com3 = /dev/ttyS4\n"
      "com4 = /dev/ttyS5\n"
      "base_3E0 = /dev/ttyS9\n"
      "[local]\n"
      "screen = terminal\n"
      "tty = /dev/pts/7\n"
      "[memory]\n"
      "free = 123456\n"
      "ems_pages = 8\n"
      "[tools]\n"
      "extract_zip = myunzip {archive} {member}\n"
      "[printer]\n"
      "device = /var/spool/bbs/printer.txt\n");
  EXPECT_EQ(s.configName, "BOARD.DAT");
  EXPECT_EQ(s.resultName, "VIEW.RES");
  EXPECT_EQ(s.tailLimit, 200);
  // The trailing slash of "/srv/bbs/" is dropped, so both drives are held in the same form. The
  // letter is stored in upper case: "d" in the file is found under 'D'.
  EXPECT_EQ(s.drives.at('C'), "/srv/bbs");
  EXPECT_EQ(s.drives.at('D'), "/srv/files");
  EXPECT_EQ(s.transport, SysSettings::Transport::kSerial);
  EXPECT_EQ(s.socketFd, 5);
  EXPECT_FALSE(s.telnet);
  EXPECT_EQ(s.serialDevices.at("com1"), "/dev/ttyUSB0");
  EXPECT_EQ(s.serialDevices.at("com4"), "/dev/ttyS5");
  // Port keys are held in lower case, so base_3E0 has to be looked up as base_3e0.
  EXPECT_EQ(s.serialDevices.at("base_3e0"), "/dev/ttyS9");
  EXPECT_EQ(s.screen, SysSettings::Screen::kTerminal);
  EXPECT_EQ(s.tty, "/dev/pts/7");
  EXPECT_EQ(s.memoryFree, 123456);
  EXPECT_EQ(s.emsPages, 8);
  EXPECT_EQ(s.tools.Command("extract_zip"), "myunzip {archive} {member}");
  EXPECT_EQ(s.tools.Command("add_zip"), DefaultToolTemplates().at("add_zip"));  // others keep theirs
  EXPECT_EQ(s.printerDevice, "/var/spool/bbs/printer.txt");

  // The file gives megabytes and the setting holds bytes: decoder_mb = 64 becomes 64 << 20, which
  // is 67108864. Without the key it is 256 megabytes.
  EXPECT_EQ(Parse("").decoderMemory, int64_t{256} << 20);
  EXPECT_EQ(Parse("[memory]\ndecoder_mb = 64\n").decoderMemory, int64_t{64} << 20);
  EXPECT_EQ(Parse("[port]\ntransport = socket\n").transport, SysSettings::Transport::kSocket);
  // Section, key and word values are matched without regard to case.
  EXPECT_EQ(Parse("[PORT]\nTransport = STDIO\n").transport, SysSettings::Transport::kStdio);
  EXPECT_EQ(Parse("[local]\nscreen = none\n").screen, SysSettings::Screen::kNone);
  EXPECT_EQ(Parse("[host]\r\ntail_limit = 99\r\n").tailLimit, 99);  // DOS line ends
  // A bare CR ends a line too. If it did not, the whole text would be a single line and tail_limit
  // would never be seen.
  EXPECT_EQ(Parse("[host]\rtail_limit = 98\r").tailLimit, 98);
  std::string error;
  ParseSysSettings("[host]\r\n\r\ntail_limt = 5\r\n", "KXSYS.INI", error);
  EXPECT_EQ(error, "KXSYS.INI line 3: unknown key \"tail_limt\" in [host]");
}

TEST(SysIniTest, BoardSectionAndItsDefaults) {
  SysSettings d = Parse("");
  EXPECT_EQ(d.defaultExtension, ".ZIP");
  EXPECT_EQ(d.deliver, SysSettings::Deliver::kDefault);
  EXPECT_FALSE(d.utf8);
  EXPECT_FALSE(d.transportGiven);
  EXPECT_EQ(d.tools.Command("send"), "sz -b -e -- {files}");
  SysSettings s = Parse(
      "[board]\ndownload_paths = /srv/bbs/dlpath.lst\nfile_security = C:\\FSEC.LST\n"
      "caller_log = /srv/bbs/logs/caller@NODE@\nerror_log = /srv/bbs/logs/errors\n"
      "default_extension = .LZH\ndeliver = NONE\n"
      "charset = UTF8\n[port]\ntransport = stdio\n[tools]\nsend = /opt/sz -8 {files}\n");
  EXPECT_EQ(s.downloadPaths, "/srv/bbs/dlpath.lst");
  EXPECT_EQ(s.fileSecurity, "C:\\FSEC.LST");
  EXPECT_EQ(s.callerLog, "/srv/bbs/logs/caller@NODE@");
  EXPECT_EQ(s.errorLog, "/srv/bbs/logs/errors");
  EXPECT_EQ(s.defaultExtension, ".LZH");
  EXPECT_EQ(s.deliver, SysSettings::Deliver::kNone);
  EXPECT_TRUE(s.utf8);
  EXPECT_TRUE(s.transportGiven);
  EXPECT_EQ(s.tools.Command("send"), "/opt/sz -8 {files}");
  EXPECT_EQ(Parse("[board]\ndeliver = kbd\n").deliver, SysSettings::Deliver::kKbd);
  EXPECT_EQ(Parse("[board]\ndeliver = zmodem\n").deliver, SysSettings::Deliver::kZmodem);
}

TEST(SysIniTest, ViewSectionIsOffUnlessSet) {
  SysSettings d = Parse("");
  EXPECT_FALSE(d.viewArt);
  EXPECT_FALSE(d.viewDescription);
  EXPECT_FALSE(d.viewNested);
  SysSettings s = Parse("[view]\nart = yes\ndescription = YES\nnested = yes\n");
  EXPECT_TRUE(s.viewArt);
  EXPECT_TRUE(s.viewDescription);
  EXPECT_TRUE(s.viewNested);
  EXPECT_FALSE(Parse("[view]\nart = no\n").viewArt);
}

TEST(SysIniTest, RefusesWhatItCannotUseInOneLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[host]\nconfig_nam = X.DAT\n", "KXSYS.INI line 2: unknown key \"config_nam\" in [host]"},
      {"[hosts]\nconfig_name = X.DAT\n", "KXSYS.INI line 2: unknown section [hosts]"},
      // A section without keys is checked as well.
      {"[host]\n[hostz]\n", "KXSYS.INI line 2: unknown section [hostz]"},
      {"[Local]\nscreen = none\n[Boards]\n; nothing yet\n", "KXSYS.INI line 3: unknown section [boards]"},
      {"\n\n[port]\ntransport = modem\n", "KXSYS.INI line 4: bad value \"modem\" for [port] transport (stdio, socket or serial)"},
      {"[port]\ntelnet = maybe\n", "KXSYS.INI line 2: bad value \"maybe\" for [port] telnet (yes or no)"},
      {"[port]\nsocket_fd = three\n", "KXSYS.INI line 2: bad value \"three\" for [port] socket_fd (a descriptor number)"},
      {"[port]\ncom5 = /dev/ttyS4\n", "KXSYS.INI line 2: unknown key \"com5\" in [port]"},
      {"[port]\nbase_xyz = /dev/ttyS4\n", "KXSYS.INI line 2: unknown key \"base_xyz\" in [port] (base_ and a hexadecimal address)"},
      {"[host]\ntail_limit = 0\n", "KXSYS.INI line 2: bad value \"0\" for [host] tail_limit (a number from 1 to 32767)"},
      {"[host]\ntail_limit = 64x\n", "KXSYS.INI line 2: bad value \"64x\" for [host] tail_limit (a number from 1 to 32767)"},
      {"[memory]\nfree = -1\n", "KXSYS.INI line 2: bad value \"-1\" for [memory] free (a number of bytes)"},
      {"[memory]\ndecoder_mb = 0\n", "KXSYS.INI line 2: bad value \"0\" for [memory] decoder_mb (a number of megabytes)"},
      {"[memory]\nfree = 99999999999999999999\n", "KXSYS.INI line 2: bad value \"99999999999999999999\" for [memory] free (a number of bytes)"},
      {"[drives]\nCC = /srv\n", "KXSYS.INI line 2: unknown key \"CC\" in [drives] (a drive letter A to Z)"},
      {"[drives]\nC = srv/bbs\n", "KXSYS.INI line 2: bad value \"srv/bbs\" for [drives] C (an absolute Linux directory)"},
      {"[local]\nscreen = colour\n", "KXSYS.INI line 2: bad value \"colour\" for [local] screen (auto, terminal or none)"},
      {"[tools]\nextract_zoo = zoo x {archive}\n", "KXSYS.INI line 2: unknown key \"extract_zoo\" in [tools]"},
      {"[printer]\nport = LPT1\n", "KXSYS.INI line 2: unknown key \"port\" in [printer]"},
      {"[board]\ndeliver = xmodem\n", "KXSYS.INI line 2: bad value \"xmodem\" for [board] deliver (kbd, zmodem or none)"},
      {"[board]\ncharset = latin1\n", "KXSYS.INI line 2: bad value \"latin1\" for [board] charset (cp437 or utf8)"},
      {"[board]\ndefault_extension = ZIP\n", "KXSYS.INI line 2: bad value \"ZIP\" for [board] default_extension (a dot and an extension, such as .ZIP)"},
      {"[board]\nusers = /srv/users\n", "KXSYS.INI line 2: unknown key \"users\" in [board]"},
      {"[view]\nart = colour\n", "KXSYS.INI line 2: bad value \"colour\" for [view] art (yes or no)"},
      {"[view]\nsauce = yes\n", "KXSYS.INI line 2: unknown key \"sauce\" in [view]"},
      {"[tools]\nsend = sz -b {files}x\n", "KXSYS.INI line 2: bad value \"sz -b {files}x\" for [tools] send (a command with {files} as a word of its own)"},
      {"tail_limit = 10\n", "KXSYS.INI line 1: key \"tail_limit\" outside a section"},
      {"[host]\njust words\n", "KXSYS.INI line 2: not a section, key = value or comment"},
      {"[host]\ntail_limit = 10\ntail_limit = 20\n", "KXSYS.INI line 3: [host] tail_limit given twice"},
      // An indented line continues the key above: it must not quietly replace its value.
      {"[drives]\nC = /srv\n  D = /files\n", "KXSYS.INI line 3: [drives] C given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSysSettings(c.text, "KXSYS.INI", error).has_value()) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::string error;
  std::string longLine = "[host]\nconfig_name = " + std::string(300, 'A') + "\n";
  EXPECT_FALSE(ParseSysSettings(longLine, "KXSYS.INI", error).has_value());
  EXPECT_EQ(error, "KXSYS.INI line 2: line longer than 190 characters");
}

TEST(SysIniTest, LoadsFromProgramDirectoryOrEnvironment) {
  char tmpl[] = "/tmp/kxiniXXXXXX";
  // LoadSysSettings is given the directory with its slash at the end, and mkdtemp returns it
  // without one.
  std::string dir = std::string(mkdtemp(tmpl)) + "/";
  // A KXSYS_INI inherited from the shell would take the place of the file in the test directory.
  unsetenv("KXSYS_INI");
  std::string error;
  std::optional<SysSettings> s = LoadSysSettings(dir, error);  // no file: the defaults
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_EQ(s->tailLimit, 64);

  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is loaded.
  std::ofstream(dir + "KXSYS.INI") << "[host]\ntail_limit = 100\n";
  s = LoadSysSettings(dir, error);
  ASSERT_TRUE(s.has_value()) << error;
  EXPECT_EQ(s->tailLimit, 100);

  // The misspelt key is deliberate: the error names the file that was read. KXSYS.INI with its
  // valid limit of 100 is still in the directory, so this also shows that the environment comes
  // first.
  std::ofstream(dir + "other.ini") << "[host]\n\ntail_limt = 100\n";
  setenv("KXSYS_INI", (dir + "other.ini").c_str(), 1);
  EXPECT_FALSE(LoadSysSettings(dir, error).has_value());
  EXPECT_EQ(error, dir + "other.ini line 3: unknown key \"tail_limt\" in [host]");

  setenv("KXSYS_INI", (dir + "missing.ini").c_str(), 1);  // a file named on purpose must exist
  // Falling back to the valid KXSYS.INI beside it would succeed here, so the refusal proves that
  // there is no fallback.
  EXPECT_FALSE(LoadSysSettings(dir, error).has_value());
  EXPECT_EQ(error, dir + "missing.ini: cannot be opened");
  // The environment belongs to the whole process, so a variable left set would reach tests that
  // run later.
  unsetenv("KXSYS_INI");
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SysIniTest, ExpandsTemplatesWithoutResplitting) {
  // The values hold what a shell or a second split would act on: blanks, a semicolon, $( ), and
  // brackets. The list is empty on purpose.
  std::map<std::string, std::string> values = {
      {"archive", "/srv/files/MY FILE.ZIP"}, {"member", "A;B $(X) [A]"}, {"work", "/tmp/work/"}, {"list", ""}};
  // The template is split into words before the values go in, so "MY FILE.ZIP" with its blank
  // stays one argument.
  EXPECT_EQ(ExpandToolTemplate("unzip -o {archive} {member} -d {work}", values),
            (std::vector<std::string>{"unzip", "-o", "/srv/files/MY FILE.ZIP", "A;B $(X) [A]", "-d", "/tmp/work/"}));
  // A placeholder may be part of a word, as in -o{work}. A word that expands to nothing, here
  // {list}, is left out instead of becoming an empty argument, and the double blanks around it add
  // none either.
  EXPECT_EQ(ExpandToolTemplate("7zz e -o{work} {archive}  {list} {member}", values),
            (std::vector<std::string>{"7zz", "e", "-o/tmp/work/", "/srv/files/MY FILE.ZIP", "A;B $(X) [A]"}));
  // Two placeholders can share one word and are joined without a gap. A name that has no value,
  // {other}, stays as it is written.
  EXPECT_EQ(ExpandToolTemplate("zip {work}{member} {other}", values),
            (std::vector<std::string>{"zip", "/tmp/work/A;B $(X) [A]", "{other}"}));
}

}  // namespace
}  // namespace kx
