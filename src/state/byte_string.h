// Fixed-capacity byte strings for the bounded text fields of the reader.
// Owns no globals. Storing more than the capacity keeps the first bytes, as
// the story and user-file formats require; the bytes are Shift-JIS and never
// NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/copy_bytes.h"

namespace state {

// N bytes inline plus a length. Assigning writes positions 0..length-1 only
// and leaves the bytes beyond the new length as they were: the story line
// buffer depends on that (an empty line keeps the first byte of the line
// before it). Comparison looks at the length and the first `length` bytes.
template <std::size_t N>
struct ByteString {
  static constexpr std::size_t kCapacity = N;

  std::uint8_t bytes[N] = {};
  std::size_t length = 0;

  void assign(const void* data, std::size_t n) {
    length = n < N ? n : N;
    platform::moveBytes(bytes, data, length);
  }
  void assign(std::string_view text) { assign(text.data(), text.size()); }
  // Two byte strings never share bytes unless they are the same one, and a
  // copy onto itself moves each byte to where it was: no memmove needed.
  template <std::size_t M>
  void assign(const ByteString<M>& other) {
    length = other.length < N ? other.length : N;
    platform::copyBytes(bytes, other.bytes, length);
  }

  void append(const void* data, std::size_t n) {
    std::size_t room = N - length;
    if (n > room) n = room;
    if (n > 0) std::memmove(bytes + length, data, n);
    length += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  template <std::size_t M>
  void append(const ByteString<M>& other) {
    append(other.bytes, other.length);
  }
  void appendByte(std::uint8_t b) { append(&b, 1); }

  void clear() { length = 0; }
  bool empty() const { return length == 0; }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes), length);
  }
  // The position of the first `b`, or npos. Lines of targets and conditions
  // are a few bytes long; a search through the C library cost more than the
  // search itself, so short strings are searched a word at a time here.
  std::size_t find(std::uint8_t b) const {
    if constexpr (N >= 16) {
      if (length <= 16) return platform::findInShortRun(bytes, length, b);
    }
    const void* found = std::memchr(bytes, b, length);
    return found == nullptr
               ? std::string_view::npos
               : static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
  }

  bool operator==(std::string_view other) const { return view() == other; }
  // Against a literal: a comparison of a known length, which compiles to a
  // word compare instead of a call.
  template <std::size_t K>
  bool operator==(const char (&literal)[K]) const {
    return length == K - 1 && std::memcmp(bytes, literal, K - 1) == 0;
  }
  template <std::size_t M>
  bool operator==(const ByteString<M>& other) const {
    return view() == other.view();
  }
};

}  // namespace state
