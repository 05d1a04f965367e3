// The story file (.KTB): length-prefixed lines read from any offset into the
// line buffer reader.currentLine. Owns the one open story file and its read
// buffer; storyOpen lives in state/reader_state.h.
#pragma once

#include <cstdint>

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
void readStoryLine();

// Lines read since the program started; the scene runner bounds a chain of
// jumps by it.
std::uint64_t linesRead();

// The first read after a seek takes this many bytes, enough for most scenes,
// so a scene that fits costs one positioned read of little more than itself.
constexpr int kStoryFirstReadBytes = 4096;
// A scene that runs on past it is read on in reads four times as large, up
// to the whole buffer, so a long scene costs a few reads, not one per 4 KiB.
constexpr int kStoryBufferBytes = 64 * 1024;

// Closes the story file and forgets what was read: the read window and the
// count of lines read.
void resetStory();

}  // namespace scenario
