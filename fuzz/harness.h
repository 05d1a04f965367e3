// Shared ground of the fuzz targets: a scratch directory on the in-memory
// disk for the scenario files, keys supplied to the console, the output captured
// into a sink, and the program's session begun afresh, on a story of the
// targets' own, for each input. Owns the output sink and that story.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "scenario/story_file.h"

namespace fuzz {

// A fuzz input taken apart front to back. Lengths that run past the end are
// cut to what is left, so every input, however short, splits somehow.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  std::uint8_t byte();
  // Two bytes, little-endian.
  std::size_t twoBytes();
  std::string_view bytes(std::size_t count);
  std::string_view rest() { return bytes(size_ - position_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// The scratch directory on the in-memory disk. Its path ends with "/".
const std::string& scratchDirectory();
void writeScratchFile(std::string_view name, std::string_view bytes);
// The file's bytes; `*exists` tells a missing file from an empty one.
std::string readScratchFile(std::string_view name, bool* exists);
void removeScratchFile(std::string_view name);
// Every file of the in-memory disk, sorted, one path per line.
std::string listScratchDirectory();

// The story the targets' readings read.
scenario::Story& story();

// Puts the reader back to its start values and points the scenario path at
// STORY in the scratch directory, user files beside it, slot 1 in use.
void resetReader();

// The input of the reader for the next run, as from a pipe: exactly these
// bytes, then the end of input.
void setKeys(std::string_view keys);

// Runs `body` with the reader's output going to the sink. `body` is false
// when the reading could not go on, as the program's steps are: the result
// is then the exit code the program would end with, else -1. Pending keys
// are drained afterwards, so no run sees the keys of another.
int runReader(const std::function<bool()>& body);
// What the last runReader wrote.
const std::string& output();

}  // namespace fuzz
