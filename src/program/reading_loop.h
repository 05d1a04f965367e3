// The key loop of a reading: choices, Enter, the temporary save and its
// reopening, quitting, the key list, and the read-again question at the end.
#pragma once

#include <cstdint>

#include "interpreter/scene_runner.h"
#include "state/byte_string.h"

namespace program {

// The program's part in a reading's failures: the layers below record a
// stop and return false; the program then ends as the stop says. Returns
// when `wentOn`.
void goOnOrEnd(bool wentOn);
// What the program does once a run of scenes has come to `outcome`: a stop
// ends the process as it says, an end of the story saves the slot, closes
// the story and frees the index; choices are left to the reading loop.
void afterScenes(interpreter::SceneOutcome outcome);

// Handles keys until, after a key, the story is no longer open. May end the
// process (quit, or an error stop of what it calls).
void readingLoop();
// Writes the key list below the scene, with the text version when the index
// carries one.
void showHelp();
// Writes the end line and asks whether to read again; true for Y or y.
bool askReadAgain();

// The text version as the key list shows it: 10112 gives "1.12", 20105
// gives "1.05".
state::ByteString<32> formatVersion(std::int32_t version);

}  // namespace program
