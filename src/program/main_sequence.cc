#include "program/main_sequence.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "program/journal.h"
#include "program/reading_journal.h"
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

// The arguments with the journal switch taken out, wherever it stands;
// `*journal` when it was there.
std::vector<const char*> withoutJournalSwitch(int argc, const char* const* argv, bool* journal) {
  std::vector<const char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && argv[i] == kJournalSwitch) {
      *journal = true;
    } else {
      kept.push_back(argv[i]);
    }
  }
  return kept;
}

}  // namespace

bool runReading(bool* again, Journal* journal) {
  scenario::freeIndex(state::session.story->index);
  interpreter::markReadingStart(state::reader);
  journalReadingBegins(journal);
  if (!selectSlot() || !readingLoop()) return false;
  // The read-again key is no key of the reading.
  journalReadingEnds(journal);
  return askReadAgain(again);
}

void runReadings(Journal* journal) {
  bool again = true;
  while (again) {
    if (!runReading(&again, journal)) {
      journalReadingStops(journal);
      console::endWithStop(state::session);
    }
  }
  console::exitProgram(state::session, 0);
}

void runProgram(int argc, const char* const* argv) {
  interpreter::beginReading(programStory);
  bool journalWanted = false;
  std::vector<const char*> args = withoutJournalSwitch(argc, argv, &journalWanted);
  startUp(static_cast<int>(args.size()), args.data());
  keepJournal(journalWanted, args);
}

}  // namespace program
