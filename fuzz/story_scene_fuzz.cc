// Fuzzes the story reader, the label index and the scene runner together
// through the reading loop: an arbitrary story file and index, read from
// index entry 1 as a fresh slot would be, with keys from the input.
//
// Input: one byte of switches (bit 0 -DEBUG, bit 1 -NOCOL, bit 2 -NOCLS,
// bit 3 a resumed scene), two bytes (little-endian) giving the index's
// length, the index, one byte giving the number of keys, the keys, and the
// rest is the story file.
//
// Whatever the files hold, the run must come back, ended or stopped as the
// program would end, and the slot's user file must be either the one saved
// before or a whole new one: never cut short or gone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "interpreter/reading.h"
#include "interpreter/scene_runner.h"
#include "program/reading_loop.h"
#include "scenario/format.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace {

// A user file written to its end: 51 lines ending in CR LF. A label taken
// from the story may hold CR LF itself, so there may be more.
bool isWholeUserFile(const std::string& bytes) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == '\r' && bytes[i + 1] == '\n') ++lines;
  }
  return lines >= 51 && bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0;
}

// A used slot, saved earlier, that a broken reading must not spoil.
std::string earlierSave() {
  scenario::UserFileFields fields;
  fields.title = "EARLIER";
  fields.position = "START";
  fields.flags.fill(true);
  fields.registers = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  fields.resume = true;
  fields.textColour = 6;
  return scenario::userFileText(fields);
}

const std::string kEarlierSave = earlierSave();

// The start of a reading as the slot menu makes it for a fresh slot, then
// the reading loop and the question at its end. False when the reading
// could not go on; with no start scene, where the menu stops the program.
bool readFromTheStart() {
  if (!scenario::loadIndex(fuzz::story().index, state::session)) return false;
  if (fuzz::story().index.count < 1) return false;
  interpreter::startAtFirstScene(state::session);
  if (!scenario::openStory(state::session) ||
      !program::afterScenes(interpreter::startReading(state::session))) {
    return false;
  }
  if (state::storyOpen && (state::reader.choiceCount < 1 || state::reader.choiceCount > 6)) {
    std::abort();  // a shown scene always offers one to six choices
  }
  bool again = false;
  return program::readingLoop() && program::askReadAgain(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  std::uint8_t switches = input.byte();
  std::string_view index = input.bytes(input.twoBytes());
  std::string_view keys = input.bytes(input.byte());
  std::string_view story = input.rest();

  fuzz::writeScratchFile("STORY.KTB", story);
  fuzz::writeScratchFile("STORY.KTJ", index);
  fuzz::writeScratchFile("STORY.K01", kEarlierSave);
  fuzz::removeScratchFile("STORY.KT$");
  fuzz::resetReader();
  state::options.debug = (switches & 1) != 0;
  state::options.noCol = (switches & 2) != 0;
  state::options.noCls = (switches & 4) != 0;
  state::reader.resumePending = (switches & 8) != 0;
  state::reader.title.assign("TITLE");
  state::reader.parameters[0].name.assign("NAME");
  state::reader.parameters[0].value.assign("Taro%2");
  state::reader.parameters[1].value.assign("san");
  fuzz::setKeys(keys);

  fuzz::runReader(readFromTheStart);

  bool exists = false;
  std::string after = fuzz::readScratchFile("STORY.K01", &exists);
  if (!exists || (after != kEarlierSave && !isWholeUserFile(after))) std::abort();
  fuzz::resetReader();
  return 0;
}
