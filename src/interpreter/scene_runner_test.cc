// The scene runner on small stories: the banner, the text part with its
// directives and parameters, the choice block, automatic jumps, choice
// targets, the end of a story and the three error stops, compared
// byte for byte with what the reader writes.
#include "interpreter/scene_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "program/reading_loop.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"
#include "support/temp_dir.h"

namespace {

using testing_support::sjis;
using testing_support::visible;

// The expected screens are compared as raw bytes, so the terminal escapes a run sends are part of
// them. 2J clears the screen, and 37, 33 and 36 select white, yellow and cyan text.
constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kWhite = "\x1b[37m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kCyan = "\x1b[36m";

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Drives the runner through the process-wide state::reader, state::options and state::session.
// SetUp runs once for a whole TEST_F, so a test with a table of cases calls reset() itself at the
// head of its loop; otherwise flags, colours and captured output would carry over from one case to
// the next.
class SceneRunner : public testing_support::CapturedReadingTest {
 protected:
  void SetUp() override { reset(); }

  // Globals as at the start of a reading, output captured afresh.
  void reset() {
    beginCapturedReading();
    // Conditions in the tests lean on these start values: with flag 0 set, "?NOT000" is false, and
    // with the registers at 'A', one "!A+" gives 'B'.
    state::reader.flags[0] = true;
    state::reader.letters.fill('A');
    // Must stay the same title as in load() and banner(), since the banner is compared byte for
    // byte.
    state::reader.title.assign(sjis("物語"));
  }

  // Writes the scenes (UTF-8, converted) as the story and its index, loads
  // the index and opens the story. With `endAfterScenes` the story file ends
  // right after the last scene's last line.
  void load(const std::vector<authoring::Scene>& scenes, bool endAfterScenes = false) {
    authoring::Scenario scenario;
    scenario.title = sjis("物語");
    for (const authoring::Scene& scene : scenes) {
      // Only the lines are converted to Shift-JIS. The label is passed on unchanged, so labels
      // here have to be plain ASCII.
      authoring::Scene converted{scene.label, {}};
      for (const std::string& line : scene.lines) converted.lines.push_back(sjis(line));
      scenario.scenes.push_back(converted);
    }
    authoring::PackedScenario packed = authoring::pack(scenario);
    // The last offset lies just past the last scene's last line. It serves as the length to cut
    // the story at, and as the position the reader is expected to hold after an ending.
    defaultsOffset_ = authoring::sceneOffsets(scenario).back();
    if (endAfterScenes) packed.story.resize(defaultsOffset_);
    dir_.write("STORY.KTB", packed.story);
    dir_.write("STORY.KTJ", packed.index);
    // Both files must be on disk by now, and the index is loaded before the story is opened,
    // because show() looks labels up in it.
    scenario::loadIndex(testing_support::testStory().index, state::session);
    scenario::openStory(state::session);
  }

  // Shows the scene as the reading loop does, the program saving at an end
  // and ending at a stop, and collects what it wrote.
  void show(std::string_view label) {
    // Label and offset are set as a pair, as the runner expects to find them. At an automatic jump
    // it moves both on, which the jump tests check.
    state::reader.currentLabel.assign(label);
    state::reader.currentOffset = scenario::findLabel(testing_support::testStory().index, label);
    // runScene does the showing, afterScenes acts on its outcome, and endOnStop ends the process
    // if that was a stop. A test that expects a stop must therefore call show() inside
    // childOutput, and nothing after this statement runs then.
    testing_support::endOnStop(
        program::afterScenes(interpreter::runScene(state::session, state::reader.currentOffset)));
    // Pushes out what is still buffered before a test compares output_.
    platform::flushOutput(platform::processHost());
  }

  // The screen clear and the title banner, ending in the colour restored
  // after it.
  static std::string banner(bool noCol = false, std::string_view restore = kWhite) {
    // Without colours neither escape is sent, so `restore` has no effect here.
    if (noCol) return std::string(kClear) + sjis("***** 物語 *****\r\n");
    return std::string(kClear) + std::string(kWhite) + sjis("***** 物語 *****\r\n") +
           std::string(restore);
  }

  // Parameter n is values[n - 1]. The values cover the special cases: "%2" brings in "%3", which
  // becomes "X"; "%4" is empty; "%5" is 16 bytes long, to run over the line limit; "%6" brings
  // back itself.
  static void setParameters() {
    const char* values[] = {"太郎", "%3", "X", "", "0123456789ABCDEF", "%6", "", "", "九"};
    for (int k = 0; k < 9; ++k) state::reader.parameters[k].value.assign(sjis(values[k]));
  }

  // Set by load(), so it is only meaningful after it.
  std::int32_t defaultsOffset_ = -1;
};

// Targets for choices. The tests list them without entering them, so their text does not appear in
// an expected screen; what matters is that their labels are in the index, because an implicit
// target is looked up.
const authoring::Scene kRoom2{"ROOM2", {"二", "/"}};
const authoring::Scene kRoom3{"ROOM3", {"三", "/"}};
const authoring::Scene kRoom4{"ROOM4", {"四", "/"}};

// One pass through the parts of a scene: the command block sets flag 5 and steps register A, the
// text part shows two lines (one empty), and the choice block offers one choice. A single choice
// is printed after a full-width space and without a number.
TEST_F(SceneRunner, ShowsBannerTextAndOneChoice) {
  load({{"START", {"!005", "!A+", "冒険の始まり", "", "?", "先へ進む", "ROOM2", "?END", "START"}},
        kRoom2});
  show("START");

  EXPECT_EQ(visible(output_), visible(banner() + sjis("冒険の始まり\r\n\r\n　先へ進む\r\n")));
  EXPECT_EQ(state::reader.choiceCount, 1);
  EXPECT_EQ(state::reader.choices[0].text.view(), sjis("先へ進む"));
  EXPECT_EQ(state::reader.choices[0].target.view(), "ROOM2");
  EXPECT_TRUE(state::reader.flags[5]);
  EXPECT_EQ(state::reader.letters[0], 'B');
  // The story stays open while choices are on offer; only the end of the story closes it, as
  // EndOfStoryResetsAndSaves checks.
  EXPECT_TRUE(state::storyOpen);
  EXPECT_EQ(state::reader.currentLabel.view(), "START");
  EXPECT_EQ(state::reader.currentOffset,
            scenario::findLabel(testing_support::testStory().index, "START"));
}

TEST_F(SceneRunner, BannerKeepsTheTextColour) {
  struct Case {
    int colour;
    bool noCol;
    std::string expected;
  };
  // The title is white and the reader's own colour comes back after it: 5 gives cyan, while 16 and
  // 200 both give white. Without colours the value makes no difference.
  const Case cases[] = {
      {16, false, banner(false, kWhite)},
      {5, false, banner(false, kCyan)},
      {200, false, banner(false, kWhite)},
      {5, true, banner(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("colour " + std::to_string(c.colour) + (c.noCol ? " without colours" : ""));
    reset();
    load({{"START", {"本文", "?", "次", "START", "?END", "START"}}});
    state::options.noCol = c.noCol;
    state::reader.textColour = static_cast<state::ColourCode>(c.colour);
    show("START");
    EXPECT_EQ(visible(output_), visible(c.expected + sjis("本文\r\n　次\r\n")));
    // Printing the banner in white must not change the stored colour, even for a value such as 200
    // that is shown as white.
    EXPECT_EQ(state::reader.textColour, c.colour);
  }
}

// The printed form depends on how many choices are offered. With none, nothing is printed and the
// target after "?END" becomes choice 1; with one, a full-width space comes before it; with two or
// more, a line holding a space is followed by a numbered list. Numbers count offered choices only,
// so when the first and third of four are unavailable, the second and fourth show as 1 and 2.
TEST_F(SceneRunner, ListsTheAvailableChoices) {
  struct Case {
    std::vector<std::string> block;  // after the text line
    std::string expected;            // after the text line
    std::vector<std::string> targets;
    // The implicit target's text is left unchecked, as only its target is compared.
    std::vector<std::string> texts;  // empty when choice 1 is the implicit target
    const char* note;
  };
  // Flag 5 is set, flag 6 is clear.
  const Case cases[] = {
      {{"?END", "ROOM2"}, "", {"ROOM2"}, {}, "no choice at all"},
      {{"?006", "甲", "ROOM3", "?NOT005", "乙", "ROOM4", "?END", "ROOM2"},
       "",
       {"ROOM2"},
       {},
       "every choice unavailable"},
      {{"?006", "甲", "ROOM3", "?005", "乙", "ROOM4", "?006", "丙", "ROOM3", "?END", "ROOM2"},
       "　乙\r\n",
       {"ROOM4"},
       {"乙"},
       "one available in the middle"},
      {{"?", "甲", "ROOM2", "?005", "乙", "ROOM3", "?NOT006", "丙", "ROOM4", "?END", "ROOM2"},
       " \r\n 1: 甲\r\n 2: 乙\r\n 3: 丙\r\n",
       {"ROOM2", "ROOM3", "ROOM4"},
       {"甲", "乙", "丙"},
       "three available"},
      {{"?006", "甲%1", "?005,ROOM3", "?,ROOM4", "ROOM2", "?", "乙", "?006,ROOM2", "ROOM4", "?006",
        "丙", "ROOM3", "?", "丁", "ROOM3", "?END", "ROOM2"},
       " \r\n 1: 乙\r\n 2: 丁\r\n",
       {"ROOM4", "ROOM3"},
       {"乙", "丁"},
       "unavailable choices consume their text and whole target"},
      {{"?", "%1の番", "ROOM2", "?END", "ROOM3"},
       "　太郎の番\r\n",
       {"ROOM2"},
       {"太郎の番"},
       "choice text expanded"},
      {{"?", "", "ROOM2", "?END", "ROOM3"}, "　\r\n", {"ROOM2"}, {""}, "empty choice text"},
      {{"?", "甲", "", "ROOM3", "?END", "ROOM2"},
       "　甲\r\n",
       {"ROOM3"},
       {"甲"},
       "empty default line skipped"},
      {{"?", "甲", "NOWHERE", "?END", "ROOM2"},
       "　甲\r\n",
       {"NOWHERE"},
       {"甲"},
       "an available choice's target is not looked up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    // The text line in front is needed: a "?" line that comes first in a scene is read as a guard
    // on the next line, not as a choice header.
    std::vector<std::string> lines = {"本文"};
    lines.insert(lines.end(), c.block.begin(), c.block.end());
    load({{"START", lines}, kRoom2, kRoom3, kRoom4});
    setParameters();
    state::reader.flags[5] = true;
    // The runner has to count from zero again. If it went on from 5, a scene without choices would
    // not end with a count of 1.
    state::reader.choiceCount = 5;  // left from the scene before
    show("START");

    EXPECT_EQ(visible(output_), visible(banner() + sjis("本文\r\n" + c.expected)));
    // ASSERT rather than EXPECT, so that a wrong count ends the test before the loop compares
    // entries that were not filled.
    ASSERT_EQ(std::size_t{state::reader.choiceCount}, c.targets.size());
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(state::reader.choices[i].target.view(), c.targets[i]);
      if (!c.texts.empty()) {
        EXPECT_EQ(state::reader.choices[i].text.view(), sjis(c.texts[i]));
      }
    }
    // Even when choice 1 is the implicit target, the reader stays at START; the target is only
    // stored for the choice to be made.
    EXPECT_EQ(state::reader.currentLabel.view(), "START");
    EXPECT_EQ(state::reader.currentOffset,
              scenario::findLabel(testing_support::testStory().index, "START"));
    EXPECT_TRUE(state::storyOpen);
  }
}

// Nothing after the sixth choice's target is read: the story file ends right
// after the seventh choice's header, and reading on would be an error stop.
TEST_F(SceneRunner, TakesAtMostSixChoices) {
  std::vector<std::string> lines = {"本文"};
  const char* texts[] = {"一", "二", "三", "四", "五", "六"};
  for (const char* text : texts) {
    lines.insert(lines.end(), {"?", text, "ROOM2"});
  }
  lines.push_back("?");
  // START has to be the last scene, because the cut falls after the last scene's last line, here
  // the seventh "?".
  load({kRoom2, {"START", lines}}, /*endAfterScenes=*/true);

  // The child ends with the number of choices it collected.
  std::string written = testing_support::childOutput(
      [&] {
        show("START");
        // The exit status carries the count out of the child, as its memory is not visible here.
        // Reading past the seventh header would end it with the status of an error stop, 255,
        // instead of 6.
        platform::endProcess(platform::processHost(), state::reader.choiceCount);
      },
      6);
  EXPECT_EQ(
      visible(written),
      visible(banner() +
              sjis("本文\r\n \r\n 1: 一\r\n 2: 二\r\n 3: 三\r\n 4: 四\r\n 5: 五\r\n 6: 六\r\n")));
}

// The limit covers the prefix but not the line end. The full-width space takes 2 bytes and leaves
// 253 for the text; " 1: " takes 4 and leaves 251.
TEST_F(SceneRunner, CutsPrintedChoicesAt255Bytes) {
  struct Case {
    std::vector<std::string> block;
    // Already Shift-JIS, because the cut can leave half a character. Of 254 bytes of kana, 253 are
    // printed, which is 126 whole characters and the lead byte of the next; no UTF-8 text converts
    // to that.
    std::string expected;  // Shift-JIS, after the text line
    std::string firstText;
    const char* note;
  };
  const std::string x255(255, 'x');
  const std::string kana = repeat("あ", 127);  // 254 bytes in Shift-JIS
  const Case cases[] = {
      {{"?", x255, "ROOM2", "?END", "ROOM2"},
       sjis("　") + x255.substr(0, 253) + "\r\n",
       x255,
       "single choice"},
      {{"?", x255, "ROOM2", "?", "z", "ROOM2", "?END", "ROOM2"},
       " \r\n 1: " + x255.substr(0, 251) + "\r\n 2: z\r\n",
       x255,
       "numbered choices"},
      {{"?", kana, "ROOM2", "?END", "ROOM2"},
       sjis("　") + sjis(kana).substr(0, 253) + "\r\n",
       sjis(kana),
       "the cut splits a double-byte character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    std::vector<std::string> lines = {"本文"};
    lines.insert(lines.end(), c.block.begin(), c.block.end());
    load({{"START", lines}, kRoom2});
    show("START");
    EXPECT_EQ(visible(output_), visible(banner() + sjis("本文\r\n") + c.expected));
    EXPECT_EQ(state::reader.choices[0].text.view(), c.firstText) << "the choice keeps all of it";
  }
}

// Covers what a text part line does by its first bytes: a colour directive changes the colour,
// other ">" lines show only under debug, and the rest is text. An empty line takes the kind of the
// line before it, so it is hidden after a directive and printed after text.
TEST_F(SceneRunner, CarriesOutTextPartLines) {
  struct Case {
    bool debug, noCol;
    std::vector<std::string> lines;
    std::string expected;  // between the banner and the choice
    // The value left in textColour, which is one byte: 300 is kept as 300 - 256 = 44 and -1 as
    // 255. It stays 16 where no colour directive is carried out, which includes runs without
    // colours.
    int colour;
    const char* note;
  };
  const Case cases[] = {
      {false, false, {">FCL=006", "黄色"}, "\x1b[33m黄色\r\n", 6, "colour directive"},
      {false, false, {">FCL=abc"}, "\x1b[37m", 0, "not a number gives colour 0"},
      {false, false, {">FCL=0061"}, "\x1b[33m", 6, "bytes after the eighth are ignored"},
      {false, false, {">FCL=$0B"}, "\x1b[35m", 11, "hexadecimal"},
      {false, false, {">FCL=  9"}, "\x1b[34m", 9, "leading spaces, 9 shows as 1"},
      {false, false, {">FCL=300"}, "\x1b[37m", 44, "above 255, stored modulo 256"},
      {false,
       false,
       {">FCL=257"},
       "\x1b[37m",
       1,
       "above 255 the colour shown is chosen from the whole number, not the byte kept"},
      {false, false, {">FCL=-01"}, "\x1b[37m", 255, "negative, stored modulo 256"},
      {false, false, {">FCL"}, "", 16, "four bytes are no directive"},
      {true, false, {">FCL"}, ">FCL\r\n", 16, "four bytes under debug"},
      {true, false, {">FCL=002"}, "\x1b[31m", 2, "a colour directive is not shown under debug"},
      {true, false, {">fcl=006"}, ">fcl=006\r\n", 16, "lower case is no colour directive"},
      {false, true, {">FCL=006", "本文"}, "本文\r\n", 16, "no colours"},
      {true, true, {">FCL=006"}, ">FCL=006\r\n", 16, "no colours under debug"},
      {false, false, {">MEMO %1", "本文"}, "本文\r\n", 16, "other directive hidden"},
      {true, false, {">MEMO %1"}, ">MEMO %1\r\n", 16, "other directive under debug, unexpanded"},
      {false, false, {">FCL=006", "", "本文"}, "\x1b[33m本文\r\n", 6, "empty line after directive"},
      {true,
       false,
       {">FCL=006", "", "本文"},
       "\x1b[33m\r\n本文\r\n",
       6,
       "empty line after directive under debug"},
      {false, false, {"本文", "", "続き"}, "本文\r\n\r\n続き\r\n", 16, "empty line after text"},
      {false, false, {"%1さん、%0%%"}, "太郎さん、％％\r\n", 16, "parameters in text"},
      {false, false, {"<%6>"}, "<%6>\r\n", 16, "a value that brings itself back"},
      {false, false, {"@NOWAITX"}, "@NOWAITX\r\n", 16, "marker matched whole"},
      {false,
       false,
       {"本文", "@NOWAIT", "!006", "/x", " /", "@nowait"},
       "本文\r\n@NOWAIT\r\n!006\r\n/x\r\n /\r\n@nowait\r\n",
       16,
       "marker look-alikes in the text are text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    std::vector<std::string> lines = c.lines;
    lines.insert(lines.end(), {"?", "次", "ROOM2", "?END", "ROOM2"});
    load({{"START", lines}, kRoom2});
    setParameters();
    // Options are set after reset() so that they belong to this case alone.
    state::options.debug = c.debug;
    state::options.noCol = c.noCol;
    show("START");
    EXPECT_EQ(visible(output_), visible(banner(c.noCol) + sjis(c.expected + "　次\r\n")));
    EXPECT_EQ(state::reader.textColour, c.colour);
    // Matters for the row whose text holds "!006": the same line in a command block would set flag
    // 6, but once the text has begun it is printed like any other line.
    EXPECT_FALSE(state::reader.flags[6]) << "a text line is no command";
  }
}

// A false guard hides exactly one line. reset() sets flag 0, so "?NOT000" is false, and flag 6 is
// clear, so "?006" is false too; both drop the first of the two text lines, and the real choice
// after them is still offered.
TEST_F(SceneRunner, GuardAfterTheCommandsIsNoChoice) {
  struct Case {
    std::vector<std::string> head;
    const char* note;
  };
  const Case cases[] = {
      {{"!005", "?NOT000"}, "guard after commands"},
      {{"?006"}, "guard as the first line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    std::vector<std::string> lines = c.head;
    lines.insert(lines.end(), {"隠れた行", "見える行", "?", "次", "ROOM2", "?END", "ROOM2"});
    load({{"START", lines}, kRoom2});
    show("START");
    EXPECT_EQ(visible(output_), visible(banner() + sjis("見える行\r\n　次\r\n")));
    EXPECT_EQ(state::reader.choiceCount, 1);
    EXPECT_EQ(state::reader.choices[0].target.view(), "ROOM2");
  }
}

// Traces one jump. START sets flag 5 and meets the marker, the line after it is passed over, and
// the alternative "?006,NOWHERE" is false because flag 6 is set only later, in ROOM2's own block.
// The default line then gives ROOM2.
TEST_F(SceneRunner, AutomaticJumpShowsTheNextScene) {
  // The line after the marker would name an unknown scene if it were used.
  load({{"START", {"!005", "@NOWAIT", "NOWHERE", "?006,NOWHERE", "ROOM2"}},
        {"ROOM2", {"!006", "二番目", "?", "次", "START", "?END", "START"}}});
  show("START");

  // A single banner for the whole chain: the scene a jump leads to follows on without a new clear
  // or title.
  EXPECT_EQ(visible(output_), visible(banner() + sjis("二番目\r\n　次\r\n")));
  EXPECT_EQ(state::reader.currentLabel.view(), "ROOM2");
  EXPECT_EQ(state::reader.currentOffset,
            scenario::findLabel(testing_support::testStory().index, "ROOM2"));
  EXPECT_TRUE(state::reader.flags[5]);
  EXPECT_TRUE(state::reader.flags[6]);
  EXPECT_EQ(state::reader.choices[0].target.view(), "START");
}

// Flag 5 decides where the chain ends. Normally START sets it, so ROOM2's alternative leads to
// ROOM4. On a resume START's "!005" is passed over, flag 5 stays clear and ROOM2's default line
// gives ROOM3. The jump itself is still followed, and ROOM2's "!A+" runs in both cases.
TEST_F(SceneRunner, JumpChainRunsEveryBlockButTheResumedOne) {
  struct Case {
    bool resumePending;
    std::string lastLabel, lastText;
    bool flag5;
    const char* note;
  };
  const Case cases[] = {
      {false, "ROOM4", "四番目", true, "every block runs"},
      {true, "ROOM3", "三番目", false, "resumed: only the first block is passed over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    load({{"START", {"!005", "@NOWAIT", "", "ROOM2"}},
          {"ROOM2", {"!A+", "@NOWAIT", "?", "?005,ROOM4", "ROOM3"}},
          {"ROOM3", {"三番目", "?", "次", "START", "?END", "START"}},
          {"ROOM4", {"四番目", "?", "次", "START", "?END", "START"}}});
    // Set after reset() and load(), just before the run that uses it up.
    state::reader.resumePending = c.resumePending;
    show("START");
    EXPECT_EQ(visible(output_), visible(banner() + sjis(c.lastText + "\r\n　次\r\n")));
    EXPECT_EQ(state::reader.currentLabel.view(), c.lastLabel);
    EXPECT_EQ(state::reader.currentOffset,
              scenario::findLabel(testing_support::testStory().index, c.lastLabel));
    EXPECT_EQ(state::reader.flags[5], c.flag5);
    EXPECT_EQ(state::reader.letters[0], 'B') << "the block after the jump runs";
    // It must be cleared by the first scene, or the blocks of later scenes would be passed over as
    // well.
    EXPECT_FALSE(state::reader.resumePending);
  }
}

// Two things vary besides the message. A failed automatic jump leaves the colour alone, while a
// bad offset or an unknown implicit target sends white after its message, unless colours are off.
// The banner is already on the screen in every case.
TEST_F(SceneRunner, ErrorStops) {
  struct Case {
    std::string label;  // empty: run at offset -1
    bool noCol;
    std::string expected;  // after the banner
    const char* note;
  };
  const std::string white(kWhite);
  const Case cases[] = {
      {"", false, "KTB File address error.\r\n" + white, "negative offset"},
      {"", true, "KTB File address error.\r\n", "negative offset without colours"},
      {"JUMPOUT", false, "Jump address error.\r\n", "jump to an unknown label: no colour reset"},
      {"JUMPOUT", true, "Jump address error.\r\n", "jump to an unknown label without colours"},
      {"JUMPALT", false, "Jump address error.\r\n", "the true alternative names no scene"},
      {"CHAIN", false, "Jump address error.\r\n", "at the end of a chain"},
      {"SELF", false, "Jump address error.\r\n", "a scene that jumps to itself"},
      {"CYCLEA", false, "Jump address error.\r\n", "two scenes jumping to each other"},
      {"IMPLICIT", false, "本文\r\nJump address error.\r\n" + white, "unknown implicit target"},
      {"IMPLICIT", true, "本文\r\nJump address error.\r\n",
       "unknown implicit target without colours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    // SELF changes no flag or register, so its loop comes back to the same state at once. CYCLEA
    // steps register A on each round, so its state differs from one round to the next. Both end in
    // the same message.
    load({{"START", {"本文", "?", "次", "ROOM2", "?END", "ROOM2"}},
          {"JUMPOUT", {"!005", "@NOWAIT", "", "NOWHERE"}},
          {"JUMPALT", {"@NOWAIT", "", "?,NOWHERE", "ROOM2"}},
          {"CHAIN", {"@NOWAIT", "", "JUMPOUT"}},
          {"SELF", {"@NOWAIT", "", "SELF"}},
          {"CYCLEA", {"!A+", "@NOWAIT", "", "CYCLEB"}},
          {"CYCLEB", {"@NOWAIT", "", "CYCLEA"}},
          {"IMPLICIT", {"本文", "?006", "甲", "ROOM2", "?END", "NOWHERE"}},
          kRoom2});
    state::options.noCol = c.noCol;
    // An error stop ends the process with status 255, so each case runs in a child and its output
    // is compared from here.
    std::string written = testing_support::childOutput(
        [&] {
          if (c.label.empty()) {
            state::reader.currentLabel.assign("NOWHERE");
            // Set by hand instead of through show(), so that the negative offset reaches the
            // runner whatever a label lookup returns.
            state::reader.currentOffset = -1;
            testing_support::endOnStop(
                program::afterScenes(interpreter::runScene(state::session, -1)));
          } else {
            show(c.label);
          }
        },
        255);
    EXPECT_EQ(visible(written), visible(banner(c.noCol) + sjis(c.expected)));
    EXPECT_FALSE(dir_.exists("STORY.K01")) << "an error stop saves nothing";
  }
}

// Regression: a scene that ran into a long run of zero bytes showed every
// one of them as an empty line, billions for a large file.
TEST_F(SceneRunner, TextThatNeverEndsIsBounded) {
  struct Case {
    // Comes on top of the one line of real text. With 99999 empty lines the scene has exactly
    // kMaxSceneTextLines lines and is shown whole; one more goes over the bound.
    std::uint64_t emptyLines;
    bool stops;
    const char* note;
  };
  const Case cases[] = {
      {interpreter::kMaxSceneTextLines - 1, false, "the longest text that is shown whole"},
      {interpreter::kMaxSceneTextLines, true, "one line more stops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    // With colours off, the error message is not followed by an escape and the banner has one
    // fixed form, so the sizes below add up.
    state::options.noCol = true;
    // The empty lines take the kind of the first line's lead byte: text.
    std::vector<std::string> lines = {"本文"};
    // resize fills the new places with empty strings, which are written as empty story lines.
    lines.resize(1 + c.emptyLines);
    for (const char* tail : {"?", "次", "START", "?END", "START"}) lines.emplace_back(tail);
    load({{"START", lines}});
    // The case that stays within the bound returns from show() normally, which childOutput reports
    // with a status of its own.
    std::string written = testing_support::childOutput(
        [&] { show("START"); }, c.stops ? 255 : testing_support::kBodyReturned);
    std::string text = sjis("本文\r\n");
    // Adds 99999 line ends to the first line, making 100000 lines. Both cases show this much,
    // since the line over the bound is not printed before the stop. The text comes to 6 + 2 *
    // 99999 = 200004 bytes.
    for (std::uint64_t i = 0; i + 1 < interpreter::kMaxSceneTextLines; ++i) text += "\r\n";
    std::string ending = c.stops ? "KTB File address error.\r\n" : sjis("　次\r\n");
    EXPECT_EQ(written.size(), banner(true).size() + text.size() + ending.size());
    EXPECT_EQ(visible(written.substr(written.size() - ending.size())), visible(ending));
  }
}

TEST_F(SceneRunner, EndOfStoryResetsAndSaves) {
  load({{"START", {"最初", "?", "次", "ENDING", "?END", "ENDING"}},
        {"ENDING", {"!005", "!600", "!D+", "終わり", "/"}}});
  state::reader.parameters[0].name.assign(sjis("名前"));
  state::reader.parameters[0].value.assign(sjis("太郎"));
  // Cleared because reset() leaves it set: an ending that put flag 0 back to its start value would
  // otherwise go unnoticed.
  state::reader.flags[0] = false;
  // Both sides of the clearing limit: 1, 37 and 500 must go, 501 and 999 must stay. The scene's
  // own "!005" and "!600" add one of each.
  for (int flag : {1, 37, 500, 501, 999}) state::reader.flags[flag] = true;
  std::string letters = "ZYXWVUTSRQPONMLKJIHGFEDCBA";
  // Reversed, so that no register starts at its cleared value except Z. A, B and C become 'A',
  // while D, holding 'W', is stepped to 'X' by the scene and kept.
  std::copy(letters.begin(), letters.end(), state::reader.letters.begin());
  state::reader.textColour = 6;
  state::reader.auxColour = 3;
  state::reader.choiceCount = 3;

  show("ENDING");

  // The last text stays; no colour is sent for the reset colours.
  EXPECT_EQ(visible(output_), visible(banner(false, kYellow) + sjis("終わり\r\n")));
  for (int flag = 1; flag <= 500; ++flag) {
    ASSERT_FALSE(state::reader.flags[flag]) << "flag " << flag;
  }
  EXPECT_FALSE(state::reader.flags[0]) << "flag 0 keeps its value";
  EXPECT_TRUE(state::reader.flags[501]);
  EXPECT_TRUE(state::reader.flags[600]);
  EXPECT_TRUE(state::reader.flags[999]);
  EXPECT_EQ(std::string(state::reader.letters.begin(), state::reader.letters.end()),
            "AAAXVUTSRQPONMLKJIHGFEDCBA");
  EXPECT_EQ(state::reader.currentLabel.view(), "START");
  // The label names START, but the offset is the one just past the last scene that load() noted.
  EXPECT_EQ(state::reader.currentOffset, defaultsOffset_);
  EXPECT_EQ(state::reader.textColour, 16);
  EXPECT_EQ(state::reader.auxColour, 16);
  EXPECT_EQ(state::reader.choiceCount, 0);
  EXPECT_FALSE(state::storyOpen);
  EXPECT_EQ(testing_support::testStory().index.count, 0);

  std::vector<std::string> expected = {"物語", "START", "名前", "太郎"};
  // With the pair above, these 16 empty lines make 18, a name and a value for each of nine
  // parameters.
  for (int i = 0; i < 16; ++i) expected.emplace_back("");
  // 27 rows of 37 digits hold flags 1 to 999. Flag n is in row (n - 1) / 37 at column (n - 1) %
  // 37: for 501, 500 = 13 * 37 + 19, so row 13, column 19.
  std::vector<std::string> rows(27, std::string(37, '0'));
  rows[13] = std::string(19, '0') + "1" + std::string(17, '0');  // flag 501
  rows[16] = std::string(7, '0') + "1" + std::string(29, '0');   // flag 600
  rows[26] = std::string(36, '0') + "1";                         // flag 999
  expected.insert(expected.end(), rows.begin(), rows.end());
  expected.insert(expected.end(), {"AAAXVUTSRQPONMLKJIHGFEDCBA", "0", "16", "16"});
  EXPECT_EQ(dir_.read("STORY.K01"), sjis(authoring::userFileText(expected)));
}

// Calls resolveTarget directly. The first true alternative gives the label, its text running from
// the first comma and cut to 8 bytes ("LONGLABEL9" becomes "LONGLABE"). The remaining alternatives
// are still read, so that the story always ends up on the default line.
TEST_F(SceneRunner, ResolvesTargetsAndAlternatives) {
  struct Case {
    std::vector<std::string> targetLines;  // read after the line "x"; "NEXT" follows
    char letterA;
    bool flag5, flag0;
    std::string label;
    const char* note;
  };
  const std::vector<std::string> twoAlternatives = {"?A=B,ROOM1", "?005,ROOM2", "ROOM3"};
  const Case cases[] = {
      {twoAlternatives, 'B', false, true, "ROOM1", "first alternative true"},
      {twoAlternatives, 'A', true, true, "ROOM2", "second alternative true"},
      {twoAlternatives, 'B', true, true, "ROOM1", "the first true alternative wins"},
      {twoAlternatives, 'A', false, true, "ROOM3", "no alternative true"},
      {{"?A=B,ROOM1", "ROOM3"}, 'B', false, false, "ROOM1", "the condition ends at the comma"},
      {{"?,ROOM1", "ROOM3"}, 'A', false, true, "ROOM1", "empty condition"},
      {{"?,AB,CD", "ROOM3"}, 'A', false, true, "AB,CD", "label after the first comma"},
      {{"?,LONGLABEL9", "ROOM3"}, 'A', false, true, "LONGLABE", "alternative label cut"},
      {{"LONGLABEL9"}, 'A', false, true, "LONGLABE", "default label cut"},
      {{"", "ROOM3"}, 'A', false, true, "ROOM3", "empty default line skipped"},
      {{"?,R1", "?,R2", "?,R3", "R4"}, 'A', false, true, "R1", "later alternatives consumed"},
      {{"!ROOM"}, 'A', false, true, "!ROOM", "any other kind is a default line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    // resolveTarget starts with the line after the current one, so a line has to be read first;
    // "x" stands where a choice's text would be.
    std::vector<std::string> lines = {"x"};
    lines.insert(lines.end(), c.targetLines.begin(), c.targetLines.end());
    lines.push_back("NEXT");
    load({{"TARGET", lines}});
    state::reader.letters[0] = static_cast<std::uint8_t>(c.letterA);
    state::reader.flags[5] = c.flag5;
    state::reader.flags[0] = c.flag0;
    scenario::seekStory(testing_support::testStory(),
                        scenario::findLabel(testing_support::testStory().index, "TARGET"));
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);

    state::Label label = interpreter::resolveTarget(state::session);

    EXPECT_EQ(label.view(), c.label);
    // The line itself keeps its full length even when the label taken from it is cut.
    EXPECT_EQ(state::reader.currentLine.view(), c.targetLines.back()) << "left on the default line";
    // Reading on shows that exactly the target lines were used up: one too few would give a target
    // line again, one too many would miss "NEXT".
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    EXPECT_EQ(state::reader.currentLine.view(), "NEXT");
  }
}

// "%1" to "%9" become values, and an inserted value is looked at again, so "%2" goes by way of
// "%3" to "X". A "%" before any other byte becomes a full-width percent sign and uses up that
// byte, even the first half of a double-byte character.
TEST_F(SceneRunner, ExpandsParameters) {
  struct Case {
    std::string line, expected;  // Shift-JIS
    const char* note;
  };
  const std::string percent = sjis("％");
  const Case cases[] = {
      {sjis("%1さん"), sjis("太郎さん"), "a name"},
      {"%0", percent, "%0"},
      {"%%", percent, "%%"},
      {"%%1", percent + "1", "the byte after the sign is used up"},
      {sjis("末尾%"), sjis("末尾") + percent, "a sign at the end"},
      {sjis("%あ"), percent + sjis("あ").substr(1), "takes the first byte of a character"},
      {"%a%9", percent + sjis("九"), "a letter, then the ninth"},
      {"% x", percent + "x", "a space"},
      {"%2", "X", "a value that brings in another reference"},
      {"a%4b", "ab", "an empty value"},
      {std::string(250, 'x') + "%5", std::string(250, 'x') + "01234", "cut to 255 bytes"},
      {"plain", "plain", "nothing to expand"},
      {"", "", "empty line"},
  };
  setParameters();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // expandParameters works in place on currentLine, the only state a case changes, so one
    // setParameters() before the loop is enough.
    state::reader.currentLine.assign(c.line);
    interpreter::expandParameters(state::reader);
    EXPECT_EQ(state::reader.currentLine.view(), c.expected);
  }
}

// Values that lead back to references never run out of work; expansion ends
// after kMaxExpansions replacements and leaves the rest as it stands.
TEST_F(SceneRunner, ExpansionEndsAtItsBound) {
  struct Case {
    std::vector<std::string> values;  // parameters 1, 2, ...
    std::string line, expected;
    const char* note;
  };
  // Parameter k holds a reference to k + 1, and the ninth leads back to the first.
  std::vector<std::string> cycle;
  for (int k = 1; k <= 9; ++k) cycle.push_back("%" + std::to_string(k % 9 + 1));
  // After n replacements the line of the cycle reads "%" and the digit
  // n mod 9 + 1.
  std::string afterBound = "%" + std::to_string(interpreter::kMaxExpansions % 9 + 1);
  // In the first case the whole bound is spent on "%1", so "%2" stays although its value is plain.
  // In the last, each replacement adds one 'a'. At 254 of them the cut to 255 bytes leaves a lone
  // "%", which becomes a two-byte sign, and only its first byte, 0x81, fits.
  const Case cases[] = {
      {{"%1", "B"}, "%1%2", "%1%2", "a value that is itself"},
      {cycle, "%1", afterBound, "nine values in a cycle"},
      {{"a%1"}, "%1", std::string(254, 'a') + "\x81", "a value that grows until the cut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      state::reader.parameters[k].value.assign(c.values[k]);
    }
    state::reader.currentLine.assign(c.line);
    interpreter::expandParameters(state::reader);
    EXPECT_EQ(state::reader.currentLine.view(), c.expected);
  }
}

}  // namespace
