// The names of today's archive kinds, which the viewer reads in-process: by these extensions the
// viewer picks their reader, and KXMM's display item refuses them as it refuses the seed's kinds.
#pragma once

#include <string_view>

namespace kx {

inline constexpr std::string_view kTodaysKindExtensions[] = {
    "7Z", "RAR", "TAR", "TGZ", "TBZ", "TB2", "TXZ", "CAB", "GZ", "BZ2", "XZ"};

// Compressors the viewer finds by content, where the extension names another kind (".Z" is ZIP
// by the kind string, ".LZ" LZH) or none.
inline constexpr std::string_view kCompressorExtensions[] = {"Z", "LZ", "ZST", "LZ4"};

}  // namespace kx
