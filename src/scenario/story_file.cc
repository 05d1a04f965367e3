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
// The bytes the window shows: `window` after a read of the file, or a scene
// kept in sceneStore.
const std::uint8_t* windowBytes = window;
std::int64_t windowStart = 0;
std::size_t windowLength = 0;
// Where the next line starts when a seek has left the window (storyCursor
// is then at the window's end); otherwise the cursor tells.
bool seekPending = false;
std::int64_t seekPosition = 0;
std::size_t nextReadBytes = kStoryFirstReadBytes;

// How far the reading of the scene at each offset went the last time it was
// read, so that the next time it is read with one read of just that much.
// Only a read size: a scene that goes further this time reads on, and a
// scene that stops sooner leaves the rest unused. A slot holds the latest
// offset that hashed to it. A hint is eight bytes, so that the table stays
// in the processor's cache.
struct ReadHint {
  std::int32_t start = -1;
  // The bytes less one (a scene reads at least one).
  std::uint16_t bytesLessOne = 0;
  // Where sceneStore keeps those bytes, in units of kStoreAlignment, plus
  // one; 0 when they are not kept.
  std::uint16_t keptAt = 0;

  std::size_t bytes() const { return static_cast<std::size_t>(bytesLessOne) + 1; }
};
static_assert(kStoryBufferBytes <= 65536, "a hint's size is 16 bits");
std::array<ReadHint, kStoryReadHints> readHints;
// The offset of the last seek, and where its first read should end (0: not
// known).
std::int64_t sceneStart = -1;
std::int64_t hintedEnd = 0;

// The bytes of scenes read whole, so that showing a scene again reads
// nothing: a reading goes back and forth among a few hundred scenes, and a
// read of the file costs more than all the interpreting of the scene. Kept
// only while the host watches the story for changes; a change forgets them
// all. The store fills from the front and is emptied when full, so it never
// holds more than kStoryStoreBytes, however large the story. It has a
// record's room past its end, like the window.
std::uint8_t sceneStore[kStoryStoreBytes + kMaxRecordBytes];
std::size_t storeUsed = 0;
bool storeOpen = false;
// Kept scenes start on this boundary, so that a hint can name any of them in
// 16 bits.
constexpr std::size_t kStoreAlignment = 16;
// The last start a scene can have leaves room for at least one aligned
// unit after it.
static_assert((kStoryStoreBytes - 2 * kStoreAlignment) / kStoreAlignment + 1 <= 65535,
              "a hint's keptAt is 16 bits");

std::int64_t position() {
  if (seekPending) return seekPosition;
  return windowStart + (storyCursor - windowBytes);
}

// The slots of the hints set since the last reset, so that a reset clears
// just those, and emptying the store (at every opening of the story) finds
// every hint it marked kept among them; past the list's capacity every hint
// is cleared. A walk of a story resets it for every reading and reads a few
// scenes.
std::array<std::uint16_t, kStoryReadHints> setHints;
std::size_t setHintCount = 0;

void emptyStore() {
  if (storeUsed == 0) return;
  storeUsed = 0;
  if (setHintCount > setHints.size()) {
    for (ReadHint& hint : readHints) hint.keptAt = 0;
  } else {
    for (std::size_t i = 0; i < setHintCount; ++i) readHints[setHints[i]].keptAt = 0;
  }
}

std::size_t hintSlot(std::int64_t offset) {
  std::uint64_t h = static_cast<std::uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> (64 - kStoryReadHintBits));
}

ReadHint& hintFor(std::int64_t offset) { return readHints[hintSlot(offset)]; }

// Remembers how far the scene since the last seek was read.
void noteSceneExtent() {
  std::int64_t at = position();
  if (sceneStart < 0 || at <= sceneStart) return;
  std::int64_t bytes = at - sceneStart;
  if (bytes > static_cast<std::int64_t>(kStoryBufferBytes)) bytes = kStoryBufferBytes;
  ReadHint& hint = hintFor(sceneStart);
  if (hint.start == sceneStart && hint.keptAt != 0 &&
      hint.bytes() >= static_cast<std::size_t>(bytes)) {
    return;
  }
  if (hint.start != sceneStart) {
    if (setHintCount < setHints.size()) {
      setHints[setHintCount] = static_cast<std::uint16_t>(hintSlot(sceneStart));
    }
    ++setHintCount;
  }
  hint = {static_cast<std::int32_t>(sceneStart), static_cast<std::uint16_t>(bytes - 1), 0};
  // A scene read from the file in one window goes into the store.
  bool readWhole = windowBytes == window && sceneStart >= windowStart &&
                   at <= windowStart + static_cast<std::int64_t>(windowLength);
  if (!storeOpen || !readWhole) return;
  if (storeUsed + static_cast<std::size_t>(bytes) > kStoryStoreBytes - kStoreAlignment) {
    emptyStore();
  }
  std::memcpy(sceneStore + storeUsed, window + (sceneStart - windowStart),
              static_cast<std::size_t>(bytes));
  hint.keptAt = static_cast<std::uint16_t>(storeUsed / kStoreAlignment + 1);
  storeUsed += (static_cast<std::size_t>(bytes) + kStoreAlignment - 1) & ~(kStoreAlignment - 1);
}

