// Who sent the chosen file, when, how often it was downloaded: the host's DOWNLOAD.TXT log or its
// PCBFX.DAT statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/menu.h"
#include "manager/state.h"

namespace kx {

struct TransferResult {
  std::string uploader = "Unavailable";
  std::string uploadDate = "Unavailable";
  int32_t downloads = 0;
  std::string lastDownload = "Unavailable";
};

constexpr size_t kDownloadBlock = 8192;
constexpr size_t kFxHeader = 144;
constexpr size_t kFxRecord = 48;
constexpr size_t kFxBlock = 9600;

// DOWNLOAD.TXT: where the next block starts, given a block read at `blockStart` (full = it held
// the whole 8192 bytes).
int64_t NextDownloadBlock(std::string_view block, int64_t blockStart, bool full);
// One block's lines into the result.
void ScanDownloadBlock(std::string_view block, const std::string& fileName, TransferResult& r);
// The leading-blank-trimmed comma fields of a line (field 1 at index 0).
std::vector<std::string> DownloadFields(std::string_view line);
// Reads up to n bytes at offset (fewer at the end of the file, none past it).
using ReadAtFn = std::function<std::string(int64_t offset, size_t n)>;
// The memory image of a file as a ReadAtFn (tests and fuzzing).
ReadAtFn ReadFromBytes(std::string_view bytes);

// The whole log, block by block: `abort` is asked before each block (true = stop, the search
// counts as aborted), `afterBlock` told after each. Returns false when aborted.
bool SearchDownloadTxt(const ReadAtFn& read, const std::string& fileName, TransferResult& r,
                       const std::function<bool()>& abort = {},
                       const std::function<void()>& afterBlock = {});

// PCBFX.DAT: a 16-bit day number (1 = 01-01-1980) as MM-DD-YYYY, or ten percent signs.
std::string DayNumberText(int dayNumber);
// The record of `fileName` in the statistics file, starting where its header says; false when
// it is not there.
bool SearchPcbfx(const ReadAtFn& read, const std::string& fileName, TransferResult& r);

// Item 2.
MenuNext ShowTransferInfo(ManagerState& m);

}  // namespace kx
