// The read request: choosing members to read (and, in flag mode, to flag).
#pragma once

#include <string>

namespace kx {

struct Session;

// Mode, activity word, wildcard walk and the needs-swap flags; reset by the prompt before every
// command.
struct RequestState {
  std::string extractedCopy;  // DOS path of an extracted member still in the work directory
};

}  // namespace kx