// Moves on whenever what was read is forgotten, so that work done on bytes
// held before is known to be stale (heldBytesGeneration).
std::uint32_t generation = 1;

// Forgets what was read when the story may have changed: the store and the
// window.
void forgetWhatWasRead() {
  ++generation;
  emptyStore();
  windowBytes = window;
  windowStart = 0;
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
  bool hinted = hintedEnd > from;
  std::size_t size = hinted ? static_cast<std::size_t>(hintedEnd - from) : nextReadBytes;
  size = std::min(std::max(size, count), static_cast<std::size_t>(kStoryBufferBytes));
  std::size_t got = 0;
  if (!platform::readAt(storyFile, from, window, size, &got)) got = 0;
  windowBytes = window;
  windowStart = from;
  windowLength = got;
  storyWindowEnd = window + got;
  if (!hinted)
    nextReadBytes = std::min(nextReadBytes * 4, static_cast<std::size_t>(kStoryBufferBytes));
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
  std::size_t length = windowBytes[at];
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

void openStoryFile() {
  closeStoryFile();
  state::Path path = state::scenarioPath(".KTB");
  if (!platform::openForReading(path.view(), &storyFile)) {
    console::errorStop("Cannot open the story file: ", path.view());
  }
  storeOpen = platform::watchFile(path.view(), &storyFile);
}

void openStory() {
  openStoryFile();
  state::storyOpen = true;
}

void closeStoryFile() {
  noteSceneExtent();
  if (storyFile.isOpen()) platform::closeFile(&storyFile);
  storeOpen = false;
  forgetWhatWasRead();
  seekPending = false;
  seekPosition = 0;
  nextReadBytes = kStoryFirstReadBytes;
  sceneStart = -1;
  hintedEnd = 0;
}

void seekStory(std::int32_t offset) {
  noteSceneExtent();
  if (storeOpen && platform::takeChangeNotice(storyFile)) forgetWhatWasRead();
  sceneStart = offset;
  const ReadHint& hint = hintFor(offset);
  const bool known = hint.start == offset;
  hintedEnd = known ? offset + static_cast<std::int64_t>(hint.bytes()) : 0;
  std::int64_t at = offset - windowStart;
  if (at >= 0 && at < static_cast<std::int64_t>(windowLength)) {
    storyCursor = windowBytes + at;
    seekPending = false;
    return;
  }
  if (known && hint.keptAt != 0 && storeOpen) {
    windowBytes = sceneStore + (hint.keptAt - 1) * kStoreAlignment;
    windowStart = offset;
    windowLength = hint.bytes();
    storyCursor = windowBytes;
    storyWindowEnd = windowBytes + windowLength;
    seekPending = false;
    return;
  }
  storyCursor = storyWindowEnd;
  seekPending = true;
  seekPosition = offset;
  nextReadBytes = kStoryFirstReadBytes;
}

std::int64_t storyPosition() { return position(); }

void readStoryLineByRefill() {
  state::StoryLine& line = state::reader.currentLine;
  std::int64_t from = position();
  line.length = 0;
  std::size_t at = lineOffsetInWindow(from);
  std::size_t length = windowBytes[at];
  platform::copyBytes(line.bytes, windowBytes + at + 1, length);
  line.length = length;
  seekPending = false;
  storyCursor = windowBytes + at + 1 + length;
  ++storyLineCount;
}

HeldBytes heldBytesAhead() {
  if (!storeOpen) return {storyWindowEnd, storyWindowEnd};
  return {storyCursor, storyWindowEnd};
}

HeldBytes heldBytesFromLineRead(std::int64_t* offset) {
  const HeldBytes none{storyWindowEnd, storyWindowEnd};
  const state::StoryLine& line = state::reader.currentLine;
  if (!storeOpen || seekPending ||
      static_cast<std::size_t>(storyCursor - windowBytes) < 1 + line.length) {
    return none;
  }
  const std::uint8_t* start = storyCursor - 1 - line.length;
  if (*start != line.length || std::memcmp(start + 1, line.bytes, line.length) != 0) return none;
  *offset = windowStart + (start - windowBytes);
  return {start, storyWindowEnd};
}

std::uint32_t heldBytesGeneration() { return generation; }

void resetStory() {
  closeStoryFile();
  storyLineCount = 0;
  // The window's bytes past its length are never looked at, so it is not
  // cleared; every hint set is, and with the hints the store.
  if (setHintCount > setHints.size()) {
    readHints.fill(ReadHint{});
  } else {
    for (std::size_t i = 0; i < setHintCount; ++i) readHints[setHints[i]] = ReadHint{};
  }
  setHintCount = 0;
  storeUsed = 0;
}

}  // namespace scenario
