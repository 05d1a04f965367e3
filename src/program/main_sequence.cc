/*
 * Starts up once, then repeats slot selection and reading until the user declines, and exits with
 * status 0.
 */
#include "program/main_sequence.h"

#include "console/console.h"
#include "interpreter/reading.h"
#include "program/reading_loop.h"
#include "program/slot_menu.h"
#include "program/start_up.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"

namespace program {

[[noreturn]] void runProgram(int argc, const char* const* argv) {
  interpreter::beginReading();
  startUp(argc, argv);
  do {
    scenario::freeIndex();
    state::reader.flags[0] = true;
    // Both colours are reset before `selectSlot`, which later passes them to the console.
    state::reader.auxColour = state::kDefaultColour;
    state::reader.textColour = state::kDefaultColour;
    program::selectSlot();
    readingLoop();
  } while (askReadAgain());
  console::exitProgram(0);
}

}  // namespace program
