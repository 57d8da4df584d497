// The pager: the "More?" stop after each page.
#pragma once

namespace kx {

struct Session;

// What is being shown: name, lines shown and total units for the percentage, the pager kind and
// its request flags.
struct DisplayState {
};

}  // namespace kx
