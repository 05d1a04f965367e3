// User files: the 51-line saved state, the fresh file of a slot, the reading
// rules of the old text files, and the saves that must never spoil the file
// already on disk.
#include "saves/user_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "saves/text_file.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"
#include "support/temp_dir.h"

namespace {

using testing_support::directoryNames;
using testing_support::sjis;
using testing_support::visible;

// Held in the encoding of this source. The program writes Shift-JIS, so the tests pass this
// through sjis() before they compare it with captured output.
constexpr std::string_view kCannotWrite = "ユーザーデータ書込み不能";
// The terminal sequence that sets a white foreground. The stop tests expect it after the message
// and its line end, except where noCol is set.
constexpr std::string_view kWhite = "\x1b[37m";

// One stored row of flags, all clear. A row holds 37 flags and there are 27 rows, 27 x 37 = 999,
// so the file has room for flags 1 to 999 and none for flag 0.
std::string zeros() { return std::string(37, '0'); }

// The first 49 lines of a well-formed user file, for tests that change one
// line or what follows the resume marker.
std::vector<std::string> firstLines() {
  // The 49 lines are 2 for title and position, 18 for the nine parameters, 27 flag rows, one of
  // letters and the resume marker. The two colour lines are left out, so a test can append its
  // own; without them both colours read as 16. The vector counts from 0 and the format from 1,
  // hence the "- 1" wherever a line constant is used as an index.
  std::vector<std::string> lines = {"TITLE", "ROOM2"};
  for (int k = 1; k <= 9; ++k) {
    lines.push_back("NAME" + std::to_string(k));
    lines.push_back("VALUE" + std::to_string(k));
  }
  // Flag f stands in row (f - 1) / 37 at column (f - 1) % 37, both counted from 0. Flag 38 is thus
  // the first byte of row 1, and flag 999 is byte 36 of row 26, the last one stored.
  for (int row = 0; row < 27; ++row) lines.push_back(zeros());
  lines.emplace_back(26, 'A');
  lines.emplace_back("0");
  return lines;
}

// Line numbers of the format, counted from 1.
constexpr int kFirstFlagRow = 21;
constexpr int kLettersLine = 48;
constexpr int kResumeLine = 49;

// Splits at CR LF pairs and drops them. A last piece without a line end still counts as a line,
// while a final CR LF adds no empty one: "a\r\nb" gives two lines and "a\r\n" gives one. The
// number of elements is therefore the number of lines in the file. A lone CR or LF stays inside
// its line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The offsets are empty until writeScenario has run, so a test must call it before it uses an
// offset accessor or indexes offsets_. It only puts the files on disk; a test that needs labels to
// resolve also has to load the index.
class UserFile : public testing_support::CapturedReadingTest {
 protected:
  // Writes the story file and the index of a small scenario; the offsets are
  // those of START, ROOM2, ROOM2XYZ and the defaults block.
  void writeScenario() {
    scenario_.title = sjis("魔法の森");
    // The second parameter is longer than its fields on purpose: a name of 20 bytes and a value of
    // 19, where the file keeps 16 of each. FreshFileComesFromTheDefaultsBlock expects the cut
    // forms.
    scenario_.parameters[0] = {sjis("主人公"), sjis("太郎")};
    scenario_.parameters[1] = {"ABCDEFGHIJKLMNOPQRST", "0123456789abcdefXYZ"};
    // ROOM2 is a prefix of ROOM2XYZ, and the latter fills the 8 bytes of a label. A lookup that
    // compared just the shorter length would confuse the two.
    scenario_.scenes = {
        {"START", {"!005", "text", "/"}}, {"ROOM2", {"room", "/"}}, {"ROOM2XYZ", {"other", "/"}}};
    authoring::PackedScenario packed = authoring::pack(scenario_);
    dir_.write("STORY.KTB", packed.story);
    dir_.write("STORY.KTJ", packed.index);
    offsets_ = authoring::sceneOffsets(scenario_);
  }
  std::int32_t startOffset() const { return offsets_[0]; }
  std::int32_t room2Offset() const { return offsets_[1]; }
  std::int32_t room2xyzOffset() const { return offsets_[2]; }
  std::int32_t defaultsOffset() const { return offsets_[3]; }

  // Copies the path into a string of its own, so the result does not depend on how long the object
  // returned by userFilePath lives.
  std::string slotPath(std::string_view extension) const {
    return std::string(state::userFilePath(state::session, extension).view());
  }

