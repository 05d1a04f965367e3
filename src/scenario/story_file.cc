#include "scenario/story_file.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"
#include "platform/files.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace scenario {

namespace {

// The open story file and a window of its bytes. A scene is read from one
// positioned read into the window; lines are never split across two windows
// because a refill starts at the line's own length byte and a line (256
// bytes at most) always fits.
platform::File storyFile;
std::uint8_t window[kStoryBufferBytes];
std::int64_t windowStart = 0;
std::size_t windowLength = 0;
std::int64_t position = 0;
std::uint64_t lineCount = 0;
std::size_t nextReadBytes = kStoryFirstReadBytes;

constexpr std::size_t kMaxRecordBytes = 1 + state::kMaxLineBytes;

// Copies a line out of the window with fixed-size moves, overlapping within
// [0, n) where n is not a multiple of the move; nothing beyond n is written,
// so the bytes the line buffer keeps past a shorter line stay as they were.
// A plain memcpy of a variable length here compiles to a string move whose
// start-up costs more than most lines.
void copyLine(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n >= 32) {
    for (std::size_t at = 0; at + 32 <= n; at += 32) std::memcpy(to + at, from + at, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = from[at];
  }
}

[[noreturn]] void addressError() { console::errorStop("KTB File address error."); }

// Makes bytes [position, position + count) available in the window. False
// when the file ends before them (or was never opened).
bool ensure(std::size_t count) {
  std::int64_t end = windowStart + static_cast<std::int64_t>(windowLength);
  if (position >= windowStart && position + static_cast<std::int64_t>(count) <= end) return true;
  if (!storyFile.isOpen()) return false;
  std::size_t got = 0;
  if (!platform::readAt(storyFile, position, window, nextReadBytes, &got)) got = 0;
  windowStart = position;
  windowLength = got;
  nextReadBytes = std::min(nextReadBytes * 4, sizeof window);
  return count <= got;
}

}  // namespace

void openStoryFile() {
  closeStoryFile();
  state::Path path = state::scenarioPath(".KTB");
  if (!platform::openForReading(path.view(), &storyFile)) {
    console::errorStop("Cannot open the story file: ", path.view());
  }
}

void openStory() {
  openStoryFile();
  state::storyOpen = true;
}

void closeStoryFile() {
  if (storyFile.isOpen()) platform::closeFile(&storyFile);
  windowStart = 0;
  windowLength = 0;
  position = 0;
  nextReadBytes = kStoryFirstReadBytes;
}

void seekStory(std::int32_t offset) {
  position = offset;
  std::int64_t end = windowStart + static_cast<std::int64_t>(windowLength);
  if (position < windowStart || position >= end) nextReadBytes = kStoryFirstReadBytes;
}

void readStoryLine() {
  state::StoryLine& line = state::reader.currentLine;
  line.length = 0;
  // An offset at or past the end, or a length byte that promises more than
  // the file holds, would otherwise make the reader show bytes that are not
  // there; the reading cannot go on.
  if (position < 0 || !ensure(1)) addressError();
  std::size_t length = window[position - windowStart];
  if (!ensure(1 + length)) addressError();
  static_assert(kStoryFirstReadBytes >= static_cast<int>(kMaxRecordBytes));
  copyLine(line.bytes, window + (position - windowStart) + 1, length);
  line.length = length;
  position += 1 + static_cast<std::int64_t>(length);
  ++lineCount;
}

std::uint64_t linesRead() { return lineCount; }

void resetStory() {
  closeStoryFile();
  lineCount = 0;
  std::memset(window, 0, sizeof window);
}

}  // namespace scenario
