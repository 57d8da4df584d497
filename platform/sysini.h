// KXSYS.INI: the machine settings that the DOS programs took from the machine itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Archiver command templates, [tools] in KXSYS.INI. The keys (every one has a default, so a
// sysop only writes the ones he changes):
//   extract_zip  unzip -o -qq -j {archive} {member} -d {work}
//   extract_lzh  lhasa -xfiqw={work} {archive} {member}
//   extract_pak  nomarch -U {archive} {member}
//   extract_arc  arc xo {archive} {member}     (no "w": that would silence a failed CRC check)
//   extract_arj  7zz e -y -bso0 -bsp0 -spd -ssc -o{work} -- {archive} {member}
//   add_zip      zip -q -j -nw {archive} {work}{member}
//   add_lzh      jlha a0q {archive} {member}   (level-0 headers, as the viewer reads them)
//   add_pak      arc aw {archive} {member}
//   add_arc      arc aw {archive} {member}
//   add_arj      arj a -e -y {archive} {member}
//   delete_zip   zip -q -nw -d {archive} {member}
//   send         sz -b -e -- {files}   (ZMODEM delivery of flagged files, [board] deliver)
// (SDN files use the _pak commands; self-extracting EXE/COM files the commands of what they hold.)
// Placeholders: {archive} the archive's Linux path, {member} the member's name, {work} the work
// directory (Linux path ending in "/"), {list} a list file in the work directory with one name a
// line; {files} (send only) the files to send, one argument each. Tools run with the work directory as their current directory. The words of a template are
// split at blanks once; a value put in for a placeholder is never split again (ExpandToolTemplate).
// The first word is the program name, looked up in the archiver directory, then on PATH.
struct ToolTemplates {
  std::map<std::string, std::string> commands;  // key as above -> template
  std::string Command(const std::string& key) const {
    auto it = commands.find(key);
    return it == commands.end() ? std::string() : it->second;
  }
};

// The default template of every [tools] key.
const std::map<std::string, std::string>& DefaultToolTemplates();

// The argument vector of a template: words split at blanks, then each placeholder inside a word
// replaced by its value (never re-split). A word that is only a placeholder with an empty value
// is left out. Unknown placeholders stay as written.
std::vector<std::string> ExpandToolTemplate(const std::string& tmpl,
                                            const std::map<std::string, std::string>& values);

struct SysSettings {
  // [host]
  std::string configName = "PCBOARD.DAT";
  std::string resultName = "PCBVIEW.RES";
  int tailLimit = 64;
  // [drives]
  std::map<char, std::string> drives;
  // [port]
  // kConnect is no key: /CONNECT on the command line, a TCP connection the door makes to a
  // board that listens for it.
  enum class Transport { kStdio, kSocket, kSerial, kConnect } transport = Transport::kStdio;
  bool transportGiven = false;  // set in the file (or /CONNECT): wins over what a drop file says
  int socketFd = 3;
  bool telnet = true;        // on an inherited socket unless set to no
  bool telnetGiven = false;  // set in the file: only `telnet = yes` turns it on for stdio and connect
  std::string connectHost;   // /CONNECT=HOST:PORT (loopback when no host is given)
  int connectPort = 0;
  std::map<std::string, std::string> serialDevices;  // "com1".."com4" and "base_<hex>" -> device
  int serialFd = -1;  // not a key: an inherited open tty (DOOR32.SYS line type 1) for `serial`
  // [local]
  enum class Screen { kAuto, kTerminal, kNone } screen = Screen::kAuto;
  std::string tty;  // mirror a door session to this terminal
  // [memory]
  long memoryFree = 600000;
  int emsPages = 0;
  // decoder_mb: what the in-process decoder of today's archive kinds may take for one archive
  // (its dictionary or model); a member that needs more is refused. In bytes here.
  int64_t decoderMemory = int64_t{256} << 20;
  // [tools]
  ToolTemplates tools{DefaultToolTemplates()};
  // [printer]
  std::string printerDevice;  // empty: printer not ready
  // [board]: what a board without PCBoard's host files gives instead of them
  std::string downloadPaths;     // download path list (DOS or Linux path); empty: none
  std::string fileSecurity;      // file-security list; empty: everything allowed
  std::string callerLog;         // caller log; "@NODE@" becomes the node number; empty: none
  // Where a start that fails and a session that ends other than by Q are written for the sysop,
  // beside the caller log; "@NODE@" as there. With neither set: syslog.
  std::string errorLog;
  std::string defaultExtension = ".ZIP";
  // How flagged files reach the caller: PCBSTUFF.KBD for the host, ZMODEM, or not at all (the
  // flag archive stays on disk). kDefault: kbd with PCBOARD.SYS, zmodem with the other drop files.
  enum class Deliver { kDefault, kKbd, kZmodem, kNone } deliver = Deliver::kDefault;
  bool utf8 = false;             // charset = utf8: the caller's terminal takes UTF-8
  // [view]: what the viewer shows beyond its plain screens (each off unless set)
  bool viewArt = false;          // art = yes: ANSI and CP437 art shown as art, not as hex
  bool viewDescription = false;  // description = yes: FILE_ID.DIZ above an archive's listing
  bool viewNested = false;       // nested = yes: a member that is an archive opens in place
};

// Reads the file named by $KXSYS_INI, else programDirectory + "KXSYS.INI". A missing file gives
// the defaults. On an unknown section or key, or a value that cannot be used, returns nullopt and
// sets error to one line naming the file, the line and the key.
std::optional<SysSettings> LoadSysSettings(const std::string& programDirectory, std::string& error);

// The same from the text of an INI file (tests, fuzzing); name is used in error messages.
std::optional<SysSettings> ParseSysSettings(const std::string& text, const std::string& name,
                                            std::string& error);

}  // namespace kx
