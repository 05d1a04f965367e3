#include "scenario/story_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scenario/label_index.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"

namespace {

using namespace std::string_literals;
using testing_support::ScenarioFiles;

class StoryFile : public testing_support::ScenarioTest {
 protected:
  // Offset of each line's length byte in the story of `lines`.
  static std::vector<std::int32_t> lineOffsets(const std::vector<std::string>& lines) {
    std::vector<std::int32_t> offsets;
    std::int32_t position = 0;
    for (const std::string& line : lines) {
      offsets.push_back(position);
      position += 1 + static_cast<std::int32_t>(line.size());
    }
    return offsets;
  }

  // A story larger than the read buffer and than 64 KB, with lines of every
  // length from 0 to 255 and every byte value inside them, so that lines
  // straddle the buffer's edges.
  static std::vector<std::string> largeStory() {
    std::vector<std::string> lines;
    for (int i = 0; i < 2400; ++i) {
      std::size_t length = (static_cast<std::size_t>(i) * 37) % 256;
      if (i % 50 == 7) length = 255;
      std::string line;
      for (std::size_t j = 0; j < length; ++j) {
        line.push_back(static_cast<char>((i * 7 + j * 13) & 0xFF));
      }
      lines.push_back(line);
    }
    return lines;
  }

  std::string current() const { return std::string(state::reader.currentLine.view()); }

  // The next line read is not wholly in the file: the read fails, and every
  // read after it fails too, giving "/", which ends every part of a scene,
  // until the next seek.
  static void expectNextReadStops() {
    scenario::Story& story = testing_support::testStory();
    EXPECT_FALSE(scenario::readStoryLine(story, state::reader.currentLine));
    EXPECT_TRUE(story.lines.failed());
    EXPECT_FALSE(scenario::readStoryLine(story, state::reader.currentLine));
    EXPECT_EQ(state::reader.currentLine.view(), "/");
  }
};

TEST_F(StoryFile, ReadsEachLineWholeWhateverItsBytes) {
  struct Row {
    std::string text;
    const char* note;
  };
  const std::vector<Row> rows = {
      {"", "length byte 0"},
      {"A", "one byte"},
      {std::string(255, 'x'), "length byte 255"},
      {"\x00"s, "a NUL byte alone"},
      {"AB\x00"s
       "CD",
       "a NUL byte inside"},
      {"\n", "LF"},
      {"line\r\nnext", "CR LF inside a line"},
      {"\x1A"
       "after",
       "Ctrl-Z does not end the story"},
      {"\xFF\x80\x81", "bytes above 0x7F"},
      {testing_support::sjis("部屋に入る"), "Shift-JIS text"},
      {std::string(1, '\x05'), "a byte that looks like a length byte"},
      {"", "a second empty line"},
      {"end", "the last line"},
  };
  std::vector<std::string> lines;
  for (const Row& row : rows) lines.push_back(row.text);
  files_.writeStory(lines);

  scenario::openStory(state::session);
  EXPECT_TRUE(state::storyOpen);
  // The same lines from the story's bytes in memory, as the tools read it.
  const std::string story = testing_support::storyText(lines);
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "from the file");
    if (inMemory) testing_support::testStory().lines.openBytes(story);
    scenario::seekStory(testing_support::testStory(), 0);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.note);
      EXPECT_TRUE(scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine));
      EXPECT_EQ(current(), row.text);
      EXPECT_EQ(state::reader.currentLine.length, row.text.size());
    }
  }
}

TEST_F(StoryFile, ShorterLineKeepsTheBufferBytesBeyondIt) {
  struct Row {
    std::string line;
    std::string bufferStart;  // the first bytes of the buffer after the read
    const char* note;
  };
  const std::vector<Row> rows = {
      {"!ABCDEF", "!ABCDEF", "a full line"},
      {"", "!ABCDEF", "an empty line keeps the \"!\" at position 1"},
      {"xy", "xyBCDEF", "a shorter line overwrites only its own bytes"},
      {"", "xyBCDEF", "another empty line"},
      {"Q", "QyBCDEF", "the empty line moved on by exactly one byte"},
  };
  std::vector<std::string> lines;
  for (const Row& row : rows) lines.push_back(row.line);
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);

  scenario::openStory(state::session);
  scenario::seekStory(testing_support::testStory(), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    EXPECT_EQ(current(), row.line);
    const auto* bytes = reinterpret_cast<const char*>(state::reader.currentLine.bytes);
    EXPECT_EQ(std::string(bytes, row.bufferStart.size()), row.bufferStart);
  }

  // Positioning does not clear the buffer either.
  scenario::seekStory(testing_support::testStory(), offsets[1]);
  scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
  EXPECT_EQ(state::reader.currentLine.length, 0u);
  EXPECT_EQ(state::reader.currentLine.bytes[0], 'Q');
}

