// Decoded command blocks against reading the same blocks line by line:
// random blocks of every command and guard form from random flags,
// registers and line buffers, the shapes that must be read line by line,
// and a story that changes under a block already decoded.
#include "interpreter/kept_scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interpreter/command_block.h"
#include "interpreter/condition.h"
#include "interpreter/scene_runner.h"
#include "platform/host_console.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/scenario_fixture.h"

namespace {

// Where a part of a scene left the story: the line buffer, all of its
// bytes, the lines read, and the line read after it (which shows where the
// story was left).
struct StoryLeft {
  std::string lineBuffer;
  std::size_t lineLength = 0;
  std::uint64_t linesRead = 0;
  std::string nextLine;

  bool operator==(const StoryLeft&) const = default;
};

StoryLeft storyLeftSince(std::uint64_t linesBefore) {
  StoryLeft left;
  left.lineBuffer.assign(reinterpret_cast<const char*>(state::reader.currentLine.bytes),
                         state::kMaxLineBytes);
  left.lineLength = state::reader.currentLine.length;
  left.linesRead = scenario::linesRead() - linesBefore;
  scenario::readStoryLine();
  left.nextLine = std::string(state::reader.currentLine.view());
  return left;
}

std::string storyDifference(const StoryLeft& a, const StoryLeft& b) {
  std::string text;
  if (a.lineBuffer != b.lineBuffer || a.lineLength != b.lineLength) text += " line buffer";
  if (a.linesRead != b.linesRead) text += " lines read";
  if (a.nextLine != b.nextLine) text += " next line";
  return text;
}

// Everything a block can change, and where it left the story.
struct Outcome {
  state::FlagTable flags{};
  state::LetterTable letters{};
  StoryLeft left;

  bool operator==(const Outcome&) const = default;
};

Outcome outcomeSince(std::uint64_t linesBefore) {
  Outcome outcome;
  outcome.flags = state::reader.flags;
  outcome.letters = state::reader.letters;
  outcome.left = storyLeftSince(linesBefore);
  return outcome;
}

// What a choice list left: the choices taken, and where it left the story.
struct ListOutcome {
  std::vector<std::string> texts;
  std::vector<std::string> targets;
  StoryLeft left;

  bool operator==(const ListOutcome&) const = default;
};

ListOutcome listOutcomeSince(std::uint64_t linesBefore) {
  ListOutcome outcome;
  for (int i = 0; i < state::reader.choiceCount; ++i) {
    outcome.texts.emplace_back(state::reader.choices[i].text.view());
    outcome.targets.emplace_back(state::reader.choices[i].target.view());
  }
  outcome.left = storyLeftSince(linesBefore);
  return outcome;
}

std::string listDifference(const ListOutcome& a, const ListOutcome& b) {
  std::string text;
  if (a.texts != b.texts) text += " texts";
  if (a.targets != b.targets) text += " targets";
  return text + storyDifference(a.left, b.left);
}

// A difference in readable form: which flags, registers or bytes differ.
std::string difference(const Outcome& a, const Outcome& b) {
  std::string text;
  for (int i = 0; i < state::kFlagCount; ++i)
    if (a.flags[i] != b.flags[i]) text += " flag " + std::to_string(i);
  for (int i = 0; i < state::kLetterCount; ++i)
    if (a.letters[i] != b.letters[i])
      text += std::string(" register ") + static_cast<char>('A' + i);
  return text + storyDifference(a.left, b.left);
}

// Blocks made of every form a command or a guard can take, most of them
// the forms stories are written in, some of them odd; `decodable` says
// whether the block uses only forms that are meant to run decoded.
class BlockMaker {
 public:
  explicit BlockMaker(std::uint32_t seed) : random_(seed) {}