  authoring::Scenario scenario_;
  std::vector<std::int32_t> offsets_;
};

// A known state with something in every field, flag 0 included (never
// stored) and flags at the corners of the rows.
void setKnownState() {
  // Leaves currentOffset alone. It decides the resume marker, so a test that checks the marker has
  // to set it as well.
  state::reader.title.assign(sjis("魔法の森"));
  state::reader.currentLabel.assign("ROOM2");
  state::reader.parameters[0].name.assign(sjis("主人公"));
  state::reader.parameters[0].value.assign(sjis("太郎"));
  state::reader.parameters[1].name.assign(sjis("年齢"));
  state::reader.parameters[1].value.assign("16");
  for (int k = 2; k < 9; ++k) {
    state::reader.parameters[k].name.assign("????");
    state::reader.parameters[k].value.assign("????");
  }
  // Flags 1 and 37 are the two ends of the first row, 38 starts the second, and 999 ends the last.
  // A row length or start that is off by one would move at least one of them.
  for (int flag : {0, 1, 37, 38, 999}) state::reader.flags[flag] = true;
  // First and last letter differ from the rest, so a shifted or reversed copy shows. The copy
  // takes its length from the string, which must not be longer than the letters array.
  std::string letters = "BAAAAAAAAAAAAAAAAAAAAAAAAZ";
  std::copy(letters.begin(), letters.end(), state::reader.letters.begin());
  // The two colours differ so that the layout test notices if they are written in the wrong order;
  // the auxiliary colour comes first.
  state::reader.auxColour = 3;
  state::reader.textColour = 255;
}

// Compares the whole file byte for byte, line ends included. The index must be loaded before the
// save, because the resume marker depends on the offset of the defaults block: with the position
// at ROOM2 the two differ and the marker is "1".
TEST_F(UserFile, SavedFileHasTheFixedLayout) {
  writeScenario();
  scenario::loadIndex(testing_support::testStory().index, state::session);
  setKnownState();
  state::reader.currentOffset = room2Offset();
  // The copy is taken once the state is complete, so the checks after the save show any field the
  // writer altered.
  state::ReaderState before = state::reader;

  saves::writeUserFile(state::session, slotPath(".K02"));

  std::vector<std::string> expected = {"魔法の森", "ROOM2", "主人公", "太郎", "年齢", "16"};
  for (int k = 3; k <= 9; ++k) {
    expected.emplace_back("????");
    expected.emplace_back("????");
  }
  expected.push_back("1" + std::string(35, '0') + "1");  // flags 1 and 37
  expected.push_back("1" + std::string(36, '0'));        // flag 38
  for (int row = 2; row < 26; ++row) expected.push_back(zeros());
  expected.push_back(std::string(36, '0') + "1");  // flag 999
  expected.emplace_back("BAAAAAAAAAAAAAAAAAAAAAAAAZ");
  expected.emplace_back("1");
  expected.emplace_back("3");
  expected.emplace_back("255");
  EXPECT_EQ(dir_.read("STORY.K02"), sjis(authoring::userFileText(expected)));

  // Writing changes nothing in memory.
  EXPECT_EQ(state::reader.flags, before.flags);
  EXPECT_EQ(state::reader.letters, before.letters);
  EXPECT_EQ(state::reader.title.view(), before.title.view());
  EXPECT_EQ(state::reader.currentLabel.view(), before.currentLabel.view());
  EXPECT_EQ(state::reader.currentOffset, before.currentOffset);
  EXPECT_EQ(state::reader.textColour, before.textColour);
  EXPECT_EQ(state::reader.auxColour, before.auxColour);
}

// The marker is "0" when the current offset equals the one the index gives for KTBALTER, and "1"
// otherwise. A label that is not found counts as -1, so an unknown position without a defaults
// entry also gives "0". The whole offset takes part: 0x10123 and 0x123 share their low 16 bits,
// yet the marker is "1".
TEST_F(UserFile, ResumeMarkerComparesWithTheDefaultsBlock) {
  struct Case {
    bool withDefaultsEntry;
    bool loadIndex;
    std::int32_t currentOffset;
    std::string expected;
    const char* note;
  };
  const Case cases[] = {
      {true, true, 0x123, "0", "position at the defaults block"},
      {true, true, 0, "1", "position at a scene"},
      {true, true, 0x10123, "1", "differs only above the low 16 bits"},
      {true, true, -1, "1", "unknown position"},
      {true, false, -1, "0", "index not loaded: both sides are -1"},
      {false, true, -1, "0", "index without a defaults entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The index lives in the session and would carry over from the case before. Without this reset
    // the case that loads no index would still find the old defaults entry and write "1".
    scenario::resetStory(testing_support::testStory());
    scenario::freeIndex(testing_support::testStory().index);
    std::string index = authoring::encodeIndexRecord("START", 0);
    if (c.withDefaultsEntry) index += authoring::encodeIndexRecord("KTBALTER", 0x123);
    dir_.write("STORY.KTJ", index);
    if (c.loadIndex) scenario::loadIndex(testing_support::testStory().index, state::session);
    state::reader.currentLabel.assign("START");
    state::reader.currentOffset = c.currentOffset;

    saves::writeUserFile(state::session, slotPath(".K01"));

    std::vector<std::string> lines = splitLines(dir_.read("STORY.K01"));
    // Stops here on a short file, before the marker line is indexed.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[kResumeLine - 1], c.expected);
  }
}

TEST_F(UserFile, FreshFileComesFromTheDefaultsBlock) {
  writeScenario();
  dir_.write("STORY.K03", "old contents\r\n");
  dir_.write("STORY.K01", "slot one\r\n");
  saves::writeFreshUserFile(state::session, slotPath(".K03"));

  std::vector<std::string> expected = {"魔法の森", "KTBSTART",         "主人公",
                                       "太郎",     "ABCDEFGHIJKLMNOP", "0123456789abcdef"};
  for (int k = 3; k <= 9; ++k) {
    expected.emplace_back("????");
    expected.emplace_back("????");
  }
  for (int row = 0; row < 27; ++row) expected.push_back(zeros());
  expected.emplace_back("AAAAAAAAAAAAAAAAAAAAAAAAAA");
  expected.emplace_back("0");
  // A fresh file ends after one colour line, so it has 50 lines where a saved one has 51. The
  // reader fills in 16 for the missing text colour, as the next test shows.
  expected.emplace_back("16");
  EXPECT_EQ(dir_.read("STORY.K03"), sjis(authoring::userFileText(expected)));
  EXPECT_EQ(dir_.read("STORY.K01"), "slot one\r\n");

  // The defaults stay in the state, with the index loaded and the story
  // file closed again.
  EXPECT_EQ(state::reader.title.view(), sjis("魔法の森"));
  EXPECT_EQ(state::reader.parameters[0].value.view(), sjis("太郎"));
  EXPECT_EQ(state::reader.parameters[1].name.view(), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(state::reader.currentLine.view(), sjis("魔法の森"));
  EXPECT_GT(testing_support::testStory().index.count, 0);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "ROOM2"), room2Offset());
  EXPECT_FALSE(state::storyOpen);
}

// The state is first filled with values the file does not hold, so whatever is expected afterwards
// must come from the reading. Flag 0 is the exception: it has no place in the file and keeps the
// true it was given. The offset becomes -1 because the index has no KTBSTART.
TEST_F(UserFile, FreshFileReadsBackAsAnUnusedSlot) {
  writeScenario();
  saves::writeFreshUserFile(state::session, slotPath(".K01"));
  state::reader.flags.fill(true);
  state::reader.letters.fill('Z');
  state::reader.resumePending = true;
  state::reader.textColour = 3;
  state::reader.auxColour = 3;

  saves::readUserFile(state::session, slotPath(".K01"));

  EXPECT_EQ(state::reader.currentLabel.view(), "KTBSTART");
  EXPECT_EQ(state::reader.currentOffset, -1);
  for (int flag = 1; flag < state::kFlagCount; ++flag) {
    ASSERT_FALSE(state::reader.flags[flag]) << "flag " << flag;
  }
  EXPECT_TRUE(state::reader.flags[0]);
  for (std::uint8_t letter : state::reader.letters) EXPECT_EQ(letter, 'A');
  EXPECT_FALSE(state::reader.resumePending);
  EXPECT_EQ(state::reader.auxColour, 16);
  EXPECT_EQ(state::reader.textColour, 16);
}

// Each case runs in a child process, whose memory this test cannot see. The slot file is checked
// from outside, while the child itself checks its state and reports through its exit status. CR,
// "5" and Escape are passed over by the question until a Y or N in either case arrives, and the 3
// in its text comes from the end of ".K03".
TEST_F(UserFile, InitializeSlotAsksFirst) {
  struct Case {
    std::string keys;
    bool confirmed;
    const char* note;
  };
  const Case cases[] = {
      {"\r5N", false, "declined after keys the question ignores"},
      {"n", false, "declined in lower case"},
      {"\x1b"
       "y",
       true, "confirmed"},
  };
  writeScenario();
  const std::string old = "old title\r\nROOM2\r\n";
  const std::string expectedOutput =
      sjis("ユーザーファイル 3 を初期化します.\r\nよろしいですか？（Y/N)\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    dir_.write("STORY.K03", old);
    state::reader.title.assign("before");
    testing_support::RunOptions options;
    options.input = c.keys;
    std::string written = testing_support::childOutput(
        [&] {
          saves::initializeSlot(state::session, slotPath(".K03"));
          // A declined question touches neither the index nor the state.
          bool untouched =
              testing_support::testStory().index.count == 0 && state::reader.title == "before";
          // Status 0 is what childOutput is told to expect. A declined question that had loaded
          // the index or changed the title ends with 1 and so fails the case.
          platform::endProcess(platform::processHost(), c.confirmed || untouched ? 0 : 1);
        },
        0, options);
    EXPECT_EQ(visible(written), visible(expectedOutput));
    std::string slot = dir_.read("STORY.K03");
    if (c.confirmed) {
      ASSERT_EQ(splitLines(slot).size(), 50u);
      EXPECT_EQ(splitLines(slot)[1], "KTBSTART");
    } else {
      EXPECT_EQ(slot, old);
    }
  }
}

TEST_F(UserFile, WriteThenReadRestoresTheState) {
  struct Case {
    const char* label;
    int offsetIndex;  // into the scene offsets; 3 is the defaults block
    bool resumeExpected;
    const char* note;
  };
  // The second case pairs the label START with the offset of the defaults block. The marker is
  // then "0", so nothing is pending after reading. The offset itself is not stored: reading looks
  // the label up and yields that of the START scene, which is why the check below uses findLabel
  // and not the saved offset.
  const Case cases[] = {
      {"ROOM2", 1, true, "saved in the middle of a reading"},
      {"START", 3, false, "saved at the end of a story"},
  };
  writeScenario();
  scenario::loadIndex(testing_support::testStory().index, state::session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    state::reader = state::ReaderState{};
    std::string title;
    // 127 characters of two bytes and one of a single byte make 255 bytes, the longest title that
    // survives uncut. The first parameter value likewise fills its field, with 8 x 2 = 16 bytes.
    for (int i = 0; i < 127; ++i) title += sjis("森");
    title += "!";
    state::reader.title.assign(title);
    state::reader.currentLabel.assign(c.label);
    state::reader.currentOffset = offsets_[c.offsetIndex];
    for (int k = 0; k < 9; ++k) {
      state::reader.parameters[k].name.assign("NAME" + std::to_string(k + 1));
      state::reader.parameters[k].value.assign(k == 0 ? sjis("あいうえおかきく") : "v");
    }
    for (int flag = 1; flag < state::kFlagCount; ++flag) {
      // Since 37 is not a multiple of 3, the pattern moves from row to row: flag 3 is at column 2
      // of the first row, flag 39 at column 1 of the second. Exchanged rows would therefore not
      // pass. The second condition sets the first flag of each row.
      state::reader.flags[flag] = flag % 3 == 0 || flag % 37 == 1 || flag == 999;
    }
    std::string letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
    std::copy(letters.begin(), letters.end(), state::reader.letters.begin());
    state::reader.auxColour = 0;
    state::reader.textColour = 255;
    state::ReaderState saved = state::reader;

    saves::writeUserFile(state::session, slotPath(".K01"));
    state::reader = state::ReaderState{};
    // Flag 0 and the pending mark are set against what a reader that touches the wrong things
    // would leave: the flag must survive the reading, the mark must be overturned by it.
    state::reader.flags[0] = true;
    state::reader.resumePending = !c.resumeExpected;
    saves::readUserFile(state::session, slotPath(".K01"));

    EXPECT_EQ(state::reader.title.view(), saved.title.view());
    EXPECT_EQ(state::reader.currentLabel.view(), saved.currentLabel.view());
    EXPECT_EQ(state::reader.currentOffset,
              scenario::findLabel(testing_support::testStory().index, c.label));
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(state::reader.parameters[k].name.view(), saved.parameters[k].name.view());
      EXPECT_EQ(state::reader.parameters[k].value.view(), saved.parameters[k].value.view());
    }
    for (int flag = 1; flag < state::kFlagCount; ++flag) {
      ASSERT_EQ(state::reader.flags[flag], saved.flags[flag]) << "flag " << flag;
    }
    EXPECT_TRUE(state::reader.flags[0]) << "flag 0 is not stored";
    EXPECT_EQ(state::reader.letters, saved.letters);
    EXPECT_EQ(state::reader.resumePending, c.resumeExpected);
    EXPECT_EQ(state::reader.auxColour, 0);
    EXPECT_EQ(state::reader.textColour, 255);
  }
}