TEST_F(StoryFile, ReadsOnFromAnyOffsetForwardAndBack) {
  const std::vector<std::string> lines = largeStory();
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  ASSERT_GT(offsets.back(), 65536) << "the story must need offsets above 16 bits";
  ASSERT_GT(offsets.back(), 4 * scenario::kStoryBufferBytes);

  scenario::openStory(state::session);
  scenario::seekStory(testing_support::testStory(), 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + " read in order");
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    ASSERT_EQ(current(), lines[i]);
  }

  // Far jumps both ways and short ones inside what was just read, as scene
  // after scene is shown; each seek reads two lines.
  const std::size_t n = lines.size() - 1;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = (step * 7919) % n;
    SCOPED_TRACE("seek to line " + std::to_string(i) + " at offset " + std::to_string(offsets[i]));
    scenario::seekStory(testing_support::testStory(), offsets[i]);
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    ASSERT_EQ(current(), lines[i]);
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    ASSERT_EQ(current(), lines[i + 1]);
  }
}

// Reads stop where the index says the next scene starts, and a scene that
// runs on past that place (a label inside it, an offset the index does not
// hold, a record that is no scene's start) reads on from the file.
TEST_F(StoryFile, ReadsStopAtTheNextSceneStartAndGoOnPastIt) {
  const std::vector<std::string> lines = largeStory();
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  // Scene starts out of order, some a line apart, some far apart, one in
  // the middle of a line, a duplicate, and records no read may stop at.
  const std::vector<testing_support::IndexRecord> records = {
      {"S7", offsets[700]}, {"S0", offsets[0]},      {"S1", offsets[1]},
      {"S2", offsets[40]},  {"S2B", offsets[40]},    {"MID", offsets[45] + 3},
      {"S3", offsets[200]}, {"S4", offsets[201]},    {"KTBVER", offsets[100]},
      {"NEG", -5},          {"LAST", offsets[2300]},
  };
  files_.writeIndex(records);
  scenario::loadIndex(testing_support::testStory().index, state::session);

  struct Row {
    std::size_t line;   // where the read starts
    std::size_t count;  // lines read from there
    std::int64_t end;   // where the first read should end (0: not checked)
    const char* note;
  };
  const std::vector<Row> rows = {
      {0, 1, 256, "a start one byte on: still a line's worth is read"},
      {30, 20, offsets[40], "a scene read on past the next start"},
      {1, 60, offsets[1] + scenario::kStoryFirstReadBytes, "a far start: a first read's worth"},
      {41, 2, offsets[45] + 3, "the next start in the middle of a line"},
      {41, 300, 0, "on past the start in a line's middle"},
      {98, 50, offsets[98] + scenario::kStoryFirstReadBytes,
       "the version record's number is no start"},
      {190, 3, offsets[200], "an offset the index does not hold"},
      {200, 1, offsets[200] + 256, "at least a line's worth is read"},
      {700, 400, offsets[700] + scenario::kStoryFirstReadBytes, "a far start is read on in parts"},
      {2300, 99, 0, "the last scene reads on to the end"},
  };
  scenario::openStory(state::session);
  for (int round = 0; round < 2; ++round)
    for (const Row& row : rows) {
      SCOPED_TRACE(row.note);
      scenario::seekStory(testing_support::testStory(), offsets[row.line]);
      for (std::size_t i = row.line; i < row.line + row.count; ++i) {
        scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
        ASSERT_EQ(current(), lines[i]) << "line " << i;
        if (i == row.line && row.end != 0) {
          // What the read holds past the first line is what it read.
          EXPECT_EQ(testing_support::testStory().lines.endOfBytesAtHand(), row.end);
        }
      }
    }
}

TEST_F(StoryFile, SameSceneReadsAgainAfterSeekingBack) {
  const std::vector<std::string> lines = {"!001", "first scene", "?END", "second", "scene"};
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);

  scenario::openStory(state::session);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scenario::seekStory(testing_support::testStory(), offsets[3]);
    scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
    EXPECT_EQ(current(), "second");
    scenario::seekStory(testing_support::testStory(), 0);
    for (std::size_t i = 0; i < 3; ++i) {
      scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
      EXPECT_EQ(current(), lines[i]);
    }
  }
}