  std::vector<std::string> block(bool* decodable) {
    *decodable = true;
    std::vector<std::string> lines;
    const int count = below(12);
    for (int i = 0; i < count; ++i) {
      if (below(12) == 0) {
        // The line before decides its kind, and before the first line that
        // is whatever the buffer held.
        if (i == 0) *decodable = false;
        lines.emplace_back();
      } else if (below(3) == 0) {
        lines.push_back(guard(decodable));
      } else {
        lines.push_back(command(decodable));
      }
    }
    if (!lines.empty() && lines.back().size() > 0 && lines.back()[0] == '?') *decodable = false;
    if (!lines.empty() && lines.back().empty()) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->empty()) continue;
        if ((*it)[0] == '?') *decodable = false;
        break;
      }
    }
    static const char* const kEnds[] = {"TEXT", ">FCL=006", "@NOWAIT", "/"};
    lines.push_back(kEnds[below(4)]);
    return lines;
  }

  // A choice list: choices with a condition, a text and target lines, then
  // "?END". Whether reading stops at a sixth choice on offer before the last
  // is left to the caller, which knows the flags.
  std::vector<std::string> list(bool* decodable, std::vector<std::string>* headers) {
    *decodable = true;
    std::vector<std::string> lines;
    const int choices = below(10);
    for (int c = 0; c < choices; ++c) {
      std::string header = below(15) == 0 ? "" : guard(decodable);
      if (header.empty()) *decodable = false;
      headers->push_back(header);
      lines.push_back(header);
      lines.push_back(text());
      const int alternatives = below(4);
      for (int a = 0; a < alternatives; ++a) {
        const int kind = below(12);
        if (kind == 0) {
          // An empty label does not end the target.
          lines.push_back(guard(decodable) + ",");
          *decodable = false;
        } else if (kind == 1) {
          // Without a comma the line is its own label.
          bool unused = true;
          lines.push_back(guard(&unused));
        } else {
          lines.push_back(guard(decodable) + "," + label());
        }
      }
      if (below(20) == 0) {
        lines.emplace_back();
        *decodable = false;
      } else {
        lines.push_back(label());
      }
    }
    lines.push_back("?END");
    return lines;
  }

  // Parameter values, some of which bring in "%" again or run long.
  void parameters() {
    static const char* const kValues[] = {
        "", "\x97\xB7\x90\x6C", "%1", "%2%2", "ABCDEFGHIJKLMNOP", "%9", "100%", "x"};
    for (state::Parameter& parameter : state::reader.parameters) {
      parameter.value.assign(std::string_view(kValues[below(8)]));
    }
  }

  // A scene's text up to the line that ends it: text lines with and
  // without parameters, colour and other directives, empty lines.
  std::vector<std::string> textPart(bool* decodable) {
    *decodable = true;
    static const char* const kLines[] = {"plain text",   "\x82\xa0\x82\xa2\x82\xa4",
                                         "%1 came in",   "100%",
                                         "%%1",          "%0 and %9",
                                         ">FCL=006",     ">FCL=1",
                                         ">FCL=",        ">FCL=abc",
                                         ">FCL=0123",    ">FCL=-01",
                                         ">MEMO a note", ">",
                                         ">FC",          "",
                                         "/not the end", "!not a command"};
    std::vector<std::string> lines;
    const int count = below(10);
    for (int i = 0; i < count; ++i) {
      std::string line = kLines[below(18)];
      if (below(12) == 0)
        line = std::string(static_cast<std::size_t>(150 + below(100)), 't') + "%4";
      lines.push_back(line);
    }
    if (!lines.empty() && lines[0].empty()) *decodable = false;
    lines.push_back(below(4) == 0 ? "/" : "?A<[");
    return lines;
  }

  void options() {
    state::options.noCol = below(3) == 0;
    state::options.debug = below(3) == 0;
  }

  // A flag and register setting, over flags and registers the blocks use.
  void setting() {
    state::reader.flags.fill(false);
    for (int i = 0; i < state::kFlagCount; ++i) state::reader.flags[i] = below(2) == 1;
    // Mostly what registers hold, sometimes the bytes at the edges of the
    // comparisons.
    static const std::uint8_t kEdges[] = {0, 1, 0xFE, 0xFF, '@', '[', 'A', 'Z'};
    for (std::uint8_t& letter : state::reader.letters) {
      const int pick = below(8);
      letter = pick == 0   ? kEdges[below(8)]
               : pick == 1 ? static_cast<std::uint8_t>(below(256))
                           : static_cast<std::uint8_t>('A' + below(26));
    }
    state::StoryLine& line = state::reader.currentLine;
    for (std::uint8_t& byte : line.bytes) byte = static_cast<std::uint8_t>(below(256));
    line.length = static_cast<std::size_t>(below(256));
  }

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  std::string flag() {
    // Few flags, so that commands and guards meet the flags set before.
    static const int kFlags[] = {0, 1, 2, 3, 7, 998, 999};
    char text[4];
    std::snprintf(text, sizeof text, "%03d", kFlags[below(7)]);
    return text;
  }
  std::string oddFlag(bool* decodable) {
    *decodable = false;
    static const char* const kOdd[] = {"-01", "1A2", " 12", "$FF", "12 "};
    return kOdd[below(5)];
  }
  std::string number(bool* decodable) { return below(20) == 0 ? oddFlag(decodable) : flag(); }
  char registerName() {
    static const char kNames[] = "ABCZZAa[@";
    return kNames[below(9)];
  }

  std::string command(bool* decodable) {
    switch (below(7)) {
      case 0: {
        static const char kOperands[] = "+-09:@ABZ#a/[";
        return std::string("!") + registerName() + kOperands[below(13)];
      }
      case 1: {
        // With another second byte the line does nothing, whatever its
        // numbers are.
        static const char kOps[] = "+-*";
        const char op = kOps[below(3)];
        bool unused = true;
        bool* numbersCount = op == '*' ? &unused : decodable;
        return std::string("!") + op + number(numbersCount) + "x" + number(numbersCount);
      }
      case 2:
        return "!" + number(decodable) + (below(2) ? "+" : "&") + number(decodable) + "x" +
               number(decodable);
      case 6: {
        // A list whose last term is cut short: one byte is no term, two go
        // through the general number reading.
        const int cut = 1 + below(2);
        if (cut == 2) *decodable = false;
        return "!" + flag() + flag().substr(0, static_cast<std::size_t>(cut));
      }
      default: {
        std::string line = "!";
        const int terms = 1 + below(4);
        for (int t = 0; t < terms; ++t) line += below(3) == 0 ? "NOT" : number(decodable);
        return line;
      }
    }
  }

  std::string guard(bool* decodable) {
    std::string line = "?";
    const int terms = below(4);
    for (int t = 0; t < terms; ++t) {
      switch (below(4)) {
        case 0:
          line += "NOT";
          break;
        case 1: {
          static const char kMiddles[] = ":<=>";
          static const char kThirds[] = {'A', 'B', 'Z', '[', '@', 'a', 0, 1, '\xFE', '\xFF', 'M'};
          line += registerName();
          line += kMiddles[below(4)];
          line += kThirds[below(11)];
          break;
        }
        case 2:
          // A middle O counts as NOT, whatever is around it.
          line += "xOy";
          break;
        default:
          line += number(decodable);
          break;
      }
    }
    if (below(10) == 0) {
      line += "00";
      *decodable = false;
    } else if (below(10) == 0) {
      line += "0";
    }
    return line;
  }

  std::string text() {
    static const char* const kTexts[] = {"",
                                         "plain",
                                         "%1 and %2",
                                         "%",
                                         "100%",
                                         "%%1",
                                         "%0 %9",
                                         "\x82\xA0%1\x82\xA2",
                                         "%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1%1"};
    std::string line = kTexts[below(9)];
    // Long enough that what is put in runs past the line buffer.
    if (below(10) == 0) line = std::string(static_cast<std::size_t>(150 + below(100)), 'w') + "%4";
    return line;
  }
  std::string label() {
    static const char* const kLabels[] = {"S0000610", "L", "LONGLABEL12", "a,b", "S1"};
    return kLabels[below(5)];
  }

  std::mt19937 random_;
};

