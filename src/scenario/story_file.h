// The story (.KTB) and its label index as one value, a Story: length-prefixed
// lines read from any offset into a session's line buffer, its currentLine,
// either through a bounded window of the file or straight from bytes held in
// memory. Each Story owns its read position; there is no story of the
// process. storyOpen lives in state/reader_state.h. Nothing of a story file
// is kept past the bytes of the last read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/copy_bytes.h"
#include "platform/files.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace scenario {

// The first read after a seek takes kStoryFirstReadBytes, or less: no more
// than up to the next scene start the label index knows of (but at least a
// line's worth), so that a scene costs one read of its own bytes. Each
// further read of the scene takes four times as many as the one before, up
// to the whole buffer, so a long scene (or one that runs on past the next
// scene start) costs a few reads, not one per first read's worth. A scene
// is a screen of text and its commands and choices, a kilobyte or two; the
// scene a jump or a choice leads to is rarely the next one in the file, so
// where no scene start is near, bytes past the scene are read for nothing.
constexpr int kStoryFirstReadBytes = 2048;
constexpr int kStoryBufferBytes = 64 * 1024;
constexpr std::size_t kMaxRecordBytes = 1 + state::kMaxLineBytes;

// The line reader of one story. The inline line read below moves a cursor
// over the bytes at hand: a window of the file, refilled from the line's own
// length byte (so a line, 256 bytes at most, is never split across two
// windows), or the story's bytes in memory. A seek empties the window, so
// that the next read goes through readLineByRefill. Every scene reads
// dozens of lines, and a call per line cost more than the copy itself.
class StoryReader {
 public:
  constexpr StoryReader() {}
  StoryReader(const StoryReader&) = delete;
  StoryReader& operator=(const StoryReader&) = delete;

  // Opens the file at `path` read-only in place of whatever was open. False
  // when it cannot be opened.
  bool openFile(std::string_view path);
  // Reads `bytes` in place of whatever was open; they must stay as they are
  // until the reader is closed or opened again.
  void openBytes(std::string_view bytes);
  // Closes the file if one is open; what was read is forgotten.
  void close();
  // The next readLine reads the line whose length byte lies at `offset`;
  // reads of the file stop at `sceneBound` (-1: none) until the reading goes
  // past it.
  void seek(std::int64_t offset, std::int64_t sceneBound);
  // Reads the line at the current position into `line`, keeping the
  // buffer's bytes beyond the new length. False when the line is not wholly
  // inside the story: the reader has failed then, and until the next seek
  // every read is false and gives the line "/", which ends every part of a
  // scene that reads on, so that the runner comes back to see the failure.
  bool readLine(state::StoryLine& line) {
    const std::uint8_t* at = cursor_;
    if (at < fastEnd_) {
      std::size_t length = *at;
      const std::uint8_t* next = at + 1 + length;
      if (next <= fastEnd_) {
        // The bytes have a record's room past fastEnd_, and the line buffer
        // holds 255 bytes.
        platform::copyBytesWithRoom(line.bytes, at + 1, length);
        line.length = length;
        cursor_ = next;
        ++lineCount_;
        return true;
      }
    }
    return readLineByRefill(line);
  }
  // Moves past the line at the current position and gives its bytes where
  // they lie, without copying them: `text` stays good until the next read
  // or seek. False when the line is not wholly inside the story, and "/"
  // given, as readLine gives it. A scene's
  // commands, conditions and targets are read where they lie; only what is
  // shown is copied.
  bool nextLine(std::string_view* text) {
    const std::uint8_t* at = cursor_;
    if (at < fastEnd_) {
      std::size_t length = *at;
      const std::uint8_t* next = at + 1 + length;
      if (next <= fastEnd_) {
        *text = std::string_view(reinterpret_cast<const char*>(at + 1), length);
        cursor_ = next;
        ++lineCount_;
        return true;
      }
    }
    return nextLineByRefill(text);
  }
  // The file open, as platform::identityOf tells it; all zero for bytes
  // in memory or nothing open.
  platform::FileIdentity identity() const {
    return file_ ? platform::identityOf(*file_) : platform::FileIdentity{};
  }
  // Makes the reader fail as a line beyond the story would.
  void fail();
  // True from a failed read to the next seek.
  bool failed() const { return failed_; }
  // The offset of the line the next readLine reads.
  std::int64_t position() const { return baseOffset_ + (cursor_ - base_); }
  // Lines read since the reader was made; the scene runner bounds a chain
  // of jumps and a scene's text by it.
  std::uint64_t linesRead() const { return lineCount_; }
  // One past the story offset of the last byte at hand: how far the last
  // read of the file reached.
  std::int64_t endOfBytesAtHand() const {
    return baseOffset_ + static_cast<std::int64_t>(baseLength_);
  }

