#include "scenario/story_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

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

  // The next line read is not wholly in the file: the reader stops.
  static void expectNextReadStops() {
    const testing_support::RunResult run = testing_support::runInChild([] {
      scenario::readStoryLine();
      return 0;
    });
    EXPECT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "KTB File address error.\r\n");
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

  scenario::openStory();
  EXPECT_TRUE(state::storyOpen);
  scenario::seekStory(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::readStoryLine();
    EXPECT_EQ(current(), row.text);
    EXPECT_EQ(state::reader.currentLine.length, row.text.size());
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

  scenario::openStory();
  scenario::seekStory(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    scenario::readStoryLine();
    EXPECT_EQ(current(), row.line);
    const auto* bytes = reinterpret_cast<const char*>(state::reader.currentLine.bytes);
    EXPECT_EQ(std::string(bytes, row.bufferStart.size()), row.bufferStart);
  }

  // Positioning does not clear the buffer either.
  scenario::seekStory(offsets[1]);
  scenario::readStoryLine();
  EXPECT_EQ(state::reader.currentLine.length, 0u);
  EXPECT_EQ(state::reader.currentLine.bytes[0], 'Q');
}

TEST_F(StoryFile, ReadsOnFromAnyOffsetForwardAndBack) {
  const std::vector<std::string> lines = largeStory();
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  ASSERT_GT(offsets.back(), 65536) << "the story must need offsets above 16 bits";
  ASSERT_GT(offsets.back(), 4 * scenario::kStoryBufferBytes);

  scenario::openStory();
  scenario::seekStory(0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + " read in order");
    scenario::readStoryLine();
    ASSERT_EQ(current(), lines[i]);
  }

  // Far jumps both ways and short ones inside what was just read, as scene
  // after scene is shown; each seek reads two lines.
  const std::size_t n = lines.size() - 1;
  for (std::size_t step = 0; step < n; ++step) {
    const std::size_t i = (step * 7919) % n;
    SCOPED_TRACE("seek to line " + std::to_string(i) + " at offset " + std::to_string(offsets[i]));
    scenario::seekStory(offsets[i]);
    scenario::readStoryLine();
    ASSERT_EQ(current(), lines[i]);
    scenario::readStoryLine();
    ASSERT_EQ(current(), lines[i + 1]);
  }
}

TEST_F(StoryFile, ScenesShownAgainAreTheirOwnBytesAfterTheKeptOnesFillTheirStore) {
  // Scenes of two lines, of every length, more than the store holds; each is
  // shown again and again, in an order that wanders, while scenes kept
  // before are forgotten for new ones.
  std::vector<std::string> lines;
  for (int i = 0; lines.size() < 2 * 16000; ++i) {
    lines.push_back(
        std::string(static_cast<std::size_t>(i * 31 % 256), static_cast<char>('A' + i % 26)));
    lines.push_back("scene " + std::to_string(i));
  }
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  ASSERT_GT(offsets.back(), 2 * scenario::kStoryStoreBytes);

  scenario::openStory();
  const std::size_t scenes = lines.size() / 2;
  for (std::size_t step = 0; step < 4 * scenes; ++step) {
    const std::size_t scene = (step * 7919 + step / scenes) % scenes;
    SCOPED_TRACE("scene " + std::to_string(scene) + " at step " + std::to_string(step));
    scenario::seekStory(offsets[2 * scene]);
    scenario::readStoryLine();
    ASSERT_EQ(current(), lines[2 * scene]);
    scenario::readStoryLine();
    ASSERT_EQ(current(), lines[2 * scene + 1]);
  }
}

TEST_F(StoryFile, SameSceneReadsAgainAfterSeekingBack) {
  const std::vector<std::string> lines = {"!001", "first scene", "?END", "second", "scene"};
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);

  scenario::openStory();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scenario::seekStory(offsets[3]);
    scenario::readStoryLine();
    EXPECT_EQ(current(), "second");
    scenario::seekStory(0);
    for (std::size_t i = 0; i < 3; ++i) {
      scenario::readStoryLine();
      EXPECT_EQ(current(), lines[i]);
    }
  }
}

