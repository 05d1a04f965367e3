// Reading the text lines of a user file: the one checked path through which
// every user-file byte is read. A line ends at CR (an LF right after it goes
// with it); a Ctrl-Z byte ends the file as the physical end does; a line is
// cut to the width of its field and the rest of it skipped, within a bound.
// Owns no globals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "state/byte_string.h"
#include "state/reader_state.h"

namespace saves {

// A line keeps only its field's bytes, so the rest of it is read only to
// find where it ends. Past this many bytes without a line end (or, for a
// colour, without a token) the file is taken as damaged and ends there, as
// at a Ctrl-Z: a user file that is one endless line is not read to its end.
constexpr std::size_t kMaxSkippedBytes = 4096;

class TextFileReader {
 public:
  // Opens the file; a file that cannot be opened reads as an empty one.
  explicit TextFileReader(std::string_view path);

  // True when the file is there but could not be opened (no read
  // permission): unlike a missing file, it holds a save that must not be
  // taken for an empty one.
  bool unreadable() const { return unreadable_; }
  ~TextFileReader();
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;

  // Reads the next line into `line`, keeping at most its capacity; past the
  // end every line is empty. Like the story line buffer, bytes beyond the new
  // length are left as they were.
  template <std::size_t N>
  void readLine(state::ByteString<N>* line) {
    line->length = readLineInto(line->bytes, N);
  }
  // True when nothing is left: the physical end or a Ctrl-Z.
  bool atEnd();
  // What a colour line held: nothing before the end of the file, a signed
  // decimal number (in *value), or some other token.
  enum class Token { kNone, kNumber, kOther };
  // A colour line: skips bytes 0x20 and below (line ends too), takes the
  // token up to the next such byte and the rest of its line.
  Token readColourToken(std::int32_t* value);

 private:
  std::size_t readLineInto(std::uint8_t* bytes, std::size_t capacity);
  // Next byte without consuming it, or -1 at the end.
  int peek();
  void skipByte() { ++position_; }
  void skipRestOfLine();

  platform::File file_;
  std::uint8_t buffer_[4096];
  std::size_t bufferLength_ = 0;
  std::size_t position_ = 0;
  std::int64_t fileOffset_ = 0;
  bool ended_ = false;
  bool unreadable_ = false;
};

// Stops the reading (false) with a line naming the file when a user file is
// there but cannot be read.
bool readableOrStop(state::Session& session, const TextFileReader& file, std::string_view path);

}  // namespace saves