// Each overlong line loses its tail, and the tail must not turn into the next line. The fields
// after the cut ones prove that: NAME2 and VALUE2 are still in place, the marker is read as "0" in
// spite of the extra letters, and the colours are 7 and 8.
TEST_F(UserFile, LongLinesAreCutAndTheirRestSkipped) {
  writeScenario();
  scenario::loadIndex(testing_support::testStory().index, state::session);
  std::vector<std::string> lines = firstLines();
  std::string title;
  for (int i = 0; i < 128; ++i) title += sjis("森");  // 256 bytes
  // 128 x 2 = 256 bytes and then "TAIL", against a field of 255 bytes. The position line has 9
  // bytes for a field of 8, so its cut form is the other scene, ROOM2XYZ.
  lines[0] = title + "TAIL";
  lines[1] = "ROOM2XYZW";
  lines[2] = "NAMENAMENAMENAMEXXXX";
  lines[3] = sjis("あいうえおかきくけ");  // 18 bytes
  lines[kFirstFlagRow - 1] = std::string(37, '1') + "0000";
  lines[kLettersLine - 1] = std::string(26, 'B') + "CCCC";
  dir_.write("STORY.K01", authoring::userFileText(lines) + "7\r\n8\r\n");

  saves::readUserFile(state::session, slotPath(".K01"));

  // The cut counts bytes, so it splits the last double-byte character.
  EXPECT_EQ(state::reader.title.view(), title.substr(0, 255));
  EXPECT_EQ(state::reader.currentLabel.view(), "ROOM2XYZ");
  EXPECT_EQ(state::reader.currentOffset, room2xyzOffset());
  EXPECT_EQ(state::reader.parameters[0].name.view(), "NAMENAMENAMENAME");
  EXPECT_EQ(state::reader.parameters[0].value.view(), sjis("あいうえおかきく"));
  EXPECT_EQ(state::reader.parameters[1].name.view(), "NAME2");
  EXPECT_EQ(state::reader.parameters[1].value.view(), "VALUE2");
  EXPECT_TRUE(state::reader.flags[37]);
  EXPECT_FALSE(state::reader.flags[38]) << "bytes after the 37th belong to no flag";
  EXPECT_EQ(state::reader.letters[25], 'B');
  EXPECT_FALSE(state::reader.resumePending);
  EXPECT_EQ(state::reader.auxColour, 7);
  EXPECT_EQ(state::reader.textColour, 8);
}