class KeptScene : public testing_support::ScenarioTest {
 protected:
  // Offsets of the scenes in a story made of `scenes` one after another.
  std::vector<std::int32_t> writeScenes(const std::vector<std::vector<std::string>>& scenes) {
    std::vector<std::string> lines;
    std::vector<std::int32_t> offsets;
    std::int32_t at = 0;
    for (const std::vector<std::string>& scene : scenes) {
      offsets.push_back(at);
      for (const std::string& line : scene) {
        lines.push_back(line);
        at += 1 + static_cast<std::int32_t>(line.size());
      }
    }
    files_.writeStory(lines);
    return offsets;
  }

  // `count` scenes from `make`, which says of each whether it is meant to
  // run decoded, each followed by a line of its own that the read after it
  // must find; written as the story, which is opened.
  struct RandomScenes {
    std::vector<std::vector<std::string>> lines;
    std::vector<bool> decodable;
    std::vector<std::int32_t> offsets;
  };
  template <typename Make>
  RandomScenes writeRandomScenes(int count, Make make) {
    RandomScenes scenes;
    for (int i = 0; i < count; ++i) {
      bool decodable = false;
      std::vector<std::string> scene = make(&decodable);
      scene.push_back("AFTER" + std::to_string(i));
      scenes.lines.push_back(scene);
      scenes.decodable.push_back(decodable);
    }
    scenes.offsets = writeScenes(scenes.lines);
    scenario::openStory();
    return scenes;
  }
  static std::string shown(const std::string& what, std::size_t i,
                           const std::vector<std::string>& lines) {
    std::string text = what + " " + std::to_string(i) + ":";
    for (const std::string& line : lines) text += " " + line + " |";
    return text;
  }

