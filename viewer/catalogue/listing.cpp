#include "viewer/catalogue/listing.h"

#include "viewer/catalogue/level.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kCyan = 3, kRed = 4, kYellow = 6;

std::string Decimal(int64_t value) { return std::to_string(value); }

// The last two decimal digits of value.
void PutTwoDigits(char* at, unsigned value) {
  // The second % 10 drops the higher digits, so the year 2025 gives "25".
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

void Bright(Session& s, const std::string& text, int colour) { Say(s, text, colour, 1); }

}  // namespace

std::string RuledRow(const std::vector<int>& gapBarWidths) {
  std::string row;
  for (size_t i = 0; i < gapBarWidths.size(); ++i) {
    // Even positions are gaps and odd ones bars: {0, 12, 3, 6} gives 12 bars, 3 spaces and 6 bars.
    row.append(static_cast<size_t>(gapBarWidths[i]), i % 2 == 0 ? ' ' : kBar);
  }
  return row;
}

std::string RightAlign(const std::string& text, size_t width) {
  // Text that is too long is kept whole and pushes the later columns right; the test also keeps
  // the unsigned subtraction from wrapping.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string LeftAlign(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Day in bits 0-4, month in bits 5-8, years since 1980 in bits 9-15: 0x5A21 is day 1, month 1,
// year 1980 + 45, shown as "01-01-25". A zero date is shown as "00-00-80".
std::string DosDateText(uint16_t dosDate) {
  const unsigned day = dosDate & 0x1F;
  const unsigned month = (dosDate >> 5) & 0x0F;
  const unsigned year = 1980 + (dosDate >> 9);
  char text[8] = {0, 0, '-', 0, 0, '-', 0, 0};
  PutTwoDigits(text, month);
  PutTwoDigits(text + 3, day);
  PutTwoDigits(text + 6, year);
  return std::string(text, 8);
}

// Hours are bits 11-15 and minutes bits 5-10; the seconds below them are dropped. 0x6D20 gives
// "13:41".
std::string DosTimeText(uint16_t dosTime) {
  char text[5] = {0, 0, ':', 0, 0};
  PutTwoDigits(text, dosTime >> 11);
  PutTwoDigits(text + 3, (dosTime >> 5) & 0x3F);
  return std::string(text, 5);
}

std::string ColumnHeader(ListingLayout layout) {
  if (layout == ListingLayout::kZipExtra) {
    return "File Name       Type    Host OS   Made by     ZIP -AV      Other Information";
  }
  return " Length   Method    Size     Date    Time    File Name      Other Information";
}

std::string HeaderRule(ListingLayout layout) {
  if (layout == ListingLayout::kZipExtra) return ClosingRule(layout);
  return RuledRow({1, 6, 2, 8, 2, 6, 2, 8, 2, 5, 2, 12, 2, 21});
}

std::string ClosingRule(ListingLayout layout) {
  if (layout == ListingLayout::kZipExtra) return RuledRow({0, 12, 3, 6, 3, 7, 2, 9, 3, 9, 3, 21});
  // The first four widths and the 15-wide bar end at the same columns as the size, date and time
  // bars of HeaderRule, and TotalsLine pads to them.
  return RuledRow({1, 6, 12, 6, 2, 15, 2, 12, 2, 21});
}

std::string MemberLine(ListingLayout layout, const CatalogueRecord& rec, const ListedMember& m) {
  // Names and the LZH method text are bytes from the archive: none of them may reach the
  // caller's terminal as a control byte.
  if (layout == ListingLayout::kZipExtra) {
    return SafeText(LeftAlign(m.name, 12) + "   " + rec.typeText + "   " + rec.hostText + "   " +
                    LeftAlign(rec.madeByText, 12) + rec.avText + "   " + m.otherInformation);
  }
  // A member without a known compressed size gets a blank column, still 8 wide, so that it does
  // not pass for a size of 0.
  const std::string size = rec.noCompressedSize ? std::string() : Decimal(rec.compressedSize);
  return SafeText(RightAlign(Decimal(rec.uncompressedSize), 7) + "  " + rec.methodText +
                  RightAlign(size, 8) + "  " + DosDateText(rec.dosDate) +
                  "  " + DosTimeText(rec.dosTime) + "  " + RightAlign(m.name, 12) + "  " +
                  m.otherInformation);
}

std::string TotalsLine(int64_t totalUncompressed, std::optional<int64_t> totalCompressed,
                       const std::string& viewedName, int memberCount,
                       const std::string& flagPart) {
  const size_t gap = viewedName.size() < 15 ? 15 - viewedName.size() : 0;
  const std::string compressed = totalCompressed ? Decimal(*totalCompressed) : std::string();
  return RightAlign(Decimal(totalUncompressed), 7) + std::string(11, ' ') +
         RightAlign(compressed, 7) + std::string(gap, ' ') + "(" + viewedName +
         ")  " + RightAlign(Decimal(memberCount) + " Files", 12) + flagPart;
}

std::string NoMatchLine(const std::string& pattern, const std::string& viewedName) {
  return "No files matched " + pattern + " in " + viewedName;
}

std::string BriefLine(const Member& m) {
  return SafeText(LeftAlign(m.name, 13) + RightAlign(Decimal(m.uncompressedSize), 8) + "   " +
         MemberStatusText(m.status));
}

void ListMember(Session& s, const CatalogueRecord& rec, const ListedMember& m) {
  CatalogueState& c = s.level().cat;
  if (c.listingAborted) return;
  if (!c.headerShown) {
    c.headerShown = true;
    Bright(s, ColumnHeader(c.layout), kCyan);
    Bright(s, HeaderRule(c.layout), kYellow);
  }
  Bright(s, MemberLine(c.layout, rec, m), kCyan);
  c.anyLineShown = true;
}

void CloseListing(Session& s) {
  CatalogueState& c = s.level().cat;
  if (c.listingAborted) return;
  if (c.layout == ListingLayout::kZipExtra) {
    Bright(s, ClosingRule(c.layout), kYellow);
    return;
  }
  const std::string name = ViewedName(s);
  if (c.headerShown) {
    Bright(s, ClosingRule(c.layout), kYellow);
    if (!c.filterActive) {
      std::string flagPart;
      if (s.cfg.flagArchiveLimit >= 1) {
        int flagged = 0;
        for (int i = 1; i <= c.memberIndex && i < static_cast<int>(c.members.size()); ++i) {
          if (c.members[i].status == kStatusFlagged) ++flagged;
        }
        flagPart = "  " + Decimal(flagged) + " in " + s.cfg.flagArchiveName;
      }
      std::optional<int64_t> compressed;
      if (!c.compressedTotalUnknown) compressed = c.totalCompressed;
      Bright(s, TotalsLine(c.totalUncompressed, compressed, name, c.memberCount, flagPart), kCyan);
    }
  }
  if (!c.anyLineShown) Bright(s, NoMatchLine(c.filterActive ? c.wildcard : "", name), kRed);
}

void ShowBriefListing(Session& s) {
  CatalogueState& c = s.level().cat;
  SendBlankLine(s);
  s.in.pagingActive = 1;
  s.in.interruptible = 1;
  bool printed = false, stopped = false;
  const int last = std::min<int>(c.memberCount, static_cast<int>(c.members.size()) - 1);
  for (int i = 1; i <= last; ++i) {
    const Member& m = c.members[i];
    if (c.filterActive && !MatchWildcard(m.name, c.wildcard)) continue;
    if (!printed) {
      printed = true;
      Bright(s, "File Name      Length     Other Information", kCyan);
      Bright(s, RuledRow({0, 12, 3, 6, 3, 21}), kYellow);
    }
    Bright(s, BriefLine(m), kCyan);
    if (s.in.abortFlag) {
      s.in.abortFlag = 0;
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    if (printed) {
      Bright(s, RuledRow({0, 12, 3, 6, 3, 21}), kYellow);
    } else {
      Bright(s, NoMatchLine(c.filterActive ? c.wildcard : "", ViewedName(s)), kRed);
    }
  }
  s.in.interruptible = 0;
  s.in.pagingActive = 0;
  s.in.abortFlag = 0;
  c.headerShown = false;
}

std::string FlagListFile(const Session& s) {
  if (!s.flag.listPath.empty()) return s.flag.listPath;
  const std::string& name = s.cfg.flagArchiveName;
  // Without a "." find returns npos and the whole name is kept; "A.B.ZIP" becomes "A.INF". The
  // work directory is joined as it stands, so it must end with its own separator.
  return s.cfg.workDirectory + name.substr(0, name.find('.')) + ".INF";
}

// "a\r\nb" gives "a" and "b". A final CR adds no empty line after it, two line ends in a row give
// an empty line between them, and an LF without a CR stays in the text.
std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t cr = text.find('\r', at);
    if (cr == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, cr - at));
    at = cr + 1;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

void ShowFlagArchiveList(Session& s) {
  Files& files = *s.plat.files;
  const std::string& archive = s.cfg.flagArchivePath;
  const auto size = files.Size(archive);
  // This return comes before the paging flags are set, so it has nothing to reset.
  if (!size) {
    SendBlankLine(s);
    Bright(s, s.cfg.flagArchiveName + " is empty.", kRed);
    return;
  }
  s.in.pagingActive = 1;
  s.in.interruptible = 1;
  SendBlankLine(s);
  Bright(s, s.cfg.flagArchiveName + " (" + Decimal(*size) + " bytes) contains:", kYellow);
  SendBlankLine(s);
  std::string text;
  if (files.ReadOwn(FlagListFile(s), text)) {
    const std::vector<std::string> lines = TextLines(text);
    // The first line of the list file is skipped and the first empty one ends the list. If the
    // file cannot be read, the heading stands alone.
    for (size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
      Bright(s, SafeText(lines[i]), kCyan);
      if (s.in.abortFlag) {
        s.in.abortFlag = 0;
        break;
      }
    }
  }
  s.in.pagingActive = 0;
  s.in.interruptible = 0;
}

}  // namespace kx
