// Starting afresh: the one reset of the reader's core. Owns nothing itself.
#pragma once

#include "scenario/story_file.h"

namespace interpreter {

// The program's session back to its start value, reading `story`, whose
// index is emptied and file closed. The program calls it before start-up;
// the test fixtures call it before each test.
void beginReading(scenario::Story& story);

}  // namespace interpreter
