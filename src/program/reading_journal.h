// The journal of the readings (--journal) as the main sequence keeps it,
// chosen at link time: the terminal's reader keeps one (reading_journal.cc,
// over journal.h); the page keeps its own in the browser and links
// reading_journal_none.cc, which keeps none. Owns nothing: the journal is a
// value on the stack of keepJournal.
#pragma once

#include <vector>

namespace program {

class Journal;

// Opens the journal when `wanted` (after start-up, with the arguments left
// once the switch is out) and offers to go on with an unfinished reading,
// then hands it to runReadings, null when there is none. Ends the process
// when the input ends at that question.
[[noreturn]] void keepJournal(bool wanted, const std::vector<const char*>& args);

// A reading begins, ends, or stops (with the session's stop saying how).
void journalReadingBegins(Journal* journal);
void journalReadingEnds(Journal* journal);
void journalReadingStops(Journal* journal);

// The readings, one after another: main_sequence.cc.
[[noreturn]] void runReadings(Journal* journal);

}  // namespace program