// Regression: the rest of a line was read to its end, however far, so a
// user file that is one endless line kept the reader busy on every listing.
TEST_F(UserFile, ALineThatDoesNotEndInTimeEndsTheFile) {
  struct Case {
    const char* note;
    std::string title;  // line 1, without its line end
    std::string tail;   // everything after the resume marker line
    std::string position;
    int aux, text;
  };
  // Fills the title field exactly, so that each byte after it counts towards kMaxSkippedBytes. The
  // first case uses up that bound and its line end still arrives in time; the second has one byte
  // more.
  const std::string field(state::kMaxLineBytes, 'T');
  // When the file ends in the title, the position is empty and both colours fall back to 16,
  // although valid lines follow. Too many blanks before a colour give 0 for it, as blanks up to
  // the end of a file do, while a digit token that is too long gives 16. In both cases the second
  // colour finds the file ended and is 16.
  const Case cases[] = {
      {"a line ends within the bound past its field",
       field + std::string(saves::kMaxSkippedBytes, 'x'), "3\r\n7\r\n", "ROOM2", 3, 7},
      {"a line that runs on past the bound ends the file",
       field + std::string(saves::kMaxSkippedBytes + 1, 'x'), "3\r\n7\r\n", "", 16, 16},
      {"blank bytes past the bound before a colour end the file", "T",
       std::string(saves::kMaxSkippedBytes + 2, ' ') + "3\r\n7\r\n", "ROOM2", 0, 16},
      {"a colour token past the bound ends the file", "T",
       std::string(saves::kMaxSkippedBytes + 2, '1') + "\r\n7\r\n", "ROOM2", 16, 16},
  };
  writeScenario();
  scenario::loadIndex(testing_support::testStory().index, state::session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> lines = firstLines();
    lines[0] = c.title;
    lines[1] = "ROOM2";
    dir_.write("STORY.K01", authoring::userFileText(lines) + c.tail);

    saves::readUserFile(state::session, slotPath(".K01"));

    EXPECT_EQ(state::reader.currentLabel.view(), c.position);
    EXPECT_EQ(state::reader.auxColour, c.aux);
    EXPECT_EQ(state::reader.textColour, c.text);
  }
}