TEST_F(StoryFile, OpensReadOnlyFiles) {
  files_.writeStory({"only line"});
  // As an ordinary user this fails for a reader that asks for write access.
  ASSERT_EQ(chmod(files_.storyPath().c_str(), 0444), 0);
  ASSERT_EQ(chmod(files_.dir().path().c_str(), 0555), 0);

  scenario::openStory();
  EXPECT_TRUE(state::storyOpen);
  scenario::seekStory(0);
  scenario::readStoryLine();
  EXPECT_EQ(current(), "only line");
}

TEST_F(StoryFile, ShortOpeningLeavesStoryOpenAlone) {
  files_.writeStory({"name", "value"});

  scenario::openStoryFile();
  EXPECT_FALSE(state::storyOpen);
  scenario::seekStory(0);
  scenario::readStoryLine();
  scenario::readStoryLine();
  EXPECT_EQ(current(), "value");
  scenario::closeStoryFile();
  EXPECT_FALSE(state::storyOpen);

  scenario::openStory();
  scenario::closeStoryFile();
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
    scenario::resetStory();
    scenario::openStory();
    scenario::seekStory(row.offset);
    for (int i = 0; i < row.goodLines; ++i) scenario::readStoryLine();
    // A reader that returns from this read has shown bytes that are not in
    // the file.
    expectNextReadStops();
  }
}

// A scene read again is read as far as its last reading went; this time it
// may stop sooner or go further, from anywhere in the story, near and far.
TEST_F(StoryFile, SceneReadAgainGoesAsFarAsItNeedsThisTime) {
  const std::vector<std::string> lines = largeStory();
  files_.writeStory(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  const std::size_t scenes[] = {0, 3, 400, 401, 1000, 2300};
  const int counts[] = {1, 30, 2, 90, 5, 300, 40};

  scenario::openStory();
  for (int round = 0; round < 40; ++round) {
    const std::size_t first = scenes[(round * 5) % 6];
    const std::size_t count = std::min<std::size_t>(counts[round % 7], lines.size() - first);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(count) +
                 " lines from line " + std::to_string(first));
    scenario::seekStory(offsets[first]);
    for (std::size_t i = first; i < first + count; ++i) {
      scenario::readStoryLine();
      ASSERT_EQ(current(), lines[i]) << "line " << i;
    }
  }
}

// A story replaced or cut between two openings: what was learnt about its
// scenes' reads must not show a byte of the old file, and a line that the
// new file no longer holds whole is the address error.
TEST_F(StoryFile, StoryReplacedOrCutAfterItsScenesWereReadReadsTheNewFile) {
  state::options.noCol = true;
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i)
    lines.push_back(std::string(100 + 2 * i, static_cast<char>('a' + i % 26)));
  const std::string story = testing_support::storyText(lines);
  const std::vector<std::int32_t> offsets = lineOffsets(lines);
  std::vector<std::string> replaced;
  for (int i = 0; i < 60; ++i)
    replaced.push_back(std::string(100 + 2 * i, static_cast<char>('A' + i % 26)));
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
  // The reader keeps the scenes it has read whole; a change to the open file
  // must reach it as surely as opening the file again does.
  for (const Row& row : rows)
    for (bool reopen : {true, false}) {
      SCOPED_TRACE(row.note);
      SCOPED_TRACE(reopen ? "opened again" : "changed while open");
      files_.writeStory(lines);
      scenario::resetStory();
      scenario::openStory();
      for (int reading = 0; reading < 3; ++reading) {
        scenario::seekStory(offsets[10]);
        for (std::size_t i = 10; i < lines.size(); ++i) scenario::readStoryLine();
      }
      files_.writeStoryBytes(row.newStory);
      if (reopen) scenario::openStory();
      scenario::seekStory(offsets[10]);
      for (std::size_t i = 10; i < 10 + row.goodLines; ++i) {
        scenario::readStoryLine();
        ASSERT_EQ(current(), (*row.newLines)[i]) << "line " << i;
      }
      if (row.cut) expectNextReadStops();
    }
}

TEST_F(StoryFile, MissingStoryFileStopsTheReader) {
  const testing_support::RunResult run = testing_support::runInChild([] {
    scenario::openStory();
    return 0;
  });
  EXPECT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255);
}

}  // namespace
