// The command block at the head of a scene: commands that change flags and
// registers, guards that drop the next line, and the pass-over of a resumed
// scene. Works on the reader state it is given; owns nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "state/reader_state.h"

namespace interpreter {

// Carries out the block starting at the line in currentLine and leaves there
// the first line that is neither a command nor a guard. With resumePending
// set, passes over the block without effect. Clears resumePending. A block
// that runs off the end of the story is the error stop "KTB File address
// error." (false).
bool runCommandBlock(state::Session& session);

// Carries out one command line (kind "!"), read where it lies.
void runCommand(state::ReaderState& reader, std::string_view line);

}  // namespace interpreter