TEST_F(UserFile, LinesEndAtCarriageReturn) {
  struct Case {
    std::string head;  // lines 1 and 2 as raw bytes
    std::string title, label, firstName;
    const char* note;
  };
  // In the last case the first CR ends the title, the second CR ends an empty position line and
  // takes the LF with it. ROOM2 is thus the third line and lands in the first parameter's name,
  // with the rest of the file moved down by one.
  const Case cases[] = {
      {"TITLE\r\nROOM2\r\n", "TITLE", "ROOM2", "NAME1", "CR LF"},
      {"TITLE\rROOM2\r", "TITLE", "ROOM2", "NAME1", "CR alone"},
      {"TI\nTLE\r\nROOM2\r\n", "TI\nTLE", "ROOM2", "NAME1", "LF alone is an ordinary byte"},
      {"TITLE\n\rROOM2\r\n", "TITLE\n", "ROOM2", "NAME1", "LF before CR"},
      {"TITLE\r\r\nROOM2\r\n", "TITLE", "", "ROOM2", "LF skipped only right after CR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> rest = firstLines();
    // The first two lines are replaced by the raw bytes of the case, as userFileText would give
    // them regular line ends.
    rest.erase(rest.begin(), rest.begin() + 2);
    dir_.write("STORY.K01", c.head + authoring::userFileText(rest) + "16\r\n16\r\n");
    saves::readUserFile(state::session, slotPath(".K01"));
    EXPECT_EQ(state::reader.title.view(), c.title);
    EXPECT_EQ(state::reader.currentLabel.view(), c.label);
    EXPECT_EQ(state::reader.parameters[0].name.view(), c.firstName);
  }
}

TEST_F(UserFile, PositionIsLookedUpInTheIndex) {
  struct Case {
    std::string line;
    bool loadIndex;
    std::string label;
    int offsetIndex;  // -1: not found
    const char* note;
  };
  const Case cases[] = {
      {"ROOM2", true, "ROOM2", 1, "a scene of the index"},
      {"ROOM2XYZW", true, "ROOM2XYZ", 2, "the first 8 bytes are looked up"},
      {"room2", true, "room2", -1, "letter case counts"},
      {"KTBSTART", true, "KTBSTART", -1, "a fresh slot's position"},
      {"ROOM2", false, "ROOM2", -1, "empty index"},
  };
  writeScenario();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Frees the index of the case before, so that the case with an empty index really has none.
    scenario::resetStory(testing_support::testStory());
    scenario::freeIndex(testing_support::testStory().index);
    if (c.loadIndex) scenario::loadIndex(testing_support::testStory().index, state::session);
    std::vector<std::string> lines = firstLines();
    lines[1] = c.line;
    dir_.write("STORY.K01", authoring::userFileText(lines));
    saves::readUserFile(state::session, slotPath(".K01"));
    EXPECT_EQ(state::reader.currentLabel.view(), c.label);
    // A label that is not found is still kept as it was read; just its offset becomes -1.
    EXPECT_EQ(state::reader.currentOffset, c.offsetIndex < 0 ? -1 : offsets_[c.offsetIndex]);
  }
}

