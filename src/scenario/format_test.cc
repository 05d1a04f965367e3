/*
 * Pins the scenario formats to literal bytes and lines, so that a change of layout fails here even
 * when encoder and decoder change together. Index records and story lines are encoded, compared
 * with the expected bytes and read back. User file text is split at its line ends and checked by
 * line number, once with defaults and once with the optional fields set.
 */
#include "scenario/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One record to encode and what must come of it. `decodedLabel` differs from `label` when the
// label is cut to 8 bytes, or when a length byte above 8 makes the filler count as label.
struct RecordCase {
  std::string label;
  std::int32_t offset;
  std::optional<std::uint8_t> lengthByte;
  char filler;
  std::string bytes;
  std::string decodedLabel;
  bool matchable;
  const char* note;
};

TEST(IndexRecordFormat, EncodesTheFileBytesAndDecodesThemBack) {
  // The literals are split after "\x08" because a hex escape takes in every hex digit that
  // follows, so the A of the label would become part of it. The s suffix keeps the NUL bytes, at
  // which a plain literal would end.
  const RecordCase cases[] = {
      {"START", 0x01020304, std::nullopt, ' ', "\x05START   \x04\x03\x02\x01"s, "START", true,
       "a short label, filler spaces, the offset little-endian"},
      {"ABCDEFGH", 0, std::nullopt, ' ',
       "\x08"
       "ABCDEFGH\0\0\0\0"s,
       "ABCDEFGH", true, "a label of all 8 bytes"},
      {"ABCDEFGHIJ", 7, std::nullopt, ' ',
       "\x08"
       "ABCDEFGH\x07\0\0\0"s,
       "ABCDEFGH", true, "a longer label cut to 8 bytes"},
      {"", -1, std::nullopt, ' ', "\x00        \xff\xff\xff\xff"s, "", true,
       "an empty label, a negative offset"},
      {"KEY", 300, 12, '\0', "\x0cKEY\0\0\0\0\0\x2c\x01\0\0"s, "KEY\0\0\0\0\0"s, false,
       "a length byte above 8 keeps all 8 bytes and matches no key"},
      {"AB", 0x7FFFFFFF, std::nullopt, 'x',
       "\x02"
       "ABxxxxxx\xff\xff\xff\x7f"s,
       "AB", true, "other filler"},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string bytes =
        scenario::encodeIndexRecord(c.label, c.offset, c.lengthByte, c.filler);
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(scenario::kIndexRecordBytes));
    EXPECT_EQ(bytes, c.bytes);
    const scenario::IndexRecord record = scenario::decodeIndexRecord(bytes);
    EXPECT_EQ(record.labelView(), c.decodedLabel);
    EXPECT_EQ(record.offset, c.offset);
    EXPECT_EQ(record.matchable(), c.matchable);
    // The expected filler is cut from the encoded bytes: for "AB" it is the 6 bytes from position
    // 3, and for the length byte 12 it is empty.
    EXPECT_EQ(record.filler(),
              bytes.substr(1 + record.labelView().size(), 8 - record.labelView().size()));
  }
}

TEST(StoryLineFormat, LinesAreTheirLengthByteAndTheirBytesAndEndInsideTheBytes) {
  EXPECT_EQ(scenario::encodeStoryLine("?END"), "\x04?END");
  EXPECT_EQ(scenario::encodeStoryLine(""), "\x00"s);
  const std::string cut = scenario::encodeStoryLine(std::string(300, 'x'));
  EXPECT_EQ(cut, "\xff" + std::string(255, 'x')) << "cut to 255 bytes";

  std::string bytes;
  scenario::appendStoryLine(&bytes, "ONE");
  scenario::appendStoryLine(&bytes, "");
  scenario::appendStoryLine(&bytes, "THREE");
  std::vector<std::string> lines;
  std::size_t at = 0;
  std::string_view line;
  // `at` goes 0, 4, 5, 11: each step is the length byte plus the text. At 11 no length byte is
  // left, which ends the loop.
  while (scenario::storyLineAt(bytes, at, &line)) {
    lines.emplace_back(line);
    at += scenario::storyLineBytes(line.size());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"ONE", "", "THREE"}));
  EXPECT_EQ(at, bytes.size());
  // Position 5 holds the length byte of "THREE"; with the last byte gone it promises 5 bytes and 4
  // follow.
  EXPECT_FALSE(scenario::storyLineAt(bytes.substr(0, bytes.size() - 1), 5, &line))
      << "a line whose length byte promises more than follows";
  EXPECT_FALSE(
      scenario::storyLineAt("\x05"
                            "ab",
                            0, &line));
}

// Splits a file into its lines, each of which must end in CR LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    lines.push_back(text.substr(from, end - from));
  }
  // Text after the last CR LF is not in `lines`, so only this check notices it.
  EXPECT_EQ(from, text.size()) << "the last line ends in CR LF";
  return lines;
}

TEST(UserFileFormat, AFreshFileHasFiftyLinesAndNoTextColour) {
  scenario::UserFileFields fields;
  fields.title = "TITLE";
  fields.parameters[0] = {"NAME", "Taro"};
  const std::vector<std::string> lines = linesOf(scenario::userFileText(fields));
  // 20 header lines, 27 flag rows, then registers, resume and the surroundings' colour make 50.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_EQ(lines[0], "TITLE");
  EXPECT_EQ(lines[1], "KTBSTART");
  EXPECT_EQ(lines[2], "NAME");
  EXPECT_EQ(lines[3], "Taro");
  for (int line = 4; line < 20; ++line) EXPECT_EQ(lines[line], "????") << line;
  for (int row = 20; row < 47; ++row) EXPECT_EQ(lines[row], std::string(37, '0')) << row;
  EXPECT_EQ(lines[47], std::string(26, 'A'));
  EXPECT_EQ(lines[48], "0");
  EXPECT_EQ(lines[49], "16");
}

TEST(UserFileFormat, ASaveHoldsFlagsOneTo999RowByRowAndBothColours) {
  scenario::UserFileFields fields;
  fields.title = "T";
  fields.position = "HALL";
  fields.flags[0] = true;  // never saved
  for (int flag : {1, 37, 38, 999}) fields.flags[flag] = true;
  fields.registers = "ZYXWVUTSRQPONMLKJIHGFEDCBA";
  fields.resume = true;
  fields.auxColour = 3;
  fields.textColour = 255;
  const std::vector<std::string> lines = linesOf(scenario::userFileText(fields));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[1], "HALL");
  EXPECT_EQ(lines[20], "1" + std::string(35, '0') + "1") << "flags 1 and 37";
  EXPECT_EQ(lines[21], "1" + std::string(36, '0')) << "flag 38";
  EXPECT_EQ(lines[46], std::string(36, '0') + "1") << "flag 999";
  for (int row = 22; row < 46; ++row) EXPECT_EQ(lines[row], std::string(37, '0')) << row;
  EXPECT_EQ(lines[47], "ZYXWVUTSRQPONMLKJIHGFEDCBA");
  EXPECT_EQ(lines[48], "1");
  EXPECT_EQ(lines[49], "3");
  EXPECT_EQ(lines[50], "255");
}

}  // namespace
