#include "scenario/story_file.h"

#include <algorithm>

#include "console/console.h"
#include "platform/files.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace scenario {

static_assert(kStoryFirstReadBytes >= static_cast<int>(kMaxRecordBytes));

bool StoryReader::openFile(std::string_view path) {
  close();
  platform::File file;
  if (!platform::openForReading(path, &file)) return false;
  file_ = file;
  return true;
}

void StoryReader::openBytes(std::string_view bytes) {
  close();
  memory_ = reinterpret_cast<const std::uint8_t*>(bytes.data());
  memoryLength_ = bytes.size();
  emptyWindowAt(0);
}

void StoryReader::fail() {
  failed_ = true;
  fastEnd_ = nullptr;
}

void StoryReader::close() {
  if (file_) platform::closeFile(&*file_);
  file_.reset();
  memory_ = nullptr;
  memoryLength_ = 0;
  emptyWindowAt(0);
  sceneBound_ = -1;
  nextReadBytes_ = kStoryFirstReadBytes;
}

// Leaves the window empty at `offset`, so that the next line read reads the
// file from there. Bytes in memory are all at hand at once: the inline read
// takes every line but those of the last record's room, whose copy could
// read past the end.
void StoryReader::emptyWindowAt(std::int64_t offset) {
  failed_ = false;
  if (memory_ != nullptr) {
    base_ = memory_;
    baseOffset_ = 0;
    baseLength_ = memoryLength_;
    fastEnd_ =
        memoryLength_ > kMaxRecordBytes ? memory_ + (memoryLength_ - kMaxRecordBytes) : memory_;
    if (offset >= 0 && offset <= static_cast<std::int64_t>(memoryLength_)) {
      cursor_ = memory_ + offset;
      return;
    }
    // An offset outside the story: the position is that offset, and no line
    // can be read there.
    baseOffset_ = offset;
    baseLength_ = 0;
    cursor_ = memory_;
    fastEnd_ = memory_;
    return;
  }
  base_ = window_;
  baseOffset_ = offset;
  baseLength_ = 0;
  cursor_ = window_;
  fastEnd_ = window_;
}

// Every seek reads the file again, even where the window still holds the
// bytes: a scene shown is always the story as it is now, and a seek into
// the window is rare once reads stop where the next scene starts.
void StoryReader::seek(std::int64_t offset, std::int64_t sceneBound) {
  sceneBound_ = sceneBound;
  nextReadBytes_ = kStoryFirstReadBytes;
  emptyWindowAt(offset);
}

// Fills the window from `from` so that it holds at least `count` bytes (a
// line's length byte, or a whole line). False when the file ends before
// them (or was never opened).
bool StoryReader::refill(std::int64_t from, std::size_t count) {
  if (!file_) return false;
  std::size_t size = nextReadBytes_;
  if (sceneBound_ > from) {
    size = std::max(std::min(size, static_cast<std::size_t>(sceneBound_ - from)), kMaxRecordBytes);
  }
  size = std::max(size, count);
  nextReadBytes_ = std::min(nextReadBytes_ * 4, static_cast<std::size_t>(kStoryBufferBytes));
  std::size_t got = 0;
  if (!platform::readAt(*file_, from, window_, size, &got)) got = 0;
  base_ = window_;
  baseOffset_ = from;
  baseLength_ = got;
  fastEnd_ = window_ + got;
  return count <= got;
}

std::int64_t StoryReader::lineAt(std::int64_t from) {
  // An offset at or past the end, or a length byte that promises more than
  // the story holds, would otherwise make the reader show bytes that are
  // not there; the reading cannot go on.
  if (from < 0) return -1;
  std::int64_t at = from - baseOffset_;
  if (at < 0 || at >= static_cast<std::int64_t>(baseLength_)) {
    if (!refill(from, 1)) return -1;
    at = 0;
  }
  std::size_t length = base_[at];
  if (static_cast<std::size_t>(at) + 1 + length > baseLength_) {
    if (!refill(from, 1 + length)) return -1;
    at = 0;
  }
  return at;
}

bool StoryReader::readLineByRefill(state::StoryLine& line) {
  const std::int64_t at = failed_ ? -1 : lineAt(position());
  if (at < 0) {
    fail();
    line.assign("/");
    return false;
  }
  std::size_t length = base_[at];
  platform::copyBytes(line.bytes, base_ + at + 1, length);
  line.length = length;
  cursor_ = base_ + at + 1 + length;
  ++lineCount_;
  return true;
}

bool StoryReader::nextLineByRefill(std::string_view* text) {
  const std::int64_t at = failed_ ? -1 : lineAt(position());
  if (at < 0) {
    fail();
    *text = "/";
    return false;
  }
  const std::size_t length = base_[at];
  *text = std::string_view(reinterpret_cast<const char*>(base_ + at + 1), length);
  cursor_ = base_ + at + 1 + length;
  ++lineCount_;
  return true;
}

namespace {

// The shared lock of the book's folder for the object's life. A folder
// that cannot be opened goes without it: no pack can lock it either.
class SharedBookLock {
 public:
  explicit SharedBookLock(const state::Session& session) {
    platform::lockFolder(session.scenarioDirectory.view(), false, true, &lock_);
  }
  ~SharedBookLock() { platform::unlockFolder(&lock_); }
  SharedBookLock(const SharedBookLock&) = delete;
  SharedBookLock& operator=(const SharedBookLock&) = delete;

 private:
  platform::FolderLock lock_;
};

}  // namespace

bool loadStoryIndex(state::Session& session) {
  SharedBookLock lock(session);
  Story& story = *session.story;
  story.indexedStory = platform::identityOf(state::scenarioPath(session, ".KTB").view());
  return loadIndex(story.index, session);
}

bool openStoryFile(state::Session& session, bool* reindexed) {
  if (reindexed != nullptr) *reindexed = false;
  Story& story = *session.story;
  SharedBookLock lock(session);
  state::Path path = state::scenarioPath(session, ".KTB");
  if (!story.lines.openFile(path.view())) {
    return console::stopReading(session, "Cannot open the story file: ", path.view());
  }
  // The index is read between a slot's choice and the typing of its
  // parameters, the story only after them: a pack may have come between.
  // The scenes are always read at the offsets of their own pack's index.
  if (!story.indexedStory || *story.indexedStory == story.lines.identity()) return true;
  if (reindexed != nullptr) *reindexed = true;
  story.indexedStory = story.lines.identity();
  return loadIndex(story.index, session);
}

bool openStory(state::Session& session, bool* reindexed) {
  if (!openStoryFile(session, reindexed)) return false;
  session.storyOpen = true;
  return true;
}

void closeStoryFile(Story& story) { story.lines.close(); }

void seekStory(Story& story, std::int32_t offset) {
  story.lines.seek(offset, nextSceneStart(story.index, offset));
}

void resetStory(Story& story) {
  closeStoryFile(story);
  freeIndex(story.index);
  story.indexedStory.reset();
}

}  // namespace scenario