TEST_F(UserFile, OnlyTheByteOneSetsAFlag) {
  std::vector<std::string> lines = firstLines();
  // The six bytes are flags 1 to 6: "1", "0", a blank, "A", "2" and "1", of which the first and
  // last set their flag. The other changed row is the last one, flags 963 to 999, with a "1" in
  // its final byte. Since the state starts with each flag set, a false one shows that the reader
  // cleared it.
  lines[kFirstFlagRow - 1] = "10 A21" + std::string(31, '1');
  lines[kFirstFlagRow + 25] = "0" + std::string(35, 'x') + "1";
  dir_.write("STORY.K01", authoring::userFileText(lines));
  state::reader.flags.fill(true);

  saves::readUserFile(state::session, slotPath(".K01"));

  const std::pair<int, bool> expected[] = {
      {1, true},  {2, false},  {3, false},   {4, false},   {5, false},   {6, true},
      {37, true}, {38, false}, {962, false}, {963, false}, {998, false}, {999, true},
  };
  for (auto [flag, value] : expected)
    EXPECT_EQ(state::reader.flags[flag], value) << "flag " << flag;
  EXPECT_TRUE(state::reader.flags[0]);
}

TEST_F(UserFile, LettersTakeAnyByte) {
  std::vector<std::string> lines = firstLines();
  // 4 + 22 = 26 bytes, a full line. Lower case, digits, blanks and signs are stored as they are,
  // with no check against A to Z.
  lines[kLettersLine - 1] = "a0 ~" + std::string(22, 'Q');
  dir_.write("STORY.K01", authoring::userFileText(lines));

  saves::readUserFile(state::session, slotPath(".K01"));

  EXPECT_EQ(state::reader.letters[0], 'a');
  EXPECT_EQ(state::reader.letters[1], '0');
  EXPECT_EQ(state::reader.letters[2], ' ');
  EXPECT_EQ(state::reader.letters[3], '~');
  EXPECT_EQ(state::reader.letters[25], 'Q');
}

// Short rows are not written by this program, but old files may hold them:
// the missing positions keep what the line buffer held from the row before.
TEST_F(UserFile, ShortRowsKeepThePreviousRowsBytes) {
  // Flag rows and letters pass through the same buffer. Row 2 is a single "0", which overwrites
  // one byte of the 37 ones of row 1: flag 75 is clear and 76 to 111 are set. The letters "QR"
  // likewise cover two bytes of the last flag row, so the third letter is its byte 2, "2", and the
  // 26th its byte 25, "5".
  std::vector<std::string> lines = firstLines();
  lines[kFirstFlagRow] = std::string(37, '1');  // row 1: flags 38..74
  lines[kFirstFlagRow + 1] = "0";               // row 2: flags 75..111
  lines[kFirstFlagRow + 25] = "0123456789012345678901234567891111111";
  lines[kLettersLine - 1] = "QR";
  dir_.write("STORY.K01", authoring::userFileText(lines));

  saves::readUserFile(state::session, slotPath(".K01"));

  EXPECT_FALSE(state::reader.flags[75]);
  EXPECT_TRUE(state::reader.flags[76]);
  EXPECT_TRUE(state::reader.flags[111]);
  EXPECT_FALSE(state::reader.flags[112]) << "row 3 is whole again";
  EXPECT_EQ(state::reader.letters[0], 'Q');
  EXPECT_EQ(state::reader.letters[1], 'R');
  EXPECT_EQ(state::reader.letters[2], '2');
  EXPECT_EQ(state::reader.letters[25], '5');
}

