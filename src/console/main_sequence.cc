/*
 * Starts the reader once, then runs one reading after another until another is declined, and exits
 * with code 0.
 */
#include "console/main_sequence.h"

#include "console/console.h"
#include "console/reading_loop.h"
#include "console/start_up.h"
#include "scenario/label_index.h"
#include "state/reader_state.h"
#include "state/slot_menu.h"

namespace console {

[[noreturn]] void runProgram(int argc, const char* const* argv) {
  startUp(argc, argv);
  do {
    // These resets come before selectSlot, so whatever the slot choice changes still stands in
    // readingLoop.
    scenario::labelIndex.count = 0;
    state::reader.flags[0] = true;
    state::reader.auxColour = state::kDefaultColour;
    state::reader.textColour = state::kDefaultColour;
    state::selectSlot();
    readingLoop();
  } while (askReadAgain());
  exitProgram(0);
}

}  // namespace console
