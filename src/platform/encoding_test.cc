/*
 * Round-trip and failure tests for the conversion between UTF-8 and code page 932, driven by
 * tables of byte strings. Text that converts must give the exact bytes in both directions. Text
 * that does not must return false, leave the converted prefix in the output and report where in
 * the input it stopped.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Pair {
  std::string utf8;
  std::string cp932;
  const char* note;
};

// Pairs that convert both ways. The code page 932 side is written as bytes
// so that the table does not lean on the converter under test.
const Pair kPairs[] = {
    {"", "", "empty text"},
    {"Usage : -nocls\r\n", "Usage : -nocls\r\n", "ASCII and line ends pass unchanged"},
    {"よろしいですか？（Y/N)",
     "\x82\xe6\x82\xeb\x82\xb5\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81\x48\x81\x69Y/N)",
     "hiragana and full-width punctuation"},
    {"ソフト", "\x83\x5c\x83\x74\x83\x67", "a second byte 0x5C is not a backslash"},
    {"C:\\GAMES\\", "C:\\GAMES\\", "0x5C alone is the backslash, not a yen sign"},
    {"～", "\x81\x60", "the tilde of code page 932 maps to the full-width tilde"},
    {"①", "\x87\x40", "vendor extension rows are part of code page 932"},
    {"\x1b[33m", "\x1b[33m", "control bytes pass unchanged"},
};

TEST(Encoding, ConvertsBothWays) {
  for (const Pair& pair : kPairs) {
    SCOPED_TRACE(pair.note);
    std::string out;
    std::size_t bad = 12345;
    EXPECT_TRUE(platform::utf8ToCp932(pair.utf8, &out, &bad));
    EXPECT_EQ(out, pair.cp932);
    EXPECT_TRUE(platform::cp932ToUtf8(pair.cp932, &out, &bad));
    EXPECT_EQ(out, pair.utf8);
  }
}

TEST(Encoding, TextLongerThanOneChunkConvertsWhole) {
  std::string utf8, cp932;
  for (int i = 0; i < 3000; ++i) {
    utf8 += "あa";
    // The literal is split because a hex escape takes every hex digit after it, and the letter a
    // is one. The loop builds 12000 bytes of UTF-8 against 9000 of code page 932.
    cp932 +=
        "\x82\xa0"
        "a";
  }
  std::string out;
  ASSERT_TRUE(platform::utf8ToCp932(utf8, &out));
  EXPECT_EQ(out, cp932);
  ASSERT_TRUE(platform::cp932ToUtf8(cp932, &out));
  EXPECT_EQ(out, utf8);
}

struct Failure {
  std::string input;
  std::string convertedBefore;
  // Counts bytes of the input, not of the output: あ followed by 0xFF fails at 3 in UTF-8, though
  // only two bytes were written. For a character cut short it is the character's first byte, so
  // "ab\xe3\x81" gives 2, not 4.
  std::size_t badOffset;
  const char* note;
};

TEST(Encoding, Utf8FailureReportsFirstBadByte) {
  const Failure cases[] = {
      {"abc\xf0\x9f\x98\x80z", "abc", 3, "a character code page 932 lacks"},
      {"\xe3\x81\x82\xff", "\x82\xa0", 3, "a byte that is no UTF-8"},
      {"ab\xe3\x81", "ab", 2, "text ending inside a character"},
      {"\xc3\xa9", "", 0, "Latin letters have no counterpart"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.note);
    // Old content must be replaced even when nothing converts: the case failing at offset 0
    // expects an empty string.
    std::string out = "stale";
    std::size_t bad = 12345;
    EXPECT_FALSE(platform::utf8ToCp932(c.input, &out, &bad));
    EXPECT_EQ(out, c.convertedBefore);
    EXPECT_EQ(bad, c.badOffset);
  }
}

TEST(Encoding, Cp932FailureReportsFirstBadByte) {
  const Failure cases[] = {
      {"a\x82", "a", 1, "a lead byte at the very end"},
      {"\x82\xa0\xff", "あ", 2, "a byte no character starts with"},
      {"ok\x80", "ok", 2, "0x80 is unassigned"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.note);
    std::string out;
    std::size_t bad = 12345;
    EXPECT_FALSE(platform::cp932ToUtf8(c.input, &out, &bad));
    EXPECT_EQ(out, c.convertedBefore);
    EXPECT_EQ(bad, c.badOffset);
  }
}

}  // namespace
