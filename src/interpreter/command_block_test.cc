/*
 * Runs command blocks from small story files and compares the flags, registers and current line
 * they leave. The usual path writes a block followed by fixed text lines, sets the global reader,
 * opens the story, reads its first line and calls runCommandBlock, which expects that line in
 * currentLine. One more line is then read to show where the block stopped reading. Most cases are
 * table rows run through the fixture's helpers. The last tests drive the story by hand, for two
 * scenes in one file, for the kind of empty lines and for a story that ends inside its block.
 */
#include "interpreter/command_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/scene_language.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"

namespace {

using namespace std::string_literals;

// Flags and registers around a block. Before a block: the flags that are
// true, and register assignments over a start where every register holds
// its own letter ("A" holds "A", ..., "Z" holds "Z"). After it: the complete
// list of true flags, and the registers that changed.
struct Setting {
  std::vector<int> trueFlags = {};
  // In an expected result these are laid over the registers of the start, so an unchanged register
  // may be left out. A flag that stays true must be named again in trueFlags.
  std::vector<std::pair<char, std::uint8_t>> letters = {};
};

// Gives the numbers in ascending order, which expectOutcome relies on when it compares them with a
// sorted list.
std::vector<int> trueFlags(const state::FlagTable& flags) {
  std::vector<int> numbers;
  for (int i = 0; i < state::kFlagCount; ++i) {
    if (flags[i]) numbers.push_back(i);
  }
  return numbers;
}

// Registers A to Z as one string, for readable failures.
std::string registerText(const state::LetterTable& letters) {
  // Built from the iterators, so a register holding a zero byte does not end the string early.
  return std::string(letters.begin(), letters.end());
}

// The text lines every story below ends with, after its block.
const std::vector<std::string> kText = {"TEXT1", "TEXT2", "TEXT3"};

// What a block left behind.
struct Outcome {
  state::FlagTable flags{};
  state::LetterTable letters{};
  std::string line;      // currentLine after the block
  // Stays empty when the block stopped on the last text line, since nothing is read after that
  // one.
  std::string nextLine;  // the line read after that one
  bool resumePending = false;
};

// One command that forms a whole block by itself. The text lines follow it directly, so the reader
// must always stop on TEXT1.
struct CommandRow {
  std::string command;
  Setting before;
  Setting after;
  const char* note;
};

class CommandBlock : public testing_support::ScenarioTest {
 protected:
  // Used for the start of a run and again for the expected result, so that both grow from the same
  // table. The letters named in a Setting must lie in 'A' to 'Z', because they index the table
  // without a check.
  static state::LetterTable startLetters(const Setting& before) {
    state::LetterTable letters{};
    for (int i = 0; i < state::kLetterCount; ++i) {
      letters[i] = static_cast<std::uint8_t>('A' + i);
    }
    for (auto [letter, value] : before.letters) letters[letter - 'A'] = value;
    return letters;
  }

  // Writes the block followed by kText, sets the reader to `before`, reads
  // the first line as the scene runner does, runs the block, and then reads
  // one more line.
  Outcome run(const Setting& before, const std::vector<std::string>& block, bool resume = false) {
    // The rows of a test share one story object, so the story and index of the row before are
    // dropped before a new file is written and opened.
    scenario::resetStory(testing_support::testStory());
    scenario::freeIndex(testing_support::testStory().index);
    std::vector<std::string> lines = block;
    lines.insert(lines.end(), kText.begin(), kText.end());
    files_.writeStory(lines);
    // The reader is global and keeps the flags of the row before. Without the fill, a flag set
    // there would turn up among the true flags of this row.
    state::reader.flags.fill(false);
    for (int flag : before.trueFlags) state::reader.flags[flag] = true;
    state::reader.letters = startLetters(before);
    state::reader.resumePending = resume;

    scenario::openStory(state::session);
    scenario::seekStory(testing_support::testStory(), 0);
    // runCommandBlock starts with the line already in currentLine and reads on from there. Without
    // this read it would begin with whatever line the row before left.
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    // The result is not looked at: three text lines follow the block and a false guard drops just
    // one line, so these stories cannot run out inside it.
    interpreter::runCommandBlock(state::session);
    return outcomeNow();
  }