 private:
  bool readLineByRefill(state::StoryLine& line);
  bool nextLineByRefill(std::string_view* text);
  bool refill(std::int64_t from, std::size_t count);
  // Where the line at `from` begins among the bytes at hand, read into the
  // window first where it does not hold them; -1 when the story does not
  // hold it whole.
  std::int64_t lineAt(std::int64_t from);
  void emptyWindowAt(std::int64_t offset);

  const std::uint8_t* cursor_ = nullptr;
  // Lines that end at or before fastEnd_ are copied by the inline read.
  const std::uint8_t* fastEnd_ = nullptr;
  std::uint64_t lineCount_ = 0;
  // The bytes at hand: the window, or the story in memory, and the story
  // offset of their first byte.
  const std::uint8_t* base_ = nullptr;
  std::int64_t baseOffset_ = 0;
  std::size_t baseLength_ = 0;
  // The story in memory, when it is read from there.
  const std::uint8_t* memory_ = nullptr;
  std::size_t memoryLength_ = 0;
  // Every member starts zero, so that a story in static storage takes no
  // room in the program file and no work at start-up; opening sets the
  // rest.
  std::optional<platform::File> file_;
  // Where the scene of the last seek ends at the latest: the next scene
  // start after it (-1 or 0: none known).
  std::int64_t sceneBound_ = 0;
  std::size_t nextReadBytes_ = 0;
  bool failed_ = false;
  // Room for one more record past its end, so that the end of a line that
  // runs past the bytes read is still a place inside it.
  std::uint8_t window_[kStoryBufferBytes + kMaxRecordBytes] = {};
};

// A story as a reading sees it: its label index and its line reader. Large
// (the index holds every label), so the program keeps its one story in
// static storage and a tool makes one per run of readings, not per reading.
struct Story {
  LabelIndex index;
  StoryReader lines;
  // The story file that stood beside the index when loadStoryIndex loaded
  // it; none before.
  std::optional<platform::FileIdentity> indexedStory;
};

// Loads the session's label index as loadIndex does, and notes the story
// file that stands beside it, both under the shared lock of the book's
// folder: a pack holds that lock exclusively while it puts its story and
// index in place, so the two noted are one pack's.
bool loadStoryIndex(state::Session& session);

// Opens the session's scenarioDirectory + scenarioName + ".KTB" read-only
// as the session's story and sets its storyOpen. A story file that cannot
// be opened is an error stop (false). When a pack has put another story in
// place since loadStoryIndex, the index is loaded again beside it, under
// the same lock as the opening, and `*reindexed` is set: whatever the
// caller took from the old index (a position, an offset) must be found
// again in the new one.
bool openStory(state::Session& session, bool* reindexed = nullptr);
// Opens the same file without touching storyOpen (for the defaults block).
bool openStoryFile(state::Session& session, bool* reindexed = nullptr);
// Closes the story file if it is open; leaves storyOpen alone.
void closeStoryFile(Story& story);
// The next readStoryLine reads the line whose length byte lies at `offset`
// (at least 0).
void seekStory(Story& story, std::int32_t offset);
// The same for the scene at place.offset, whose read stops at
// place.nextStart.
inline void seekScene(Story& story, const ScenePlace& place) {
  story.lines.seek(place.offset, place.nextStart);
}
// Reads the line at the current position into the line buffer `line` (a
// session's currentLine), keeping the buffer's bytes beyond the new length.
// False when it is not wholly inside the story (StoryReader::readLine): for
// the reader, the error stop kAddressError.
inline bool readStoryLine(Story& story, state::StoryLine& line) {
  return story.lines.readLine(line);
}
constexpr std::string_view kAddressError = "KTB File address error.";

// The offset of the line the next readStoryLine reads.
inline std::int64_t storyPosition(const Story& story) { return story.lines.position(); }
inline std::uint64_t linesRead(const Story& story) { return story.lines.linesRead(); }

// Closes the story file and empties the index.
void resetStory(Story& story);

}  // namespace scenario