TEST_F(UserFile, ResumeMarkerIsExactlyZero) {
  struct Case {
    std::string line;
    bool pending;
  };
  // Anything but a lone "0" means a pending resume, the empty line included. That is also why a
  // missing file, or one that ends before the marker, reads as pending.
  const Case cases[] = {{"0", false}, {"1", true},  {"", true},
                        {"00", true}, {" 0", true}, {"0 ", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("resume line \"" + c.line + "\"");
    std::vector<std::string> lines = firstLines();
    lines[kResumeLine - 1] = c.line;
    dir_.write("STORY.K01", authoring::userFileText(lines) + "16\r\n16\r\n");
    state::reader.resumePending = !c.pending;
    saves::readUserFile(state::session, slotPath(".K01"));
    EXPECT_EQ(state::reader.resumePending, c.pending);
  }
}

TEST_F(UserFile, ColoursAreNumbersAfterBlanks) {
  struct Case {
    std::string tail;  // everything after the resume marker line
    int aux, text;
    const char* note;
  };
  // Blanks, tabs and line ends before a number are skipped. If the file ends after at least one of
  // them, the colour is 0; if nothing at all is left, it is 16. The Ctrl-Z literals are split
  // because a hex escape would take the digit after it as part of itself.
  const Case cases[] = {
      {"3\r\n7\r\n", 3, 7, "both lines"},
      {"", 16, 16, "file ends after the resume marker"},
      {"3\r\n", 3, 16, "file ends after the first colour"},
      {"3", 3, 16, "last line without its end"},
      {"  12\r\n\t200\r\n", 12, 200, "blanks before the number"},
      {"\r\n\r\n5\r\n9\r\n", 5, 9, "empty lines are skipped"},
      {"\r\n\r\n", 0, 16, "only empty lines up to the end give 0"},
      {"7\r\n\r\n", 7, 0, "an empty last line gives 0"},
      {"12 34\r\n56\r\n", 12, 56, "the rest of the line after the number is skipped"},
      {"5\r7\r", 5, 7, "lines ended by CR alone"},
      {"\x1a"
       "5\r\n6\r\n",
       16, 16, "Ctrl-Z before the colours"},
      {"4\r\n\x1a"
       "9\r\n",
       4, 16, "Ctrl-Z between the colours"},
      {"7\x1a\r\n8\r\n", 7, 16, "Ctrl-Z right after a number"},
      {"abc\r\n300\r\n", 16, 16, "a word and a number out of range give the default"},
      {"5\r\nabc", 5, 16, "a word on the last line gives the default, not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    dir_.write("STORY.K01", authoring::userFileText(firstLines()) + c.tail);
    // 99 is expected by no case, so a colour the reader failed to set cannot pass.
    state::reader.auxColour = 99;
    state::reader.textColour = 99;
    saves::readUserFile(state::session, slotPath(".K01"));
    EXPECT_EQ(state::reader.auxColour, c.aux);
    EXPECT_EQ(state::reader.textColour, c.text);
  }
}

TEST_F(UserFile, CtrlZEndsTheFile) {
  struct Case {
    std::string file;
    std::string title, label, thirdName, thirdValue;
    bool pending;
    const char* note;
  };
  // Replaces one line, counted from 1 as in the format, and appends the tail after the marker
  // line. The tails hold valid colours, which must not be reached: both are expected to be 16.
  auto fileWith = [](int lineNumber, const std::string& line, const std::string& tail) {
    std::vector<std::string> lines = firstLines();
    lines[lineNumber - 1] = line;
    return authoring::userFileText(lines) + tail;
  };
  const Case cases[] = {
      {fileWith(1,
                "AB\x1a"
                "CD",
                "5\r\n6\r\n"),
       "AB", "", "", "", true, "in the title"},
      {fileWith(7, "XY\x1aZ", "5\r\n6\r\n"), "TITLE", "ROOM2", "XY", "", true,
       "in a parameter name"},
      {fileWith(kResumeLine,
                "\x1a"
                "0",
                "5\r\n6\r\n"),
       "TITLE", "ROOM2", "NAME3", "VALUE3", true, "before the resume marker"},
      {fileWith(kResumeLine, "0\x1a", "5\r\n6\r\n"), "TITLE", "ROOM2", "NAME3", "VALUE3", false,
       "right after the resume marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    dir_.write("STORY.K01", c.file);
    saves::readUserFile(state::session, slotPath(".K01"));
    EXPECT_EQ(state::reader.title.view(), c.title);
    EXPECT_EQ(state::reader.currentLabel.view(), c.label);
    EXPECT_EQ(state::reader.parameters[2].name.view(), c.thirdName);
    EXPECT_EQ(state::reader.parameters[2].value.view(), c.thirdValue);
    // The ninth value comes after the third, so it is present in the cases that get past the
    // parameters and empty in those that end before.
    EXPECT_EQ(state::reader.parameters[8].value.view(), c.thirdValue.empty() ? "" : "VALUE9");
    EXPECT_EQ(state::reader.resumePending, c.pending);
    EXPECT_EQ(state::reader.auxColour, 16);
    EXPECT_EQ(state::reader.textColour, 16);
  }
}

// Each field starts with a value other than the expected one, so leftovers from the session would
// show. Flag 0 starts as false and must stay so, and reading must not create the file.
TEST_F(UserFile, MissingFileReadsAsEmpty) {
  writeScenario();
  scenario::loadIndex(testing_support::testStory().index, state::session);
  state::reader.title.assign("old");
  state::reader.currentLabel.assign("ROOM2");
  state::reader.parameters[4].value.assign("old");
  state::reader.resumePending = false;
  state::reader.textColour = 3;
  state::reader.auxColour = 3;
  state::reader.flags[0] = false;
  saves::readUserFile(state::session, slotPath(".K04"));

  EXPECT_EQ(state::reader.title.view(), "");
  EXPECT_EQ(state::reader.currentLabel.view(), "");
  EXPECT_EQ(state::reader.currentOffset, -1);
  EXPECT_EQ(state::reader.parameters[4].value.view(), "");
  EXPECT_TRUE(state::reader.resumePending);
  EXPECT_EQ(state::reader.auxColour, 16);
  EXPECT_EQ(state::reader.textColour, 16);
  EXPECT_FALSE(state::reader.flags[0]);
  EXPECT_FALSE(dir_.exists("STORY.K04"));
}

TEST_F(UserFile, NamesMatchWithoutRegardToCase) {
  std::vector<std::string> lines = firstLines();
  lines[0] = "LOWER";
  dir_.write("story.k01", authoring::userFileText(lines));

  saves::readUserFile(state::session, slotPath(".K01"));
  EXPECT_EQ(state::reader.title.view(), "LOWER");

  state::reader.title.assign("REPLACED");
  saves::writeUserFile(state::session, slotPath(".K01"));
  // The save goes to the file under the name it already has on disk. A second file with the name
  // in capitals would leave two candidates for the same slot.
  EXPECT_EQ(splitLines(dir_.read("story.k01"))[0], "REPLACED");
  EXPECT_EQ(directoryNames(dir_.path()), std::set<std::string>{"story.k01"});
}

TEST_F(UserFile, SaveAndCloseStorySavesOnce) {
  writeScenario();
  std::filesystem::create_directory(dir_.file("save"));
  // A save directory apart from the scenario's own shows that the slot file goes there. The name
  // is joined directly to this text, so it needs its closing slash.
  state::saveDirectory.assign(dir_.path() + "/save/");
  state::slotExtension.assign(".K02");
  scenario::loadIndex(testing_support::testStory().index, state::session);
  scenario::openStory(state::session);
  state::reader.title.assign("FIRST");
  state::reader.currentLabel.assign("ROOM2");
  state::reader.currentOffset = room2Offset();

  saves::saveAndCloseStory(state::session);

  EXPECT_FALSE(state::storyOpen);
  EXPECT_EQ(directoryNames(dir_.file("save")), std::set<std::string>{"STORY.K02"});
  std::vector<std::string> lines = splitLines(dir_.read("save/STORY.K02"));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "FIRST");
  EXPECT_EQ(lines[1], "ROOM2");
  EXPECT_EQ(lines[kResumeLine - 1], "1");

  // With the story closed a second call saves nothing.
  state::reader.title.assign("SECOND");
  // The file is removed first, so that a second save could not hide behind the first: if the story
  // still counted as open, the file would be back.
  std::filesystem::remove(dir_.file("save/STORY.K02"));
  saves::saveAndCloseStory(state::session);
  EXPECT_FALSE(dir_.exists("save/STORY.K02"));
}

TEST_F(UserFile, UnwritableFileStopsTheProgram) {
  struct Case {
    std::string path;
    bool noCol;
    std::string expected;
    const char* note;
  };
  // A directory with the name of the slot cannot be replaced by a file, which makes the save fail
  // although its parent folder exists.
  std::filesystem::create_directory(dir_.file("STORY.K01"));
  const Case cases[] = {
      {dir_.file("missing/STORY.K01"), false, sjis(kCannotWrite) + "\r\n" + std::string(kWhite),
       "directory missing"},
      {dir_.file("missing/STORY.K01"), true, sjis(kCannotWrite) + "\r\n",
       "directory missing, no colours"},
      {dir_.file("STORY.K01"), false, sjis(kCannotWrite) + "\r\n" + std::string(kWhite),
       "a directory in the file's place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    state::options.noCol = c.noCol;
    std::string written = testing_support::childOutput(
        [&] { testing_support::endOnStop(saves::writeUserFile(state::session, c.path)); }, 255);
    EXPECT_EQ(visible(written), visible(c.expected));
  }
  EXPECT_FALSE(dir_.exists("missing"));
  // A failed save must leave neither the missing folder nor a half-written file of its own behind.
  EXPECT_EQ(directoryNames(dir_.path()), std::set<std::string>{"STORY.K01"});
}

// A disk that fills up during the save: the file size limit makes a write
// fail after the new file was created.
TEST_F(UserFile, FailedWriteKeepsTheOldFile) {
  std::vector<std::string> lines = firstLines();
  lines[0] = "PREVIOUS SAVE";
  const std::string old = authoring::userFileText(lines) + "16\r\n16\r\n";
  dir_.write("STORY.K01", old);
  setKnownState();
  std::set<std::string> before = directoryNames(dir_.path());

  testing_support::RunOptions options;
  // Far less than a save needs: the flag rows alone take 27 x 39 = 1053 bytes with their line
  // ends, so the limit is hit part of the way through.
  options.fileSizeLimit = 400;
  std::string written = testing_support::childOutput(
      [&] { testing_support::endOnStop(saves::writeUserFile(state::session, slotPath(".K01"))); },
      255, options);

  EXPECT_EQ(visible(written), visible(sjis(kCannotWrite) + "\r\n" + std::string(kWhite)));
  // Holds because the new text replaces the old file only once it is written whole.
  EXPECT_EQ(dir_.read("STORY.K01"), old);
  EXPECT_EQ(directoryNames(dir_.path()), before) << "no temporary file is left behind";
}

}  // namespace
