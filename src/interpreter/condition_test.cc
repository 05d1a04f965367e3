/*
 * Checks number reading and condition evaluation against tables of rows, where a row's note names
 * the case and is printed if it fails. The number rows go through both toNumber and toFlagNumber
 * and need no reader state. The condition rows work on the global state::reader: apply writes a
 * row's flags and registers into it, evalCondition judges the text, and the tables are then
 * compared with copies taken beforehand. The last test passes views into longer buffers, so that
 * reading past the end of a view would change the answer.
 */
#include "interpreter/condition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/reading.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/scenario_fixture.h"

namespace {

using namespace std::string_literals;

class Condition : public ::testing::Test {
 protected:
  // Runs before each test. The flags and registers are global, so a test that depends on them
  // still sets them itself afterwards.
  void SetUp() override { interpreter::beginReading(testing_support::testStory()); }
};

TEST_F(Condition, ToNumberReadsSignedDecimalAndHexOrGivesZero) {
  struct Row {
    // A std::string rather than a C string, because some rows hold a NUL byte; the s suffix keeps
    // the length that a plain literal would lose at the NUL.
    std::string text;
    int expected;
    const char* note;
  };
  // Three digits take the shortcut, so "999" is 9 * 100 + 9 * 10 + 9. Other texts of three bytes
  // must fall through to the scan: "-01" gives -1, and "$1F" gives 1 * 16 + 15 = 31. The rows
  // "9:9", "/00" and "00\xB0" guard the digit test in threeDigitsAt: less '0', their odd bytes
  // give 10, a wrapped huge unsigned value and 128, all rejected by the one check for 10 or more.
  const std::vector<Row> rows = {
      {"007", 7, "leading zeros"},
      {" 12", 12, "a leading space"},
      {"  7", 7, "two leading spaces"},
      {"12 ", 0, "a trailing space spoils the number"},
      {"1 2", 0, "a space between digits"},
      {"+5", 5, "plus sign"},
      {"-5", -5, "minus sign"},
      {" -5", -5, "spaces before the sign"},
      {"- 5", 0, "a space after the sign"},
      {"-", 0, "a sign alone"},
      {"+", 0, "a plus alone"},
      {"+-5", 0, "two signs"},
      {"", 0, "empty"},
      {"   ", 0, "spaces only"},
      {"\t5", 0, "a tab is not skipped"},
      {"$1F", 31, "hex"},
      {"$1f", 31, "lower-case hex"},
      {"$FF", 255, "the largest 3-byte hex"},
      {"-$F", -15, "negative hex"},
      {"+$A", 10, "signed hex"},
      {"$", 0, "a hex marker alone"},
      {"$G", 0, "not a hex digit"},
      {"$-1", 0, "a sign after the hex marker"},
      {"1F", 0, "hex digits without the marker"},
      {"A", 0, "a letter"},
      {"1A", 0, "digits then a letter"},
      {"0", 0, "zero"},
      {"999", 999, "the highest flag"},
      {"-99", -99, "the lowest 3-byte value"},
      {"-01", -1, "minus one written as a flag number"},
      {"0x1", 0, "C-style hex is not a number"},
      {"12345", 12345, "more than three digits"},
      {"$7FFF", 32767, "the largest 16-bit value in hex"},
      {"5\x00"s, 0, "a NUL byte is not the end of the text"},
      {"\x82\x4F", 0, "a full-width digit"},
      {"9:9", 0, "three bytes with a colon (just past the digits)"},
      {"/00", 0, "three bytes with a slash (just before the digits)"},
      {"00\xB0"s, 0, "a byte that is a digit less 0x80"},
  };
  for (const Row& row : rows) {
    // Adds the note to any failure in this pass of the loop. The EXPECT checks do not stop the
    // test, so the later rows still run.
    SCOPED_TRACE(row.note);
    EXPECT_EQ(interpreter::toNumber(row.text), row.expected) << "text \"" << row.text << "\"";
    // The shortcut for flag numbers must read every text the same way.
    EXPECT_EQ(interpreter::toFlagNumber(row.text), row.expected) << "text \"" << row.text << "\"";
  }
}

// One state of flags and registers: the flags that are true, and register
// assignments over a start where every register holds "A".
struct Setting {
  // In a row the outer braces are the Setting and the inner ones this vector: {{5}} sets flag 5,
  // {{}} sets none.
  std::vector<int> trueFlags = {};
  // Pairs of register name and the byte it holds, so {'A', 'C'} puts "C" in register A. The value
  // is an unsigned byte so that rows can go above 0x7F.
  std::vector<std::pair<char, std::uint8_t>> letters = {};
};

// Resets both tables before setting anything, so no row sees what the one before it left. Flag
// numbers and letters are used as indexes without a check: a row must name existing flags and
// registers 'A' to 'Z'.
void apply(const Setting& setting) {
  state::reader.flags.fill(false);
  state::reader.letters.fill('A');
  for (int flag : setting.trueFlags) state::reader.flags[flag] = true;
  for (auto [letter, value] : setting.letters) state::reader.letters[letter - 'A'] = value;
}

// Terms are cut every three bytes from index 1. In "?NOT005006" the NOT makes the next flag term
// expect false, so flag 5 must be clear; that term puts the expectation back to true, so flag 6
// must be set. A comparison leaves the expectation alone, which is why "?NOTA=B005" still negates
// flag 5.
TEST_F(Condition, IsTheAndOfItsTermsFromLeftToRight) {
  struct Row {
    std::string text;
    Setting setting;
    bool expected;
    const char* note;
  };
  // The last bytes decide by how many are left: "?00501" has two after 005, read as flag 1, while
  // "?0051" has one, which is ignored. A text that is no number reads as 0 and so tests flag 0.
  // The literal with \xFF is split in two because the digits after it would otherwise be taken
  // into the hex escape.
  const std::vector<Row> rows = {
      {"", {}, true, "no bytes at all"},
      {"?", {}, true, "the marker alone"},
      {"?0", {}, true, "two bytes hold no term"},
      {"?005", {{5}}, true, "flag 5 set"},
      {"?005", {{}}, false, "flag 5 clear"},
      {"!005", {{5}}, true, "byte 1 is never examined"},
      {"?005006", {{5, 6}}, true, "two flags set"},
      {"?005006", {{5}}, false, "the second flag clear"},
      {"?005006", {{6}}, false, "the first flag clear"},
      {"?999", {{999}}, true, "the highest flag"},
      {"? 12", {{12}}, true, "a number with a leading space"},
      {"?$0C", {{12}}, true, "a hex flag number"},
      {"?12 ", {{12}}, false, "a trailing space reads as flag 0"},
      {"?12 ", {{0}}, true, "a trailing space reads as flag 0, set"},
      {"?xyz", {{0}}, true, "not a number: flag 0"},
      {"?xyz", {{5}}, false, "not a number: flag 0, clear"},
      {"?A1B", {{0}}, true, "a letter first but a digit in the middle: flag term"},

      {"?NOT005", {{}}, true, "NOT with flag 5 clear"},
      {"?NOT005", {{5}}, false, "NOT with flag 5 set"},
      {"?NOTNOT005", {{}}, true, "a second NOT is the same as one"},
      {"?NOTNOT005", {{5}}, false, "a second NOT does not cancel the first"},
      {"?NOT005006", {{6}}, true, "NOT applies to the next flag term only"},
      {"?NOT005006", {{}}, false, "the flag after the negated one is tested for true"},
      {"?xOz005", {{}}, true, "any middle O is NOT"},
      {"?\x01O\xFF"
       "005",
       {{}},
       true,
       "the outer bytes of a NOT are not looked at"},
      {"?NOT", {{}}, true, "NOT with no flag term after it"},
      {"?005NOT", {{5}}, true, "a NOT at the end has no effect"},

      {"?NOTA=B005", {{}, {{'A', 'B'}}}, true, "NOT passes over a comparison"},
      {"?NOTA=B005", {{5}, {{'A', 'B'}}}, false, "NOT passes over a comparison, flag set"},
      {"?NOTA=B005", {{}, {{'A', 'C'}}}, false, "NOT does not apply to the comparison"},
      {"?NOTA=B", {{}, {{'A', 'B'}}}, true, "NOT before a comparison alone"},

      {"?A=B", {{}, {{'A', 'B'}}}, true, "register equals a byte"},
      {"?A=B", {{}, {}}, false, "register differs"},
      {"?Z=Q", {{}, {{'Z', 'Q'}}}, true, "the last register"},
      {"?A<D", {{}, {{'A', 'A'}}}, true, "below, lowest"},
      {"?A<D", {{}, {{'A', 'C'}}}, true, "below, just"},
      {"?A<D", {{}, {{'A', 'D'}}}, false, "below, equal"},
      {"?A>D", {{}, {{'A', 'E'}}}, true, "above, just"},
      {"?A>D", {{}, {{'A', 'D'}}}, false, "above, equal"},
      {"?A<\x81", {{}, {{'A', 'Z'}}}, true, "compared unsigned: Z below 0x81"},
      {"?A>Z", {{}, {{'A', 0x81}}}, true, "compared unsigned: 0x81 above Z"},
      {"?A>\x7F", {{}, {{'A', 0x80}}}, true, "compared unsigned at the sign bit"},
      {"?A=BC<D", {{}, {{'A', 'B'}, {'C', 'C'}}}, true, "two comparisons true"},
      {"?A=BC<D", {{}, {{'A', 'B'}, {'C', 'D'}}}, false, "the second comparison false"},
      {"?A=BC<D", {{}, {{'A', 'C'}, {'C', 'A'}}}, false, "the first comparison false"},
      {"?A:B", {{}, {{'A', 'Q'}, {'B', 'Q'}}}, true, "two registers alike"},
      {"?A:B", {{}, {{'A', 'Q'}, {'B', 'R'}}}, false, "two registers differ"},
      {"?Z:A", {{}, {{'Z', 'C'}, {'A', 'C'}}}, true, "the last register compared"},
      {"?A=B005", {{}, {{'A', 'B'}}}, false, "a comparison then a clear flag"},
      {"?005A=B", {{5}, {}}, false, "a flag then a false comparison"},

      {"?A=Z-01", {{}, {}}, false, "false before the out-of-range flag"},
      {"?-01", {{0}}, false, "flag -1 reads as clear"},
      {"?NOT-01", {{}}, true, "flag -1 reads as clear, so NOT makes it true"},
      {"?$FF", {{255}}, true, "hex flag 255"},
      {"?a=A", {{}, {}}, false, "a lower-case register matches nothing"},
      {"?@=A", {{}, {}}, false, "the byte before A is no register"},
      {"?[=A", {{}, {}}, false, "the byte after Z is no register"},
      {"?[<\xFF", {{}, {}}, false, "no register is below anything"},
      {"?[>\x00"s, {{}, {}}, false, "no register is above anything"},
      {"?A:[", {{}, {}}, false, "no register as the second of two"},
      {"?[:[", {{}, {}}, false, "no register is like itself"},

      {"?0051", {{5}}, true, "length 3n+2: the last byte is ignored"},
      {"?NOT0055", {{}}, true, "length 3n+2 after a NOT"},
      {"?05", {{5}}, true, "a two-byte term is a flag number"},
      {"?05", {{}}, false, "a two-byte term, flag clear"},
      {"?00501", {{5, 1}}, true, "a two-byte last term after a full one"},
      {"?00501", {{5}}, false, "a two-byte last term is looked at"},
      {"?NOT01", {{}}, true, "a negated two-byte term"},
      {"?A=", {{}, {}}, false, "a two-byte comparison has nothing to compare"},
      {"?A:", {{}, {}}, false, "a two-byte register pair has no second register"},
      {"?005A<", {{5}, {}}, false, "a two-byte comparison after a true flag"},
      {"?NO", {{}}, true, "a two-byte NOT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    apply(row.setting);
    // Copies, taken after apply and before the call, to compare with afterwards. The const
    // reference that evalCondition takes does not rule out a change, since state::reader is a
    // global that can be written directly.
    const state::FlagTable flags = state::reader.flags;
    const state::LetterTable letters = state::reader.letters;
    EXPECT_EQ(interpreter::evalCondition(state::reader, row.text), row.expected)
        << "condition " << row.text;
    EXPECT_EQ(state::reader.flags, flags) << "evaluation changed a flag";
    EXPECT_EQ(state::reader.letters, letters) << "evaluation changed a register";
  }
}

TEST_F(Condition, ReadsOnlyTheBytesItIsGiven) {
  // A guard taken from the line buffer: the bytes beyond its length are left
  // over from a longer line and must not become part of the condition.
  state::reader.flags.fill(false);
  state::reader.flags[5] = true;
  // Read whole, this asks for flag 5 set and then for flag 5 clear, which can never hold; its
  // first four bytes ask just for flag 5 set.
  const std::string buffer = "?005NOT005";
  // The view is made before substr so that nothing is copied: the leftover bytes stay in memory
  // right behind the condition. A substr of the string itself would make a new string without them
  // and test nothing.
  EXPECT_TRUE(interpreter::evalCondition(state::reader, std::string_view(buffer).substr(0, 4)));
  EXPECT_FALSE(interpreter::evalCondition(state::reader, buffer));

  // A two-byte comparison at the end has no third byte, even when the
  // buffer holds one that would make it true.
  state::reader.letters.fill('A');
  // Two comparisons that are both true when complete, since register A holds "A" and equals
  // itself.
  const std::string comparisons = "?A=A?A:A";
  EXPECT_TRUE(
      interpreter::evalCondition(state::reader, std::string_view(comparisons).substr(0, 4)));
  // The view ends after "?A=", and the byte behind it is the "A" that would make the term true, so
  // the false result shows that the size is respected.
  EXPECT_FALSE(
      interpreter::evalCondition(state::reader, std::string_view(comparisons).substr(0, 3)));
  // The same for two registers: the view is "?A:", with the second register's name just past its
  // end.
  EXPECT_FALSE(
      interpreter::evalCondition(state::reader, std::string_view(comparisons).substr(4, 3)));
}

}  // namespace
