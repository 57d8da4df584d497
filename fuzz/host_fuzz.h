// The host's files for the fuzz targets: well-formed defaults for the files a target does not
// vary, and the host-data read of start-up on whatever the target wrote.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/session_fuzz.h"
#include "viewer/host.h"

namespace kx::fuzz {

inline void PutAt(std::string& rec, size_t pos, const std::string& text) {  // 1-based
  for (size_t i = 0; i < text.size() && pos - 1 + i < rec.size(); ++i) rec[pos - 1 + i] = text[i];
}

inline std::string Word(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A remote caller on node 1, record 2, conference 0.
inline std::string GoodPcboardSys(uint16_t record = 2, uint16_t conference = 0) {
  std::string rec(144, '\0');
  PutAt(rec, 1, "-1 0 0 0");
  PutAt(rec, 12, "Y");
  PutAt(rec, 19, "38400");
  PutAt(rec, 24, Word(record));
  PutAt(rec, 64, Word(1000));
  PutAt(rec, 81, "    ");
  PutAt(rec, 85, "JOHN DOE                 ");
  PutAt(rec, 110, Word(60));
  PutAt(rec, 112, std::string(1, '\1'));
  PutAt(rec, 126, "1");
  PutAt(rec, 129, std::string(1, '\1'));
  PutAt(rec, 143, Word(conference));
  return rec;
}

inline std::string GoodHostConfig() {
  std::string out;
  for (int n = 1; n <= 159; ++n) {
    std::string line;
    switch (n) {
      case 29: line = "C:\\USERS"; break;
      case 30: line = "C:\\CALLER"; break;
      case 31: line = "C:\\CONF"; break;
      case 33: line = "C:\\FSEC.LST"; break;
      case 57: case 74: case 111: line = "0"; break;
      case 81: line = "1"; break;  // subscriptions on: the expiry fields are read too
      case 96: line = "ZIP"; break;
      case 110: line = "37"; break;
      case 119: line = "1"; break;
      default: break;
    }
    out += line + "\r\n";
  }
  return out;
}

inline std::string GoodUsers() {
  std::string rec(400, ' ');
  PutAt(rec, 88, "261219");
  PutAt(rec, 99, "N");
  PutAt(rec, 108, std::string(1, '\x14'));
  PutAt(rec, 109, Word(41));
  PutAt(rec, 111, std::string(1, '\x17'));
  PutAt(rec, 116, std::string(8, '\0'));
  PutAt(rec, 186, "000000");
  return rec + rec;
}

inline std::string GoodConferenceIndex() {
  std::string out(4 * 548, '\0');
  PutAt(out, 518, "C:\\DLPATH.LST");
  return out;
}

// Start-up steps 6, 9 and 18 in door mode on the files as they are now.
inline void ReadHostFiles() {
  FuzzSession f;
  f.maxWaits = 200;
  f.Run([](Session& s) {
    s.doorMode = true;
    s.commandTail = "C:\\TALIX.CNF C:\\NODE /DOOR";
    s.caller.localConsole = true;
    ReadHostData(s);
    OpenCallerPort(s);
    ReadConferenceIndex(s);
    // What was read must be usable by the rest of start-up.
    if (s.caller.nodeFieldWidth != 2 && s.caller.nodeFieldWidth != 3) __builtin_trap();
    if (s.caller.pageLength < 1) __builtin_trap();
    (void)ExpandNodeMacro(s, "C:\\WORK\\@NODE@\\@NODE@");
  });
}

}  // namespace kx::fuzz