TEST_F(StoryFile, OpensReadOnlyFiles) {
  files_.writeStory({"only line"});
  // As an ordinary user this fails for a reader that asks for write access.
  ASSERT_EQ(chmod(files_.storyPath().c_str(), 0444), 0);
  ASSERT_EQ(chmod(files_.dir().path().c_str(), 0555), 0);

  scenario::openStory(state::session);
  EXPECT_TRUE(state::storyOpen);
  scenario::seekStory(testing_support::testStory(), 0);
  scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
  EXPECT_EQ(current(), "only line");
}

TEST_F(StoryFile, ShortOpeningLeavesStoryOpenAlone) {
  files_.writeStory({"name", "value"});

  scenario::openStoryFile(state::session);
  EXPECT_FALSE(state::storyOpen);
  scenario::seekStory(testing_support::testStory(), 0);
  scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
  scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
  EXPECT_EQ(current(), "value");
  scenario::closeStoryFile(testing_support::testStory());
  EXPECT_FALSE(state::storyOpen);

  scenario::openStory(state::session);
  scenario::closeStoryFile(testing_support::testStory());
  EXPECT_TRUE(state::storyOpen) << "only closing the reading clears storyOpen";
}

TEST_F(StoryFile, LineNotWhollyInsideTheFileStopsTheReader) {
  state::options.noCol = true;
  const std::string tail = std::string(1, '\xFF') + std::string(254, 'z');
  const std::vector<std::string> filler(40, std::string(255, 'f'));
  struct Row {
    std::string story;
    std::int32_t offset;
    int goodLines;  // complete lines before the one that is not
    const char* note;
  };
  const std::vector<Row> rows = {
      {"", 0, 0, "empty story"},
      {"\x05"
       "AB",
       0, 0, "length byte promises more than remains"},
      {"\x02"
       "AB"
       "\x01",
       0, 1, "length byte is the last byte"},
      {"\x02"
       "AB"
       "\x03"
       "A",
       0, 1, "last line short after a good line"},
      {"\x02"
       "AB",
       3, 0, "offset exactly at the end"},
      {"\x02"
       "AB",
       100, 0, "offset beyond the end"},
      {testing_support::storyText(filler) + tail, 0, 40,
       "last line one byte short after several buffers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    files_.writeStoryBytes(row.story);
    for (bool inMemory : {false, true}) {
      SCOPED_TRACE(inMemory ? "in memory" : "from the file");
      scenario::resetStory(testing_support::testStory());
      if (inMemory) {
        testing_support::testStory().lines.openBytes(row.story);
      } else {
        scenario::openStory(state::session);
      }
      scenario::seekStory(testing_support::testStory(), row.offset);
      for (int i = 0; i < row.goodLines; ++i) {
        EXPECT_TRUE(
            scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine));
      }
      // A reader that returns from this read has shown bytes that are not
      // in the file.
      expectNextReadStops();
    }
  }
}

// A scene read again may stop sooner or go further than the last time, from
// anywhere in the story, near and far.
TEST_F(StoryFile, SceneReadAgainGoesAsFarAsItNeedsThisTime) {
  const std::vector<std::string> lines = largeStory();
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  const std::size_t scenes[] = {0, 3, 400, 401, 1000, 2300};
  const int counts[] = {1, 30, 2, 90, 5, 300, 40};

  scenario::openStory(state::session);
  for (int round = 0; round < 40; ++round) {
    const std::size_t first = scenes[(round * 5) % 6];
    const std::size_t count = std::min<std::size_t>(counts[round % 7], lines.size() - first);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(count) +
                 " lines from line " + std::to_string(first));
    scenario::seekStory(testing_support::testStory(), offsets[first]);
    for (std::size_t i = first; i < first + count; ++i) {
      scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
      ASSERT_EQ(current(), lines[i]) << "line " << i;
    }
  }
}