  // Sets the reader to `start` and seeks the story to `offset`; the lines
  // read so far.
  static std::uint64_t seekFrom(const state::ReaderState& start, std::int32_t offset) {
    state::reader = start;
    scenario::seekStory(offset);
    return scenario::linesRead();
  }

  // The block at `offset` read line by line from `start`.
  static Outcome readLineByLine(const state::ReaderState& start, std::int32_t offset) {
    const std::uint64_t before = seekFrom(start, offset);
    scenario::readStoryLine();
    interpreter::runCommandBlock();
    return outcomeSince(before);
  }

  // The choice list at `offset` read line by line from `start`, its first
  // line read as the scene's text ends on it.
  static ListOutcome readListLineByLine(const state::ReaderState& start, std::int32_t offset) {
    const std::uint64_t before = seekFrom(start, offset);
    scenario::readStoryLine();
    interpreter::collectChoices();
    return listOutcomeSince(before);
  }

  static bool runListDecoded(const state::ReaderState& start, std::int32_t offset,
                             ListOutcome* outcome) {
    const std::uint64_t before = seekFrom(start, offset);
    scenario::readStoryLine();
    if (!interpreter::runKeptChoices(offset)) return false;
    *outcome = listOutcomeSince(before);
    return true;
  }

  // The block at `offset` run decoded from `start`, if it is.
  static bool runDecoded(const state::ReaderState& start, std::int32_t offset, Outcome* outcome) {
    const std::uint64_t before = seekFrom(start, offset);
    if (!interpreter::runKeptCommandBlock(offset)) return false;
    *outcome = outcomeSince(before);
    return true;
  }
};