  // The flags, registers and lines where a block ended.
  static Outcome outcomeNow() {
    Outcome outcome;
    outcome.flags = state::reader.flags;
    outcome.letters = state::reader.letters;
    // Copied into a string of its own before the next read, which puts another line into the same
    // currentLine.
    outcome.line = std::string(state::reader.currentLine.view());
    outcome.resumePending = state::reader.resumePending;
    // Only the last text line has nothing after it.
    if (outcome.line != kText.back()) {
      scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
      outcome.nextLine = std::string(state::reader.currentLine.view());
    }
    return outcome;
  }

  // The block must leave `before` changed as `after` says, stop on
  // `firstText`, and have read nothing beyond it.
  static void expectOutcome(const Outcome& got, const Setting& before, const Setting& after,
                            const std::string& firstText) {
    std::vector<int> flags = after.trueFlags;
    // Rows may name their flags in any order. The row that copies flag 999 to flag 0 lists {999,
    // 0}, which becomes {0, 999} here to match trueFlags.
    std::sort(flags.begin(), flags.end());
    // Starts from the registers before the block, so a register that changed without being listed
    // fails the comparison. For "!ZA" with A holding 'C', the row lists just Z, and A is still
    // expected to hold 'C'.
    state::LetterTable letters = startLetters(before);
    for (auto [letter, value] : after.letters) letters[letter - 'A'] = value;

    EXPECT_EQ(trueFlags(got.flags), flags) << "true flags differ";
    EXPECT_EQ(registerText(got.letters), registerText(letters)) << "registers differ";
    EXPECT_EQ(got.line, firstText) << "wrong first line after the block";
    // Looks up the text line that must follow. After TEXT1 the next read has to give TEXT2; TEXT3
    // there would mean that the block had taken one line too many. The last text line has no
    // successor to compare.
    auto next = std::find(kText.begin(), kText.end(), firstText);
    if (next != kText.end() && next + 1 != kText.end()) {
      EXPECT_EQ(got.nextLine, *(next + 1)) << "the block read past its first text line";
    }
    // Holds for resumed and normal blocks alike, as runCommandBlock clears the mark in both cases.
    EXPECT_FALSE(got.resumePending);
  }