// Nothing read is kept from one seek to the next: a story rewritten in place
// or cut, while open or between two openings, is read as it is now, and a
// line that it no longer holds whole is the address error. A story replaced
// by a rename while it is open is still the old file.
TEST_F(StoryFile, StoryRewrittenOrCutIsReadAsItIsNow) {
  state::options.noCol = true;
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i)
    lines.push_back(std::string(100 + 2 * i, static_cast<char>('a' + i % 26)));
  const std::string story = testing_support::storyText(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  std::vector<std::string> replaced;
  for (int i = 0; i < 60; ++i)
    replaced.push_back(std::string(100 + 2 * i, static_cast<char>('A' + i % 26)));
  enum class Change { kReopened, kInPlace, kRenamed };
  struct Row {
    std::string newStory;
    const std::vector<std::string>* newLines;
    std::size_t goodLines;  // lines from line 10 that the new file holds whole
    bool cut;
    const char* note;
  };
  const std::vector<Row> rows = {
      {testing_support::storyText(replaced), &replaced, 50, false, "the same layout, other bytes"},
      {story.substr(0, offsets[30] + 5), &lines, 20, true,
       "cut inside a line the last reading took"},
      {story.substr(0, offsets[30]), &lines, 20, true, "cut at a line's length byte"},
      {story.substr(0, offsets[10]), &lines, 0, true, "cut at the scene's own offset"},
  };
  // With and without an index: reads that stop at scene starts, and reads
  // that take 4 KiB and more.
  for (bool indexed : {false, true})
    for (const Row& row : rows)
      for (Change change : {Change::kReopened, Change::kInPlace, Change::kRenamed}) {
        SCOPED_TRACE(row.note);
        SCOPED_TRACE(change == Change::kReopened  ? "opened again"
                     : change == Change::kInPlace ? "rewritten while open"
                                                  : "renamed over while open");
        SCOPED_TRACE(indexed ? "indexed" : "no index");
        files_.writeStory(lines);
        scenario::resetStory(testing_support::testStory());
        scenario::freeIndex(testing_support::testStory().index);
        if (indexed) {
          files_.writeIndex({{"A", offsets[10]}, {"B", offsets[12]}, {"C", offsets[40]}});
          scenario::loadIndex(testing_support::testStory().index, state::session);
        }
        scenario::openStory(state::session);
        for (int reading = 0; reading < 3; ++reading) {
          scenario::seekStory(testing_support::testStory(), offsets[10]);
          for (std::size_t i = 10; i < lines.size(); ++i)
            scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
          scenario::seekStory(testing_support::testStory(), offsets[10]);
          for (std::size_t i = 10; i < 12; ++i)
            scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
        }
        if (change == Change::kRenamed) {
          const std::string newPath = files_.dir().file("NEW.KTB");
          testing_support::writeFile(newPath, row.newStory);
          ASSERT_EQ(std::rename(newPath.c_str(), files_.storyPath().c_str()), 0);
        } else {
          files_.writeStoryBytes(row.newStory);
        }
        if (change == Change::kReopened) scenario::openStory(state::session);
        scenario::seekStory(testing_support::testStory(), offsets[10]);
        if (change == Change::kRenamed) {
          for (std::size_t i = 10; i < lines.size(); ++i) {
            scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
            ASSERT_EQ(current(), lines[i]) << "line " << i << " of the old file";
          }
          continue;
        }
        for (std::size_t i = 10; i < 10 + row.goodLines; ++i) {
          scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
          ASSERT_EQ(current(), (*row.newLines)[i]) << "line " << i;
        }
        if (row.cut) expectNextReadStops();
      }
}

// Offsets are signed 32-bit, but a story may go on past 2 GiB: a scene that
// starts just below 2^31 reads on across it, whether or not another scene
// start lies ahead. The file is sparse, so it takes no room on the disk.
TEST_F(StoryFile, SceneAcrossTwoGibibytesReadsOn) {
  constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back(
        std::string(static_cast<std::size_t>(i * 53 % 256), static_cast<char>('a' + i % 26)));
  }
  const std::string bytes = testing_support::storyText(lines);
  const std::vector<std::int32_t> relative = lineOffsets(lines);
  // Line 5 starts at the last offset the index can hold.
  const std::int64_t base = (kTwoGiB - 1) - relative[5];
  {
    std::ofstream out(files_.storyPath(), std::ios::binary | std::ios::trunc);
    out.seekp(base);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write a sparse story past 2 GiB";
  }
  auto at = [&](std::size_t line) { return static_cast<std::int32_t>(base + relative[line]); };
  ASSERT_EQ(at(5), INT32_MAX);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "no index");
    scenario::freeIndex(testing_support::testStory().index);
    if (indexed) {
      files_.writeIndex({{"A", at(0)}, {"B", at(2)}, {"C", at(5)}});
      scenario::loadIndex(testing_support::testStory().index, state::session);
    }
    scenario::openStory(state::session);
    for (std::size_t first : {0u, 2u, 5u}) {
      SCOPED_TRACE("from line " + std::to_string(first));
      scenario::seekStory(testing_support::testStory(), at(first));
      for (std::size_t i = first; i < lines.size(); ++i) {
        scenario::readStoryLine(testing_support::testStory(), state::reader.currentLine);
        ASSERT_EQ(current(), lines[i]) << "line " << i;
      }
    }
  }
}

TEST_F(StoryFile, MissingStoryFileStopsTheReader) {
  const testing_support::RunResult run = testing_support::runInChild([] {
    testing_support::endOnStop(scenario::openStory(state::session));
    return 0;
  });
  EXPECT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255);
}

}  // namespace
