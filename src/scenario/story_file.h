// The story file (.KTB): length-prefixed lines read from any offset into the
// line buffer reader.currentLine. Owns the one open story file, its read
// buffer (whose cursor the inline line read below moves), the scenes kept in
// memory and the read size learnt for each scene offset; storyOpen lives in
// state/reader_state.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/copy_bytes.h"
#include "state/reader_state.h"

namespace scenario {

// Opens scenarioDirectory + scenarioName + ".KTB" read-only and sets
// storyOpen. A story file that cannot be opened is an error stop.
void openStory();
// Opens the same file without touching storyOpen (for the defaults block).
void openStoryFile();
// Closes the story file if it is open; leaves storyOpen alone.
void closeStoryFile();
// The next readStoryLine reads the line whose length byte lies at `offset`
// (at least 0).
void seekStory(std::int32_t offset);
// Reads the line at the current position into reader.currentLine, keeping
// the buffer's bytes beyond the new length. A line that is not wholly inside
// the file is the error stop "KTB File address error.".
inline void readStoryLine();

// The offset of the line the next readStoryLine reads.
std::int64_t storyPosition();

// Lines read since the program started; the scene runner bounds a chain of
// jumps by it.
inline std::uint64_t linesRead();

// The first read after a seek to an offset not read before takes this many
// bytes, enough for most scenes. A scene read before is read with one read of
// as many bytes as its last reading took.
constexpr int kStoryFirstReadBytes = 4096;
// A scene that runs on past it is read on in reads four times as large, up
// to the whole buffer, so a long scene costs a few reads, not one per 4 KiB.
constexpr int kStoryBufferBytes = 64 * 1024;
// Read sizes are remembered for this many scene offsets (the latest offset
// of each hash slot), enough for a full index.
constexpr int kStoryReadHintBits = 13;
constexpr int kStoryReadHints = 1 << kStoryReadHintBits;

// Scenes read whole in one read, while the host watches the story for
// changes, are kept in a store of this many bytes, which a reading fills once
// and empties when full.
constexpr int kStoryStoreBytes = 1024 * 1024;

// Closes the story file and forgets what was read: the read window, the
// scenes kept, the read sizes of scenes and the count of lines read.
void resetStory();

// The read window as the inline line read sees it: the length byte of the
// next line, and one past the last byte read. A seek that leaves the window
// sets storyCursor to storyWindowEnd, so that the next read goes through
// readStoryLineByRefill. Every scene reads dozens of lines, and a call per
// line cost more than the copy itself.
extern const std::uint8_t* storyCursor;
extern const std::uint8_t* storyWindowEnd;
extern std::uint64_t storyLineCount;

// readStoryLine for a line that the window does not hold whole: reads the
// file, or stops the reader.
void readStoryLineByRefill();

// The bytes the next lines read from without a read of the file, from the
// next line's length byte on: what the window holds past the cursor while
// the story is watched for changes, and nothing otherwise (a seek left the
// window, or a change to the file could go unnoticed). The interpreter keeps
// work it did on such bytes for as long as heldBytesGeneration stays the
// same.
struct HeldBytes {
  const std::uint8_t* begin;
  const std::uint8_t* end;
};
HeldBytes heldBytesAhead();
// The bytes held from the length byte of the line in the line buffer on,
// when that is the line just read from the bytes held; and its offset in the
// file. Nothing otherwise.
HeldBytes heldBytesFromLineRead(std::int64_t* offset);
// Changes whenever the bytes held may no longer be the file's: the story
// closed, opened again, or changed while open.
std::uint32_t heldBytesGeneration();
// Moves on past `bytes` bytes of held lines, `lines` of them, as that many
// readStoryLine calls do, except that the line buffer is left to the caller.
inline void passHeldLines(std::size_t bytes, std::uint32_t lines) {
  storyCursor += bytes;
  storyLineCount += lines;
}

inline void readStoryLine() {
  const std::uint8_t* at = storyCursor;
  if (at < storyWindowEnd) {
    std::size_t length = *at;
    const std::uint8_t* next = at + 1 + length;
    if (next <= storyWindowEnd) {
      state::StoryLine& line = state::reader.currentLine;
      // The window has a record's room past its end, and the line buffer
      // holds 255 bytes.
      platform::copyBytesWithRoom(line.bytes, at + 1, length);
      line.length = length;
      storyCursor = next;
      ++storyLineCount;
      return;
    }
  }
  readStoryLineByRefill();
}

inline std::uint64_t linesRead() { return storyLineCount; }

}  // namespace scenario