  void runCommandRows(const std::vector<CommandRow>& rows) {
    for (const CommandRow& row : rows) {
      SCOPED_TRACE(std::string(row.note) + ": " + row.command);
      // The command is the whole block, so the first text line is expected whether the command did
      // something or was ignored.
      expectOutcome(run(row.before, {row.command}), row.before, row.after, kText[0]);
    }
  }
};

// Counting compares with one end of the alphabet only: up asks for a value below 'Z', down for one
// above 'A'. So '@' still counts up to 'A' and '[' down to 'Z', while 0x90 does not go up and 0
// does not go down.
TEST_F(CommandBlock, RegisterCommandsOfThreeBytes) {
  // The set operands run from '0' to '@', seventeen neighbouring bytes that give 'A' to 'Q'. '9'
  // is nine above '0' and gives 'J', '@' is sixteen above and gives 'Q'. Bytes just outside the
  // ranges must leave the registers alone.
  const std::vector<CommandRow> rows = {
      {"!A+", {}, {{}, {{'A', 'B'}}}, "add one"},
      {"!A+", {{}, {{'A', 'Y'}}}, {{}, {{'A', 'Z'}}}, "add one up to Z"},
      {"!A+", {{}, {{'A', 'Z'}}}, {{}, {{'A', 'Z'}}}, "Z stays Z"},
      {"!A+", {{}, {{'A', 0x90}}}, {{}, {{'A', 0x90}}}, "above Z stays"},
      {"!A+", {{}, {{'A', '@'}}}, {{}, {{'A', 'A'}}}, "below A counts up too"},
      {"!Z+", {{}, {{'Z', 'M'}}}, {{}, {{'Z', 'N'}}}, "the last register"},
      {"!A-", {{}, {{'A', 'B'}}}, {{}, {{'A', 'A'}}}, "subtract one down to A"},
      {"!A-", {}, {{}, {{'A', 'A'}}}, "A stays A"},
      {"!A-", {{}, {{'A', 0x00}}}, {{}, {{'A', 0x00}}}, "below A stays"},
      {"!A-", {{}, {{'A', '['}}}, {{}, {{'A', 'Z'}}}, "above Z counts down"},
      {"!Q-", {}, {{}, {{'Q', 'P'}}}, "another register"},
      {"!A0", {{}, {{'A', 'X'}}}, {{}, {{'A', 'A'}}}, "0 gives A"},
      {"!A9", {}, {{}, {{'A', 'J'}}}, "9 gives J"},
      {"!A:", {}, {{}, {{'A', 'K'}}}, "colon gives K"},
      {"!A;", {}, {{}, {{'A', 'L'}}}, "semicolon gives L"},
      {"!A?", {}, {{}, {{'A', 'P'}}}, "question mark gives P"},
      {"!A@", {}, {{}, {{'A', 'Q'}}}, "at sign gives Q"},
      {"!Z5", {}, {{}, {{'Z', 'F'}}}, "the last register set"},
      {"!AB", {{}, {{'B', 'X'}}}, {{}, {{'A', 'X'}}}, "copy B into A"},
      {"!AZ", {{}, {{'Z', 'Q'}}}, {{}, {{'A', 'Q'}}}, "copy the last register"},
      {"!ZA", {{}, {{'A', 'C'}}}, {{}, {{'Z', 'C'}}}, "copy into the last register"},
      {"!AB", {{}, {{'B', 0x90}}}, {{}, {{'A', 0x90}}}, "copy any byte"},
      {"!AA", {{}, {{'A', 'D'}}}, {{}, {{'A', 'D'}}}, "copy onto itself"},
      {"!A#", {}, {}, "an unknown third byte"},
      {"!A/", {}, {}, "the byte before 0"},
      {"!A[", {}, {}, "the byte after Z"},
      {"!Aa", {}, {}, "a lower-case letter"},
      {"!A\xFF", {}, {}, "a byte above 0x7F"},
      {"!a+", {}, {}, "no register: lower case"},
      {"!@0", {}, {}, "no register: the byte before A"},
      {"![-", {}, {}, "no register: the byte after Z"},
      {"![A", {}, {}, "no register to copy into"},
      {"!01", {}, {}, "three bytes are a register command even if they look like a number"},
  };
  runCommandRows(rows);
}

// Nine bytes are the marker, the operator, three digits, a byte that is skipped and three digits.
// The length alone picks this form, so "!00500600" is taken as a copy whose operator is '0' and
// does nothing, instead of setting flags as a list would.
TEST_F(CommandBlock, FlagCopiesOfNineBytes) {
  // "-01" is not three digits, so these rows leave the direct table access for the general way.
  // Flag -1 reads as clear there, hence "!+-01x005" clears flag 5 and "!--01x005" sets it, and a
  // write to it is dropped.
  const std::vector<CommandRow> rows = {
      {"!+005x006", {{5}}, {{5, 6}}, "copy a set flag"},
      {"!+005x006", {{6}}, {{}}, "copy a clear flag"},
      {"!-005x006", {{5, 6}}, {{5}}, "copy a set flag negated"},
      {"!-005x006", {{}}, {{6}}, "copy a clear flag negated"},
      {"!-005x005", {{5}}, {{}}, "turn a set flag over"},
      {"!-005x005", {{}}, {{5}}, "turn a clear flag over"},
      {"!+005x005", {{5}}, {{5}}, "copy a flag onto itself"},
      {"!+005\x00"
       "006"s,
       {{5}},
       {{5, 6}},
       "byte 6 is not read"},
      {"!+999x000", {{999}}, {{999, 0}}, "the first and last flags"},
      {"!*005x006", {{5}}, {{5}}, "another second byte does nothing"},
      {"!00500600", {{}}, {{}}, "nine bytes are never a flag list"},
      {"!+-01x005", {{5}}, {{}}, "flag -1 reads as clear"},
      {"!--01x005", {{}}, {{5}}, "flag -1 negated reads as set"},
      {"!+005x-01", {{5}}, {{5}}, "writing flag -1 changes nothing"},
  };
  runCommandRows(rows);
}

// Twelve bytes hold three flag numbers with one byte between each two. "!00500600700" therefore
// splits into 005, 060 and 700 with '0' as operator, which means AND: with flags 5 and 60 set,
// flag 700 becomes set.
TEST_F(CommandBlock, FlagLogicOfTwelveBytes) {
  // Where the destination is also a source, both values must be taken before the write. In
  // "!001&002x001" flag 1 is set and flag 2 clear, so the AND is false and flag 1 ends clear.
  const std::vector<CommandRow> rows = {
      {"!001+002x003", {{}}, {{}}, "OR of two clear flags"},
      {"!001+002x003", {{1}}, {{1, 3}}, "OR, first set"},
      {"!001+002x003", {{2}}, {{2, 3}}, "OR, second set"},
      {"!001+002x003", {{1, 2}}, {{1, 2, 3}}, "OR, both set"},
      {"!001+002x003", {{3}}, {{}}, "OR clears the destination"},
      {"!001&002x003", {{1}}, {{1}}, "AND, first set"},
      {"!001&002x003", {{2, 3}}, {{2}}, "AND, second set"},
      {"!001&002x003", {{1, 2}}, {{1, 2, 3}}, "AND, both set"},
      {"!001*002x003", {{1, 2}}, {{1, 2, 3}}, "any byte but + is AND"},
      {"!001*002x003", {{2}}, {{2}}, "any byte but + is AND, one clear"},
      {"!001+002\xFF"
       "003",
       {{1}},
       {{1, 3}},
       "byte 9 is not read"},
      {"!001&002x001", {{1}}, {{}}, "destination is a source"},
      {"!001+002x002", {{1}}, {{1, 2}}, "destination is the second source"},
      {"!00500600700", {{5, 60}}, {{5, 60, 700}}, "twelve bytes are never a flag list"},
      {"!-01+005x006", {{5}}, {{5, 6}}, "flag -1 in an OR reads as clear"},
      {"!005&-01x006", {{5, 6}}, {{5}}, "flag -1 in an AND reads as clear"},
      {"!001+002x-01", {{1}}, {{1}}, "writing flag -1 changes nothing"},
  };
  runCommandRows(rows);
}

// Every length other than three, nine and twelve is a list of three-byte terms after the marker.
// What is left at the end counts as a term with two bytes and is ignored with one: "!00501" sets
// flags 5 and 1, "!005 " just flag 5.
TEST_F(CommandBlock, FlagListsOfOtherLengths) {
  // A NOT lasts until the next number term and is then used up, even if that number is no flag.
  // "!005NOT006007" sets 5, clears 6 and sets 7. In "!NOT-01005" the NOT goes to -1, so flag 5 is
  // set. The long list has 28 terms of 000 before its 001.
  const std::vector<CommandRow> rows = {
      {"!005", {{}}, {{5}}, "set one flag"},
      {"!NOT005", {{5}}, {{}}, "clear one flag"},
      {"!005NOT006007", {{6}}, {{5, 7}}, "set, clear, set"},
      {"!NOTNOT005", {{5}}, {{}}, "two NOTs are one"},
      {"!NOT005006", {{5}}, {{6}}, "NOT applies to the next number only"},
      {"!005NOT005", {{}}, {{}}, "a later term overwrites an earlier one"},
      {"!NOT005005", {{}}, {{5}}, "and the other way round"},
      {"!005NOT", {{}}, {{5}}, "a NOT at the end does nothing"},
      {"!NOT", {{5}}, {{5}}, "a NOT alone does nothing"},
      {"!xyz", {{}}, {{0}}, "not a number sets flag 0"},
      {"!not", {{}}, {{0}}, "lower-case not is a number term"},
      {"!NOx005", {{}}, {{0, 5}}, "NOT is compared whole"},
      {"!xOx005", {{}}, {{0, 5}}, "a middle O is not NOT in a command"},
      {"!005 ", {{}}, {{5}}, "a fifth byte is ignored"},
      {"!00501", {{}}, {{1, 5}}, "a last term of two bytes"},
      {"!NOT01", {{1}}, {{}}, "a negated two-byte term"},
      {"!", {{}}, {{}}, "the marker alone"},
      {"!5", {{}}, {{}}, "one byte after the marker"},
      {"!999", {{}}, {{999}}, "the last flag"},
      {"!1000", {{}}, {{100}}, "a fourth digit is ignored"},
      {"! 12", {{}}, {{12}}, "a leading space"},
      {"!12 ", {{}}, {{0}}, "a trailing space reads as flag 0"},
      {"!$FF", {{}}, {{255}}, "a hex flag number"},
      {"!-01", {{}}, {{}}, "flag -1 is not written"},
      {"!NOT-01005", {{}}, {{5}}, "the NOT is used up by flag -1"},
      {"!005006", {{}}, {{5, 6}}, "seven bytes"},
      {"!005006007", {{}}, {{5, 6, 7}}, "ten bytes"},
      {"!005006007008", {{}}, {{5, 6, 7, 8}}, "thirteen bytes"},
      {"!" + std::string(84, '0') + "001", {{}}, {{0, 1}}, "a long list"},
  };
  runCommandRows(rows);
}

// A guard that is false drops exactly one line, unevaluated, whether that is a command, another
// guard, an empty line or the first text line.
TEST_F(CommandBlock, GuardsDropTheNextLineWhateverItIs) {
  struct Row {
    std::vector<std::string> block;
    Setting before;
    Setting after;
    // Differs from TEXT1 where a false guard ends the block: "!001", "?002" with flag 2 clear
    // drops TEXT1, so the reader stops on TEXT2.
    std::string firstText;
    const char* note;
  };
  // In "?001", "?002", "!003", "!004" with no flag set, the first guard drops the second. Were the
  // second still evaluated, it would drop "!003"; flags 3 and 4 both being set shows that it was
  // not. The operands of zero bytes are written as string literals with a length, or the guard
  // would lose its last byte.
  const std::vector<Row> rows = {
      {{}, {{5}}, {{5}}, "TEXT1", "a scene without a block"},
      {{"?A=B", "!C+", "!D+"}, {}, {{}, {{'D', 'E'}}}, "TEXT1", "a false guard drops a command"},
      {{"?A=B", "!C+", "!D+"},
       {{}, {{'A', 'B'}}},
       {{}, {{'C', 'D'}, {'D', 'E'}}},
       "TEXT1",
       "a true guard drops nothing"},
      {{"?001", "?002", "!X+"},
       {},
       {{}, {{'X', 'Y'}}},
       "TEXT1",
       "a false guard drops a guard unevaluated"},
      {{"?001", "?002", "!X+"}, {{1}}, {{1}}, "TEXT1", "a true guard, then a false one"},
      {{"?001", "?002", "!X+"}, {{1, 2}}, {{1, 2}, {{'X', 'Y'}}}, "TEXT1", "two true guards"},
      {{"?001", "?002", "!003", "!004"},
       {},
       {{3, 4}},
       "TEXT1",
       "the dropped guard drops nothing itself"},
      {{"!001", "?002"}, {}, {{1}}, "TEXT2", "a false guard last hides the first text line"},
      {{"!001", "?002"}, {{2}}, {{1, 2}}, "TEXT1", "a true guard last"},
      {{"?NOTA=B005", "!006"},
       {{}, {{'A', 'B'}}},
       {{6}, {}},
       "TEXT1",
       "a guard is evaluated whole"},
      {{"!A5", "?A=F", "!001"},
       {},
       {{1}, {{'A', 'F'}}},
       "TEXT1",
       "a command takes effect before the next guard"},
      {{"!005", "!NOT005"}, {}, {{}}, "TEXT1", "commands run in order"},
      {{"!NOT005", "!005"}, {}, {{5}}, "TEXT1", "commands run in order, the other way"},
      {{"!001", "", "!002"}, {}, {{1, 2}}, "TEXT1", "an empty line does not end the block"},
      {{"!001", ""}, {}, {{1}}, "TEXT1", "an empty line last in the block"},
      {{"?001", "", "!002"}, {{1}}, {{1, 2}}, "TEXT1", "an empty line after a true guard"},
      {{"?001", "", "!002"}, {}, {{2}}, "TEXT1", "a false guard drops an empty line"},
      {{"?", "!001"}, {}, {{1}}, "TEXT1", "a guard without terms is true"},
      // Register comparisons at the ends of the byte range.
      {{"?A>\x00"s, "!001"}, {{}, {{'A', 0}}}, {{}, {{'A', 0}}}, "TEXT1", "0 is not above 0"},
      {{"?A>\xFE", "!001"}, {{}, {{'A', 0xFF}}}, {{1}, {{'A', 0xFF}}}, "TEXT1", "FF is above FE"},
      {{"?A>\xFF", "!001"},
       {{}, {{'A', 0xFF}}},
       {{}, {{'A', 0xFF}}},
       "TEXT1",
       "nothing is above FF"},
      {{"?A<\x01", "!001"}, {{}, {{'A', 0}}}, {{1}, {{'A', 0}}}, "TEXT1", "0 is below 1"},
      {{"?A<\x00"s, "!001"}, {{}, {{'A', 0}}}, {{}, {{'A', 0}}}, "TEXT1", "nothing is below 0"},
      {{"?A=\xFF", "!001"}, {{}, {{'A', 0xFF}}}, {{1}, {{'A', 0xFF}}}, "TEXT1", "FF equals FF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    expectOutcome(run(row.before, row.block), row.before, row.after, row.firstText);
  }
}

// With resumePending set, the block's lines are read but neither carried out nor evaluated. A
// false guard then drops nothing, so "?002" alone still leaves TEXT1 as the current line, where a
// normal run would give TEXT2.
TEST_F(CommandBlock, ResumedBlockIsPassedOverWithoutEffect) {
  struct Row {
    std::vector<std::string> block;
    Setting before;
    const char* note;
  };
  const std::vector<Row> rows = {
      {{}, {{5}}, "no block"},
      {{"!001", "!A+", "!-005x005"}, {{5}}, "commands"},
      {{"?002"}, {}, "a false guard does not drop the first text line"},
      {{"!001", "?002", "!003"}, {}, "commands and a false guard"},
      {{"?NOT002", "!004"}, {}, "a true guard"},
      {{"!001", "", "?002", ""}, {}, "empty lines"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // `before` stands for the expected result too, since a resumed block must change no flag and
    // no register.
    expectOutcome(run(row.before, row.block, true), row.before, row.before, "TEXT1");
  }
}

TEST_F(CommandBlock, OnlyTheFirstSceneAfterLoadingIsPassedOver) {
  const std::vector<std::string> first = {"!001", "first"};
  const std::vector<std::string> second = {"!002", "!A+", "second"};
  std::vector<std::string> lines = first;
  lines.insert(lines.end(), second.begin(), second.end());
  files_.writeStory(lines);
  state::reader.letters = startLetters({});
  state::reader.resumePending = true;

  scenario::openStory(state::session);
  // The same scene is run twice without setting the mark again. The first pass consumes
  // resumePending and leaves flag 1 clear; the second is a normal run and sets it. Both stop on
  // the same text line.
  for (int pass = 0; pass < 2; ++pass) {
    scenario::seekStory(testing_support::testStory(), 0);
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    interpreter::runCommandBlock(state::session);
    EXPECT_EQ(state::reader.currentLine, "first");
    EXPECT_FALSE(state::reader.resumePending);
    EXPECT_EQ(state::reader.flags[1], pass == 1) << "pass " << pass;
  }
  // The second scene begins where the text of the first ends, so the byte length of that text is
  // its offset in the file.
  scenario::seekStory(testing_support::testStory(),
                      static_cast<std::int32_t>(testing_support::storyText(first).size()));
  scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
  interpreter::runCommandBlock(state::session);
  EXPECT_EQ(state::reader.currentLine, "second");
  EXPECT_TRUE(state::reader.flags[2]);
  // Register A started as 'A' and the block was run once, so 'B' shows that this scene was carried
  // out and not passed over.
  EXPECT_EQ(state::reader.letters[0], 'B');
}

// An empty line has no first byte of its own, so its kind is that of the last line before it that
// was not empty. This is what lets a block go on across empty lines, while an empty line after
// text still counts as text.
TEST_F(CommandBlock, EmptyLineCountsWithTheByteBeforeIt) {
  struct Row {
    std::vector<std::string> lines;  // read in order; the kind of the last one
    std::uint8_t expected;
    const char* note;
  };
  const std::vector<Row> rows = {
      {{"!001"}, '!', "a command"},
      {{"?001"}, '?', "a guard"},
      {{"TEXT"}, 'T', "a text line"},
      {{"!001", ""}, '!', "empty after a command"},
      {{"?A=B", ""}, '?', "empty after a guard"},
      {{"text", ""}, 't', "empty after a text line"},
      {{"!001", "", ""}, '!', "two empty lines"},
      {{"?", "x", ""}, 'x', "only the last non-empty line counts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::resetStory(testing_support::testStory());
    scenario::freeIndex(testing_support::testStory().index);
    files_.writeStory(row.lines);
    scenario::openStory(state::session);
    scenario::seekStory(testing_support::testStory(), 0);
    // Each line has to be read in turn, because the byte an empty line is judged by comes from the
    // reads before it. For "?", "x" and an empty line the answer is 'x', not '?'.
    for (std::size_t i = 0; i < row.lines.size(); ++i)
      scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    EXPECT_EQ(interpreter::lineKind(state::reader.currentLine), row.expected);
  }
}

TEST_F(CommandBlock, StoryEndingInsideTheBlockStopsTheReader) {
  // Without this the stop would write the colour reset after its message, and the output compared
  // below would not be the message line alone.
  state::options.noCol = true;
  struct Row {
    std::vector<std::string> lines;
    bool resume;
    const char* note;
  };
  // No text lines are added here, so looking for the line after the block runs off the end of the
  // file. Being resumed makes no difference: passing over a block needs a line to stop on as well.
  const std::vector<Row> rows = {
      {{"!001"}, false, "a command last in the file"},
      {{"!001", "?002"}, false, "a false guard last in the file"},
      {{"!001", ""}, false, "an empty line last in the file"},
      {{"!001", "?002"}, true, "a resumed block last in the file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::resetStory(testing_support::testStory());
    scenario::freeIndex(testing_support::testStory().index);
    state::reader.resumePending = row.resume;
    files_.writeStory(row.lines);
    scenario::openStory(state::session);
    scenario::seekStory(testing_support::testStory(), 0);
    // The first line is read here and succeeds in every row. The failure must come from the reads
    // that runCommandBlock makes itself.
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    const testing_support::RunResult stopped = testing_support::runInChild([] {
      // The stop is only recorded in the session and reported as false; endOnStop then has to end
      // the child with it. A block that went through would reach the return below and show as exit
      // code 0 instead of 255.
      testing_support::endOnStop(interpreter::runCommandBlock(state::session));
      return 0;
    });
    EXPECT_TRUE(stopped.started) << stopped.error;
    EXPECT_EQ(stopped.exitCode, 255);
    EXPECT_EQ(stopped.output, "KTB File address error.\r\n");
  }
}

}  // namespace