TEST_F(KeptScene, RandomBlocksRunDecodedAsTheirLinesReadDo) {
  BlockMaker maker(20261221);
  const RandomScenes scenes =
      writeRandomScenes(3000, [&](bool* decodable) { return maker.block(decodable); });
  const std::vector<std::int32_t>& offsets = scenes.offsets;
  const std::vector<bool>& decodable = scenes.decodable;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(shown("block", i, scenes.lines[i]));
    for (int setting = 0; setting < 3; ++setting) {
      maker.setting();
      const state::ReaderState start = state::reader;
      const Outcome read = readLineByLine(start, offsets[i]);
      // A block that ran past the bytes read before it is held from the
      // second reading on, which reads the scene from its start.
      ASSERT_TRUE(readLineByLine(start, offsets[i]) == read);
      // Met once, read line by line; decoded the next time, then taken as
      // decoded, in later settings too.
      for (int showing = 0; showing < 3; ++showing) {
        Outcome decoded;
        const bool ran = runDecoded(start, offsets[i], &decoded);
        ASSERT_EQ(ran, (setting > 0 || showing > 0) && decodable[i]) << "showing " << showing;
        if (!ran) {
          EXPECT_TRUE(readLineByLine(start, offsets[i]) == read)
              << "a refused block changed things";
          continue;
        }
        ASSERT_TRUE(decoded == read) << "showing " << showing << ":" << difference(decoded, read);
      }
    }
  }
}

TEST_F(KeptScene, RandomChoiceListsRunDecodedAsTheirLinesReadDo) {
  BlockMaker maker(1221);
  std::vector<std::vector<std::string>> headers;
  const RandomScenes scenes = writeRandomScenes(2000, [&](bool* decodable) {
    headers.emplace_back();
    return maker.list(decodable, &headers.back());
  });
  const std::vector<std::int32_t>& offsets = scenes.offsets;
  const std::vector<bool>& decodable = scenes.decodable;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(shown("list", i, scenes.lines[i]));
    for (int setting = 0; setting < 3; ++setting) {
      maker.setting();
      maker.parameters();
      state::reader.choiceCount = 0;
      const state::ReaderState start = state::reader;
      // Reading stops at the sixth choice on offer; where that is not the
      // last choice, only reading knows where.
      bool stopsEarly = false;
      int offered = 0;
      for (std::size_t c = 0; c < headers[i].size(); ++c) {
        if (interpreter::evalCondition(headers[i][c])) ++offered;
        if (offered == state::kMaxChoices && c + 1 < headers[i].size()) stopsEarly = true;
        if (offered == state::kMaxChoices) break;
      }
      const ListOutcome read = readListLineByLine(start, offsets[i]);
      ASSERT_TRUE(readListLineByLine(start, offsets[i]) == read);
      for (int showing = 0; showing < 3; ++showing) {
        ListOutcome decoded;
        const bool ran = runListDecoded(start, offsets[i], &decoded);
        ASSERT_EQ(ran, (setting > 0 || showing > 0) && decodable[i] && !stopsEarly)
            << "showing " << showing;
        if (!ran) {
          EXPECT_EQ(state::reader.choiceCount, 0) << "a list not run decoded took choices";
          continue;
        }
        ASSERT_TRUE(decoded == read)
            << "showing " << showing << ":" << listDifference(decoded, read);
      }
    }
  }
}

