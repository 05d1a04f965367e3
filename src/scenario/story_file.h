// The story file (.KTB): length-prefixed lines read from any offset into the
// line buffer reader.currentLine. Owns the one open story file, its read
// buffer and the read size learnt for each scene offset; storyOpen lives in
// state/reader_state.h.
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

// Closes the story file and forgets what was read: the read window, the read
// sizes of scenes and the count of lines read.
void resetStory();

}  // namespace scenario
