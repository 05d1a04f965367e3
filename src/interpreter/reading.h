// Starting a reading: the one reset of the reader's core and the one start
// of a reading, which the program and every tool that runs readings share.
// Owns nothing itself.
#pragma once

#include "interpreter/scene_runner.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace interpreter {

// The program's session back to its start value, reading `story`, whose
// index is emptied and file closed. The program calls it before start-up;
// the test fixtures call it before each test.
void beginReading(scenario::Story& story);

// What every reading starts from before its slot is read into the state:
// flag 0 set, and the default colours.
void markReadingStart(state::ReaderState& reader);

// Puts a fresh slot's reading at the first scene of the index, which must
// have one.
void startAtFirstScene(state::Session& session);

// The first screen of a reading whose reader state is in place (a slot
// read, or a fresh slot put at the first scene) and whose story is open:
// the title line, the state's colours, then the scene at currentOffset.
SceneOutcome startReading(state::Session& session, RunObserver* observer = nullptr);

}  // namespace interpreter
