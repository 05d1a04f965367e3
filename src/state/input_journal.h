// What a reading's keys and typed lines pass on their way in, when the
// program keeps a journal of it: the journal notes each as it arrives, and
// hands back those of a reading taken up again before any new one is read.
// An interface only; the program's journal implements it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace state {

class InputJournal {
 public:
  // Called before every key read. The next key of the reading being taken
  // up again; false once there is none left (or the next is a line), and
  // from then on.
  virtual bool replayKey(std::uint8_t* key) = 0;
  // The same for a typed line.
  virtual bool replayLine(std::string* line, bool* representable) = 0;
  // A key or line read from the user, before the reader acts on it.
  virtual void noteKey(std::uint8_t key) = 0;
  virtual void noteLine(std::string_view line, bool representable) = 0;

 protected:
  ~InputJournal() = default;
};

}  // namespace state
