#include "program/main_sequence.h"

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "program/journal.h"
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

// Ctrl-C or the end of the input at a key: the reading was cut short, and
// its journal is kept for the next start.
bool cutShort(const state::Stop& stop) { return !stop.saysLine && !stop.colourReset; }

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

// Where and how the book was opened: a journal is taken up only by a
// reading opened the same way.
std::string placeOf(const std::vector<const char*>& args) {
  std::error_code error;
  std::string place = std::filesystem::current_path(error).string();
  for (std::size_t i = 1; i < args.size(); ++i) {
    place.push_back('\0');
    place.append(args[i]);
  }
  return place;
}

}  // namespace

bool runReading(bool* again, Journal* journal) {
  scenario::freeIndex(state::session.story->index);
  interpreter::markReadingStart(state::reader);
  if (journal != nullptr) journal->beginReading();
  if (!selectSlot() || !readingLoop()) return false;
  // The read-again key is no key of the reading.
  if (journal != nullptr) journal->endReading();
  return askReadAgain(again);
}

[[noreturn]] void runProgram(int argc, const char* const* argv) {
  interpreter::beginReading(programStory);
  bool journalWanted = false;
  std::vector<const char*> args = withoutJournalSwitch(argc, argv, &journalWanted);
  startUp(static_cast<int>(args.size()), args.data());
  Journal kept;
  Journal* journal = nullptr;
  if (journalWanted && kept.open(placeOf(args))) {
    if (!kept.offerToGoOn()) platform::endProcess(*state::session.host, 255);
    journal = &kept;
    state::session.journal = journal;
  }
  bool again = true;
  while (again) {
    if (!runReading(&again, journal)) {
      if (journal != nullptr && !cutShort(state::session.stop)) journal->endReading();
      console::endWithStop(state::session);
    }
  }
  console::exitProgram(state::session, 0);
}

}  // namespace program
