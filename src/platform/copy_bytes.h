// Copying the short runs of bytes the reader moves all the time (story lines,
// colour sequences, choice prefixes). Owns nothing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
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

// Masks of the first k bytes of 16, k = 0..16.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
struct PrefixMasks {
  unsigned char mask[17][16];
};
constexpr PrefixMasks makePrefixMasks() {
  PrefixMasks masks{};
  for (int k = 0; k <= 16; ++k)
    for (int i = 0; i < 16; ++i) masks.mask[k][i] = i < k ? 0xFF : 0x00;
  return masks;
}
inline constexpr PrefixMasks kPrefixMasks = makePrefixMasks();

// One 16-byte step of copyBytesWithRoom: the first `count` bytes (0..16)
// of `from` merged over those at `to`.
inline void mergeSixteen(unsigned char* to, const unsigned char* from, std::size_t count) {
  Bytes16 fresh, kept, keep;
  std::memcpy(&fresh, from, 16);
  std::memcpy(&kept, to, 16);
  std::memcpy(&keep, kPrefixMasks.mask[count], 16);
  kept = (fresh & keep) | (kept & ~keep);
  std::memcpy(to, &kept, 16);
}

// copyBytes between buffers with room to spare: 32 bytes can be read at
// `source`, and read and written at `destination`, whatever n is. A run of
// up to 32 bytes, what a command, a condition or a target holds, is merged
// into the destination in two 16-byte steps whose masks come from its
// length, with no branch on the length: the lengths of consecutive lines
// follow no pattern, and the branches of copyBytes missed on most of them.
// The bytes past n are written back as they were.
inline void copyBytesWithRoom(void* destination, const void* source, std::size_t n) {
  if (n > 32) {
    copyBytes(destination, source, n);
    return;
  }
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // Only the step the run ends in reads what the destination held, so a
  // copy waits for the copy before it into the same buffer at most once.
  if (n <= 16) {
    mergeSixteen(to, from, n);
    return;
  }
  std::memcpy(to, from, 16);
  mergeSixteen(to + 16, from + 16, n - 16);
}

// copyBytes for runs that may overlap (as memmove): below 32 bytes every
// byte is loaded before any is stored; longer runs go to memmove.
inline void moveBytes(void* destination, const void* source, std::size_t n) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (n >= 32) {
    std::memmove(to, from, n);
  } else if (n >= 16) {
    unsigned char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + n - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + n - 16, tail, 16);
  } else if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0) {
    unsigned char first = from[0], middle = from[n / 2], last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// The position of the first `b` among the first n bytes (n at most 16) of a
// buffer that holds at least 16, or npos. Reads all 16 bytes, two words at a
// time, and looks at the first n.
inline std::size_t findInShortRun(const unsigned char* bytes, std::size_t n, unsigned char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  for (std::size_t at = 0; at < n; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // Each byte equal to b becomes 0; the lowest zero byte is exact.
    std::uint64_t x = word ^ (kOnes * b);
    std::uint64_t zeros = (x - kOnes) & ~x & kHighs;
    if (zeros != 0) {
      std::size_t found = at + static_cast<std::size_t>(__builtin_ctzll(zeros)) / 8;
      return found < n ? found : static_cast<std::size_t>(-1);
    }
  }
  return static_cast<std::size_t>(-1);
}

}  // namespace platform