// Where reading the lines is the only way to get a block right, the
// decoded form is not used, and nothing is changed by asking for it.
TEST_F(KeptScene, ShapesThatOnlyReadingGetsRightAreReadLineByLine) {
  struct Row {
    std::vector<std::string> scene;
    bool resume;
    const char* note;
  };
  const std::vector<Row> rows = {
      {{"!001", "?002", "TEXT", "!003", "END"}, false, "a guard right before the first text"},
      {{"!001", "?002", "", "TEXT", "END"}, false, "an empty guard line before the text"},
      {{"", "!001", "TEXT", "END"}, false, "an empty first line"},
      {{"!-01", "TEXT", "END"}, false, "a flag that is not three digits"},
      {{"?1A2", "!001", "TEXT", "END"}, false, "a guard term that is not three digits"},
      {{"!00501", "TEXT", "END"}, false, "a last term of two bytes"},
      {{"!001", "!002", "TEXT", "END"}, true, "a resumed scene"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::resetStory();
    writeScenes({row.scene});
    scenario::openStory();
    state::reader.flags.fill(false);
    state::reader.resumePending = row.resume;
    const state::ReaderState start = state::reader;
    scenario::seekStory(0);
    scenario::readStoryLine();
    interpreter::runCommandBlock();
    for (int showing = 0; showing < 2; ++showing) {
      state::reader = start;
      scenario::seekStory(0);
      EXPECT_FALSE(interpreter::runKeptCommandBlock(0)) << "showing " << showing;
      EXPECT_EQ(state::reader.flags, start.flags);
      EXPECT_EQ(state::reader.resumePending, row.resume);
      scenario::readStoryLine();
      EXPECT_EQ(std::string(state::reader.currentLine.view()), row.scene[0]);
    }
  }
}

// What a scene's text left: what it wrote, the text colour, the line buffer
// and where the story was left.
struct TextOutcome {
  std::string written;
  std::uint8_t colour = 0;
  StoryLeft left;

  bool operator==(const TextOutcome&) const = default;
};

TEST_F(KeptScene, RandomTextsRunDecodedAsTheirLinesReadDo) {
  std::string written;
  platform::captureOutput(&written);
  const state::Options options = state::options;
  BlockMaker maker(2112);
  const RandomScenes scenes =
      writeRandomScenes(2000, [&](bool* decodable) { return maker.textPart(decodable); });
  const std::vector<std::int32_t>& offsets = scenes.offsets;
  const std::vector<bool>& decodable = scenes.decodable;
  // The text from the line the block ends on, which is read first.
  auto show = [&](const state::ReaderState& start, std::int32_t offset, bool decoded,
                  TextOutcome* outcome) {
    const std::uint64_t before = seekFrom(start, offset);
    scenario::readStoryLine();
    platform::flushOutput();
    written.clear();
    if (decoded) {
      if (!interpreter::runKeptText(offset)) return false;
    } else {
      interpreter::runSceneText();
    }
    platform::flushOutput();
    outcome->written = written;
    outcome->colour = state::reader.textColour;
    outcome->left = storyLeftSince(before);
    return true;
  };
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(shown("text", i, scenes.lines[i]));
    // A text decoded under other options is met afresh.
    state::Options before{};
    for (int setting = 0; setting < 3; ++setting) {
      maker.setting();
      maker.parameters();
      maker.options();
      const bool metBefore = setting > 0 && state::options.noCol == before.noCol &&
                             state::options.debug == before.debug;
      before = state::options;
      const state::ReaderState start = state::reader;
      TextOutcome read;
      show(start, offsets[i], false, &read);
      TextOutcome again;
      show(start, offsets[i], false, &again);
      ASSERT_TRUE(again == read);
      for (int showing = 0; showing < 3; ++showing) {
        TextOutcome decoded;
        const bool ran = show(start, offsets[i], true, &decoded);
        ASSERT_EQ(ran, (metBefore || showing > 0) && decodable[i]) << "showing " << showing;
        if (!ran) continue;
        EXPECT_EQ(decoded.written, read.written) << "showing " << showing;
        EXPECT_EQ(decoded.colour, read.colour);
        ASSERT_TRUE(decoded.left == read.left) << storyDifference(decoded.left, read.left);
      }
    }
  }
  state::options = options;
  platform::captureOutput(nullptr);
}

