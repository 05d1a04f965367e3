#include "program/reading_journal.h"

#include <filesystem>
#include <string>

#include "platform/host_console.h"
#include "program/journal.h"
#include "state/reader_state.h"

namespace program {
namespace {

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

// Ctrl-C or the end of the input at a key: the reading was cut short, and
// its journal is kept for the next start.
bool cutShort(const state::Stop& stop) { return !stop.saysLine && !stop.colourReset; }

}  // namespace

void keepJournal(bool wanted, const std::vector<const char*>& args) {
  Journal kept;
  if (!wanted || !kept.open(placeOf(args))) runReadings(nullptr);
  if (!kept.offerToGoOn()) platform::endProcess(*state::session.host, 255);
  state::session.journal = &kept;
  runReadings(&kept);
}

void journalReadingBegins(Journal* journal) {
  if (journal != nullptr) journal->beginReading();
}

void journalReadingEnds(Journal* journal) {
  if (journal != nullptr) journal->endReading();
}

void journalReadingStops(Journal* journal) {
  if (journal != nullptr && !cutShort(state::session.stop)) journal->endReading();
}

}  // namespace program
