// The listing screens: member lines in the normal, CRC and zip-extra layouts, the ruled rows and
// totals, the brief listing from the member table and the flag archive's contents. Each line is
// built by one function from its values, so that a line can be checked without a session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/catalogue/catalogue.h"

namespace kx {

// The line-drawing character of the ruled rows (a horizontal bar in the PC character set).
inline constexpr char kBar = static_cast<char>(196);

// A ruled row from alternating widths: gap, bar, gap, bar ... (a leading gap may be 0).
std::string RuledRow(const std::vector<int>& gapBarWidths);

std::string RightAlign(const std::string& text, size_t width);
std::string LeftAlign(const std::string& text, size_t width);
std::string DosDateText(uint16_t dosDate);  // mm-dd-yy
std::string DosTimeText(uint16_t dosTime);  // hh:mm

// The texts of one listed member, after the common processing.
struct ListedMember {
  std::string name;  // normalised, at most 12 characters
  std::string otherInformation;
};

std::string ColumnHeader(ListingLayout layout);
std::string HeaderRule(ListingLayout layout);
std::string MemberLine(ListingLayout layout, const CatalogueRecord& rec, const ListedMember& m);
std::string ClosingRule(ListingLayout layout);
// Totals under the normal layout; flagPart is "" or "  N in FLAGNAME". No compressed total: its
// column stays blank.
std::string TotalsLine(int64_t totalUncompressed, std::optional<int64_t> totalCompressed,
                       const std::string& viewedName, int memberCount, const std::string& flagPart);
std::string NoMatchLine(const std::string& pattern, const std::string& viewedName);
std::string BriefLine(const Member& m);

// In a catalogue pass: the member line (after the column header, once per pass).
void ListMember(Session& s, const CatalogueRecord& rec, const ListedMember& m);
// At the end of a pass that was not stopped: closing rows, totals or the no-match line.
void CloseListing(Session& s);

// Command B: the member table, filtered by the wildcard when the filter is on.
void ShowBriefListing(Session& s);
// Command I: what the flag archive holds, from its list file.
void ShowFlagArchiveList(Session& s);

// The flag list file: work directory + the flag archive's name up to its first "." + ".INF".
std::string FlagListFile(const Session& s);
// The lines of a text file: each ends at CR, and an LF behind a CR is skipped.
std::vector<std::string> TextLines(const std::string& text);

}  // namespace kx