TEST_F(KeptScene, ListShapesThatOnlyReadingGetsRightAreReadLineByLine) {
  // More choices and alternatives than a decoded list takes.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) {
    for (const char* line : {"?NOT000", "TEXT", "S1"}) many.push_back(line);
  }
  many.push_back("?END");
  many.push_back("AFTER");
  struct Row {
    std::vector<std::string> scene;
    const char* note;
  };
  const std::vector<Row> rows = {
      {{"?", "TEXT", "?000,", "S1", "?END", "AFTER"}, "an alternative with an empty label"},
      {{"?", "TEXT", "", "S1", "?END", "AFTER"}, "an empty target line"},
      {{"?", "TEXT", "S1", "", "TEXT", "S2", "?END", "AFTER"}, "an empty condition line"},
      {{"?1A2", "TEXT", "S1", "?END", "AFTER"}, "a condition term that is not three digits"},
      {many, "forty choices"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::resetStory();
    writeScenes({row.scene});
    scenario::openStory();
    state::reader.flags.fill(false);
    state::reader.choiceCount = 0;
    const state::ReaderState start = state::reader;
    const ListOutcome read = readListLineByLine(start, 0);
    for (int showing = 0; showing < 2; ++showing) {
      const std::uint64_t before = seekFrom(start, 0);
      scenario::readStoryLine();
      EXPECT_FALSE(interpreter::runKeptChoices(0)) << "showing " << showing;
      // Refused, it leaves the list to be read from where it stood.
      EXPECT_EQ(state::reader.choiceCount, 0);
      interpreter::collectChoices();
      const ListOutcome readAfter = listOutcomeSince(before);
      EXPECT_TRUE(readAfter == read) << listDifference(readAfter, read);
    }
  }
}

// A story rewritten while it is open, or opened again, must run its new
// commands and offer its new choices, never ones decoded from the old bytes.
TEST_F(KeptScene, BlockAndListOfAChangedStoryAreDecodedAgain) {
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "opened again" : "changed while open");
    scenario::resetStory();
    const std::vector<std::int32_t> offsets =
        writeScenes({{"!001", "!A+", "TEXT", "END"}, {"?", "OLD", "S1", "?END", "AFTER"}});
    scenario::openStory();
    state::reader.flags.fill(false);
    state::reader.letters.fill('A');
    state::reader.choiceCount = 0;
    const state::ReaderState start = state::reader;
    Outcome outcome;
    readLineByLine(start, offsets[0]);
    // Met once, then decoded.
    EXPECT_FALSE(runDecoded(start, offsets[0], &outcome));
    ASSERT_TRUE(runDecoded(start, offsets[0], &outcome));
    EXPECT_TRUE(outcome.flags[1]);
    ListOutcome list;
    EXPECT_FALSE(runListDecoded(start, offsets[1], &list));
    ASSERT_TRUE(runListDecoded(start, offsets[1], &list));
    EXPECT_EQ(list.texts, std::vector<std::string>{"OLD"});

    // The same lengths, so that the old read sizes and kept bytes would fit.
    writeScenes({{"!002", "!B+", "TEXT", "END"}, {"?", "NEW", "S2", "?END", "AFTER"}});
    if (reopen) scenario::openStory();
    const Outcome read = readLineByLine(start, offsets[0]);
    EXPECT_FALSE(read.flags[1]);
    EXPECT_TRUE(read.flags[2]);
    EXPECT_EQ(read.letters[1], 'B');
    // The change forgets what was decoded: met once more, then decoded
    // from the new bytes.
    EXPECT_FALSE(runDecoded(start, offsets[0], &outcome));
    ASSERT_TRUE(runDecoded(start, offsets[0], &outcome));
    EXPECT_TRUE(outcome == read) << difference(outcome, read);
    EXPECT_FALSE(runListDecoded(start, offsets[1], &list));
    ASSERT_TRUE(runListDecoded(start, offsets[1], &list));
    EXPECT_EQ(list.texts, std::vector<std::string>{"NEW"});
    EXPECT_EQ(list.targets, std::vector<std::string>{"S2"});
  }
}

}  // namespace
