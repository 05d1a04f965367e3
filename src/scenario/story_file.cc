#include "scenario/story_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/console.h"
#include "platform/copy_bytes.h"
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

// How far the reading of the scene at each offset went the last time it was
// read, so that the next time it is read with one read of just that much.
// Only a read size: a scene that goes further this time reads on, and a
// scene that stops sooner leaves the rest unused. A slot holds the latest
// offset that hashed to it.
struct ReadHint {
  std::int32_t start = -1;
  std::uint32_t bytes = 0;
};
std::array<ReadHint, kStoryReadHints> readHints;
// The offset of the last seek, and where its first read should end (0: not
// known).
std::int64_t sceneStart = -1;
std::int64_t hintedEnd = 0;

constexpr std::size_t kMaxRecordBytes = 1 + state::kMaxLineBytes;
static_assert(kStoryFirstReadBytes >= static_cast<int>(kMaxRecordBytes));

ReadHint& hintFor(std::int64_t offset) {
  std::uint64_t h = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return readHints[h >> (64 - kStoryReadHintBits)];
}

// Remembers how far the scene since the last seek was read.
void noteSceneExtent() {
  if (sceneStart < 0 || position <= sceneStart) return;
  std::int64_t bytes = position - sceneStart;
  if (bytes > static_cast<std::int64_t>(kStoryBufferBytes)) bytes = kStoryBufferBytes;
  hintFor(sceneStart) = {static_cast<std::int32_t>(sceneStart), static_cast<std::uint32_t>(bytes)};
}

[[noreturn]] void addressError() { console::errorStop("KTB File address error."); }

// Fills the window from `position` so that it holds at least `count` bytes
// (a line's length byte, or a whole line). False when the file ends before
// them (or was never opened).
bool refill(std::size_t count) {
  if (!storyFile.isOpen()) return false;
  bool hinted = hintedEnd > position;
  std::size_t size = hinted ? static_cast<std::size_t>(hintedEnd - position) : nextReadBytes;
  size = std::min(std::max(size, count), sizeof window);
  std::size_t got = 0;
  if (!platform::readAt(storyFile, position, window, size, &got)) got = 0;
  windowStart = position;
  windowLength = got;
  if (!hinted) nextReadBytes = std::min(nextReadBytes * 4, sizeof window);
  return count <= got;
}

// The length byte and the bytes of the line at `position`, read into the
// window first where it does not hold them.
std::size_t lineOffsetInWindow() {
  // An offset at or past the end, or a length byte that promises more than
  // the file holds, would otherwise make the reader show bytes that are not
  // there; the reading cannot go on.
  if (position < 0) addressError();
  std::int64_t at = position - windowStart;
  if (at < 0 || at >= static_cast<std::int64_t>(windowLength)) {
    if (!refill(1)) addressError();
    at = 0;
  }
  std::size_t length = window[at];
  if (static_cast<std::size_t>(at) + 1 + length > windowLength) {
    if (!refill(1 + length)) addressError();
    at = 0;
  }
  return static_cast<std::size_t>(at);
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
  noteSceneExtent();
  if (storyFile.isOpen()) platform::closeFile(&storyFile);
  windowStart = 0;
  windowLength = 0;
  position = 0;
  nextReadBytes = kStoryFirstReadBytes;
  sceneStart = -1;
  hintedEnd = 0;
}

void seekStory(std::int32_t offset) {
  noteSceneExtent();
  position = offset;
  sceneStart = offset;
  const ReadHint& hint = hintFor(offset);
  hintedEnd = hint.start == offset ? offset + static_cast<std::int64_t>(hint.bytes) : 0;
  std::int64_t end = windowStart + static_cast<std::int64_t>(windowLength);
  if (position < windowStart || position >= end) nextReadBytes = kStoryFirstReadBytes;
}

void readStoryLine() {
  state::StoryLine& line = state::reader.currentLine;
  // Nearly every line lies inside the window, which a test of where its
  // length byte and its end lie shows. The rest (a first read, a line past
  // the window, a fault) go the long way.
  std::uint64_t at = static_cast<std::uint64_t>(position - windowStart);
  std::size_t length;
  if (at < windowLength && at + 1 + window[at] <= windowLength) {
    length = window[at];
  } else {
    line.length = 0;
    at = lineOffsetInWindow();
    length = window[at];
  }
  platform::copyBytes(line.bytes, window + at + 1, length);
  line.length = length;
  position += 1 + static_cast<std::int64_t>(length);
  ++lineCount;
}

std::uint64_t linesRead() { return lineCount; }

void resetStory() {
  closeStoryFile();
  lineCount = 0;
  std::memset(window, 0, sizeof window);
  readHints.fill(ReadHint{});
}

}  // namespace scenario
