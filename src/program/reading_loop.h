// The key loop of a reading: choices, Enter, the temporary save and its
// reopening, quitting, the key list, and the read-again question at the end.
#pragma once

#include <cstdint>

#include "interpreter/scene_runner.h"
#include "state/byte_string.h"

namespace program {

// Every step of the program below is false when the reading cannot go on:
// a stop of a layer below, Ctrl-C or the end of the input at a key, or the
// user's quit, recorded in the program's session (state::Stop) for the
// program to end with. Nothing is written or saved after that.

// What the program does once a run of scenes has come to `outcome`: an end
// of the story saves the slot, closes the story and frees the index;
// choices are left to the reading loop; a stop is false.
bool afterScenes(interpreter::SceneOutcome outcome);
// Handles keys until, after a key, the story is no longer open (true).
bool readingLoop();
// Writes the key list below the scene, with the text version when the index
// carries one.
void showHelp();
// Writes the end line and asks whether to read again: `*again` for Y or y.
bool askReadAgain(bool* again);
// The text version as the key list shows it: 10112 gives "1.12", 20105
// gives "1.05".
state::ByteString<32> formatVersion(std::int32_t version);

}  // namespace program
