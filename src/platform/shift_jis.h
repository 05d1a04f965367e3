// Byte rules of Shift-JIS text that every layer needs: which bytes begin a
// two-byte character, and ASCII upper-casing, which must leave the second
// byte of such a character alone. Owns nothing.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The first byte of a two-byte character; the byte after it is its second
// half, whatever it looks like.
constexpr bool isLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A byte that can stand second in a two-byte character.
constexpr bool isTrailByte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// 'a'..'z' become 'A'..'Z'; every other byte stays.
constexpr unsigned char toUpperAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// ASCII letters upper-cased, the second byte of a two-byte character left
// alone: the form in which two DOS names are the same name.
inline std::string dosNameKey(std::string_view name) {
  std::string key(name);
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (isLeadByte(c)) {
      ++i;
      continue;
    }
    key[i] = static_cast<char>(toUpperAscii(c));
  }
  return key;
}

}  // namespace platform
