// The story file (.KTB): length-prefixed lines read from any offset into a
// session's line buffer, its currentLine. Owns the one open story file and its read
// buffer, whose cursor the inline line read below moves; storyOpen lives in
// state/reader_state.h. Nothing of the story is kept past the bytes of the
// last read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/copy_bytes.h"
#include "state/reader_state.h"

namespace scenario {

// Opens the session's scenarioDirectory + scenarioName + ".KTB" read-only
// and sets its storyOpen. A story file that cannot be opened is an error stop.
void openStory(state::Session& session);
// Opens the same file without touching storyOpen (for the defaults block).
void openStoryFile(const state::Session& session);
// Closes the story file if it is open; leaves storyOpen alone.
void closeStoryFile();
// The next readStoryLine reads the line whose length byte lies at `offset`
// (at least 0).
void seekStory(std::int32_t offset);
// Reads the line at the current position into the line buffer `line` (a
// session's currentLine), keeping the buffer's bytes beyond the new length.
// A line that is not wholly inside the file is the error stop "KTB File
// address error.".
inline void readStoryLine(state::StoryLine& line);

// The offset of the line the next readStoryLine reads.
std::int64_t storyPosition();

// Lines read since the program started; the scene runner bounds a chain of
// jumps by it.
inline std::uint64_t linesRead();

// The first read after a seek takes kStoryFirstReadBytes, or less: no more
// than up to the next scene start the label index knows of (but at least a
// line's worth), so that a scene costs one read of its own bytes. Each
// further read of the scene takes four times as many as the one before, up
// to the whole buffer, so a long scene (or one that runs on past the next
// scene start) costs a few reads, not one per 4 KiB.
constexpr int kStoryFirstReadBytes = 4096;
constexpr int kStoryBufferBytes = 64 * 1024;

// Closes the story file and forgets what was read: the read buffer and the
// count of lines read.
void resetStory();

// The read buffer as the inline line read sees it: the length byte of the
// next line, and one past the last byte read. A seek empties the buffer, so
// that the next read goes through readStoryLineByRefill. Every scene reads
// dozens of lines, and a call per line cost more than the copy itself.
extern const std::uint8_t* storyCursor;
extern const std::uint8_t* storyWindowEnd;
extern std::uint64_t storyLineCount;

// readStoryLine for a line that the buffer does not hold whole: reads the
// file, or stops the reader.
void readStoryLineByRefill(state::StoryLine& line);

inline void readStoryLine(state::StoryLine& line) {
  const std::uint8_t* at = storyCursor;
  if (at < storyWindowEnd) {
    std::size_t length = *at;
    const std::uint8_t* next = at + 1 + length;
    if (next <= storyWindowEnd) {
      // The buffer has a record's room past its end, and the line buffer
      // holds 255 bytes.
      platform::copyBytesWithRoom(line.bytes, at + 1, length);
      line.length = length;
      storyCursor = next;
      ++storyLineCount;
      return;
    }
  }
  readStoryLineByRefill(line);
}

inline std::uint64_t linesRead() { return storyLineCount; }

}  // namespace scenario
