// The whole program: start-up, then reading after reading until the user
// declines to read again.
#pragma once

namespace program {

class Journal;

// One reading as the program runs it, on the program's session: the slot
// menu, the reading loop and the read-again question, `*again` its answer.
// False when the reading cannot go on; the session's stop says how the
// program ends. With a journal (--journal), the reading is kept in it until
// its end.
bool runReading(bool* again, Journal* journal = nullptr);

[[noreturn]] void runProgram(int argc, const char* const* argv);

}  // namespace program
