#include "viewer/console/local_art.h"

#include <algorithm>

#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kWindowRows = 23;

// The parameters of a sequence, each 1 when left out (or 0).
int Parameter(std::string_view params, int which, int missing) {
  size_t at = 0;
  for (int i = 0; i < which; ++i) {
    at = params.find(';', at);
    if (at == std::string_view::npos) return missing;
    ++at;
  }
  int n = 0;
  bool any = false;
  for (; at < params.size() && params[at] != ';'; ++at) {
    n = n * 10 + (params[at] - '0');
    any = true;
  }
  return any && n > 0 ? n : missing;
}

}  // namespace

void LocalArt::LineFeed(Session& s) {
  if (row_ < kWindowRows) {
    ++row_;
  } else if (s.plat.screen->Painted()) {
    s.plat.screen->ScrollUp(1, kWindowRows, 7);
  }
}

void LocalArt::Sequence(Session& s, char final) {
  Screen& screen = *s.plat.screen;
  const uint8_t blank = static_cast<uint8_t>((pen_.Attribute(ice_) & 0x70) | 0x07);
  const int n = Parameter(params_, 0, 1);
  pendingWrap_ = false;
  switch (final) {
    case 'm': pen_.Apply(params_); break;
    case 'A': row_ = std::max(1, row_ - n); break;
    case 'B': row_ = std::min(kWindowRows, row_ + n); break;
    case 'C': col_ = std::min(kScreenCols, col_ + n); break;
    case 'D': col_ = std::max(1, col_ - n); break;
    case 'H':
    case 'f':
      row_ = std::clamp(n, 1, kWindowRows);
      col_ = std::clamp(Parameter(params_, 1, 1), 1, kScreenCols);
      break;
    case 'J': {
      const int how = Parameter(params_, 0, 0);
      if (how == 2) {
        screen.Clear(1, kWindowRows, blank);
        row_ = col_ = 1;
      } else if (how == 1) {
        if (row_ > 1) screen.Clear(1, row_ - 1, blank);
        screen.ClearCols(row_, 1, col_, blank);
      } else {
        screen.ClearCols(row_, col_, kScreenCols, blank);
        if (row_ < kWindowRows) screen.Clear(row_ + 1, kWindowRows, blank);
      }
      break;
    }
    case 'K': {
      const int how = Parameter(params_, 0, 0);
      screen.ClearCols(row_, how == 0 ? col_ : 1, how == 1 ? col_ : kScreenCols, blank);
      break;
    }
    case 's':
      savedRow_ = row_;
      savedCol_ = col_;
      break;
    case 'u':
      row_ = savedRow_;
      col_ = savedCol_;
      break;
    default: break;
  }
}

void LocalArt::Skip(Session& s, int64_t lineFeeds) {
  ConsoleState& c = s.con;
  if (c.screenRow < 1 || c.screenRow > kWindowRows) c.screenRow = kWindowRows;
  row_ = static_cast<int>(std::min<int64_t>(kWindowRows, c.screenRow + lineFeeds));
  c.screenRow = row_;
  s.plat.screen->SetCursor(row_, 1, false);
}

void LocalArt::Show(Session& s, std::string_view bytes) {
  Screen& screen = *s.plat.screen;
  ConsoleState& c = s.con;
  if (c.screenRow < 1 || c.screenRow > kWindowRows) c.screenRow = kWindowRows;
  // Where the last line left the window: a line of ours starts a row, a piece of art goes on.
  if (row_ != c.screenRow || col_ != screen.cursorCol()) pendingWrap_ = false;
  row_ = c.screenRow;
  col_ = std::clamp(screen.cursorCol(), 1, kScreenCols);
  if (!screen.Painted()) {
    Skip(s, std::count(bytes.begin(), bytes.end(), '\n'));
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char b = bytes[i];
    if (inSequence_) {
      if (b == '[') continue;
      if ((b >= '0' && b <= '9') || b == ';') {
        params_ += b;
        continue;
      }
      inSequence_ = false;
      Sequence(s, b);
      params_.clear();
      continue;
    }
    switch (b) {
      case '\x1b': inSequence_ = true; break;
      case '\r':
        col_ = 1;
        pendingWrap_ = false;
        break;
      case '\n':
        LineFeed(s);
        pendingWrap_ = false;
        break;
      case '\t':
        col_ = std::min(kScreenCols, (col_ - 1) / 8 * 8 + 9);
        break;
      default:
        if (pendingWrap_) {
          col_ = 1;
          LineFeed(s);
          pendingWrap_ = false;
        }
        screen.PutCell(row_, col_, static_cast<uint8_t>(b), pen_.Attribute(ice_));
        if (col_ == kScreenCols) pendingWrap_ = true;
        else ++col_;
    }
  }
  c.screenRow = row_;
  screen.SetCursor(row_, col_, false);
  screen.PresentSoon();
}

}  // namespace kx
