// Copying the short runs of bytes the reader moves all the time (story lines,
// colour sequences, choice prefixes). Owns nothing.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform {

// Copies [0, n) with fixed-size moves, overlapping inside the run where n is
// not a multiple of the move; nothing at or beyond `to + n` is written, so a
// buffer's bytes past a shorter copy stay as they were. A plain memcpy of a
// variable length compiles to a string move whose start-up costs more than
// most of these runs.
inline void copyBytes(void* destination, const void* source, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (n >= 32) {
    for (std::size_t at = 0; at + 32 <= n; at += 32) std::memcpy(to + at, from + at, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
  }
}

}  // namespace platform
