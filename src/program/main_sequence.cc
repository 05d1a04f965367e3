#include "program/main_sequence.h"

#include "console/console.h"
#include "interpreter/reading.h"
#include "program/reading_loop.h"
#include "program/slot_menu.h"
#include "program/start_up.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace program {
namespace {

// The program's one story, in static storage: it starts closed and empty
// with no work at start-up.
constinit scenario::Story programStory{};

}  // namespace

bool runReading(bool* again) {
  scenario::freeIndex(state::session.story->index);
  interpreter::markReadingStart(state::reader);
  return selectSlot() && readingLoop() && askReadAgain(again);
}

[[noreturn]] void runProgram(int argc, const char* const* argv) {
  interpreter::beginReading(programStory);
  startUp(argc, argv);
  bool again = true;
  while (again) {
    if (!runReading(&again)) console::endWithStop(state::session);
  }
  console::exitProgram(0);
}

}  // namespace program
