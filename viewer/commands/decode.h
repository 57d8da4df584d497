// Members that our own reader decodes (today's archive kinds, and ZIP members of the methods the
// configured unzip cannot unpack): in-process, into the run's private directory.
#pragma once

#include <string>

namespace kx {

struct Session;

// Decodes member `index` of the table into `staging` (the run's own directory) as a new regular
// file of ours under the member's listed name, stopped at its listed size. Returns the copy's
// path, or "" after one line for the caller (a damaged archive, a member whose data run longer,
// a decoder that needs more memory than allowed) with libarchive's words in the caller log.
std::string DecodeInProcess(Session& s, int index, const std::string& staging);

}  // namespace kx
