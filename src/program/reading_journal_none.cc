// The journal of reading_journal.h for a host that keeps its own (the page):
// none is kept here, and --journal changes nothing.
#include "program/reading_journal.h"

namespace program {

void keepJournal(bool, const std::vector<const char*>&) { runReadings(nullptr); }
void journalReadingBegins(Journal*) {}
void journalReadingEnds(Journal*) {}
void journalReadingStops(Journal*) {}

}  // namespace program
