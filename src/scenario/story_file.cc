#include "scenario/story_file.h"

#include <algorithm>

#include "console/console.h"
#include "platform/files.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace scenario {

namespace {

constexpr std::size_t kMaxRecordBytes = 1 + state::kMaxLineBytes;
static_assert(kStoryFirstReadBytes >= static_cast<int>(kMaxRecordBytes));

// The open story file and a window of its bytes. A scene is read from one
// positioned read into the window; lines are never split across two windows
// because a refill starts at the line's own length byte and a line (256
// bytes at most) always fits. The window has room for one more record past
// its end, so that the end of a line that runs past the bytes read is still
// a place inside it.
platform::File storyFile;
std::uint8_t window[kStoryBufferBytes + kMaxRecordBytes];
std::int64_t windowStart = 0;
std::size_t windowLength = 0;
// Where the scene of the last seek ends at the latest: the next scene start
// after it (-1: none known). Reads stop there until the reading goes past it.
std::int64_t sceneBound = -1;
std::size_t nextReadBytes = kStoryFirstReadBytes;

// Where the next line starts: the cursor's place in the file.
std::int64_t position() { return windowStart + (storyCursor - window); }

// Leaves the window empty at `offset`, so that the next line read reads
// the file from there.
void emptyWindowAt(std::int64_t offset) {
  windowStart = offset;
  windowLength = 0;
  storyCursor = window;
  storyWindowEnd = window;
}

[[noreturn]] void addressError() { console::errorStop("KTB File address error."); }

// Fills the window from `from` so that it holds at least `count` bytes (a
// line's length byte, or a whole line). False when the file ends before
// them (or was never opened).
bool refill(std::int64_t from, std::size_t count) {
  if (!storyFile.isOpen()) return false;
  std::size_t size = nextReadBytes;
  if (sceneBound > from) {
    size = std::max(std::min(size, static_cast<std::size_t>(sceneBound - from)), kMaxRecordBytes);
  }
  size = std::max(size, count);
  nextReadBytes = std::min(nextReadBytes * 4, static_cast<std::size_t>(kStoryBufferBytes));
  std::size_t got = 0;
  if (!platform::readAt(storyFile, from, window, size, &got)) got = 0;
  windowStart = from;
  windowLength = got;
  storyWindowEnd = window + got;
  return count <= got;
}

// Where in the window the line at `from` begins, its length byte and its
// bytes read into the window first where it does not hold them.
std::size_t lineOffsetInWindow(std::int64_t from) {
  // An offset at or past the end, or a length byte that promises more than
  // the file holds, would otherwise make the reader show bytes that are not
  // there; the reading cannot go on.
  if (from < 0) addressError();
  std::int64_t at = from - windowStart;
  if (at < 0 || at >= static_cast<std::int64_t>(windowLength)) {
    if (!refill(from, 1)) addressError();
    at = 0;
  }
  std::size_t length = window[at];
  if (static_cast<std::size_t>(at) + 1 + length > windowLength) {
    if (!refill(from, 1 + length)) addressError();
    at = 0;
  }
  return static_cast<std::size_t>(at);
}

}  // namespace

const std::uint8_t* storyCursor = window;
const std::uint8_t* storyWindowEnd = window;
std::uint64_t storyLineCount = 0;

void openStoryFile(const state::Session& session) {
  closeStoryFile();
  state::Path path = state::scenarioPath(session, ".KTB");
  if (!platform::openForReading(path.view(), &storyFile)) {
    console::errorStop("Cannot open the story file: ", path.view());
  }
}

void openStory(state::Session& session) {
  openStoryFile(session);
  session.storyOpen = true;
}

void closeStoryFile() {
  if (storyFile.isOpen()) platform::closeFile(&storyFile);
  emptyWindowAt(0);
  sceneBound = -1;
  nextReadBytes = kStoryFirstReadBytes;
}

// Every seek reads the file again, even where the window still holds the
// bytes: a scene shown is always the story as it is now, and a seek into
// the window is rare once reads stop where the next scene starts.
void seekStory(std::int32_t offset) {
  sceneBound = nextSceneStart(offset);
  nextReadBytes = kStoryFirstReadBytes;
  emptyWindowAt(offset);
}

std::int64_t storyPosition() { return position(); }

void readStoryLineByRefill(state::StoryLine& line) {
  std::int64_t from = position();
  line.length = 0;
  std::size_t at = lineOffsetInWindow(from);
  std::size_t length = window[at];
  platform::copyBytes(line.bytes, window + at + 1, length);
  line.length = length;
  storyCursor = window + at + 1 + length;
  ++storyLineCount;
}

void resetStory() {
  closeStoryFile();
  storyLineCount = 0;
}

}  // namespace scenario
