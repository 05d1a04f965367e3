// Screen and keyboard primitives of the reader: text out, clearing the
// screen, colours, single keys, the Y/N question and the one exit routine.
// Owns no globals of its own; every call takes the session whose console
// (its host) it writes to and reads from, whose options it follows and whose
// colours it sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/reader_state.h"

namespace console {

void write(const state::Session& session, std::string_view bytes);
// The bytes followed by CR LF.
void writeLine(const state::Session& session, std::string_view bytes);

// One key byte, type-ahead discarded first, nothing echoed. False at Ctrl-C
// or the end of the input, the end recorded in the session (code 255,
// nothing more written, no colour reset).
bool readKey(state::Session& session, std::uint8_t* key);
// One line of input (platform::readInputLine); false as readKey is.
bool readLine(state::Session& session, std::string* line, bool* representable);
// Writes the Y/N prompt, takes keys until Y, N, y or n, ends the line.
// `*yes` for Y and y. False as readKey is.
bool confirm(state::Session& session, bool* yes);
// The erase sequence, or five empty lines under -NOCLS.
void clearScreen(const state::Session& session);
// Writes the colour's escape sequence (nothing under -NOCOL) and stores the
// number, modulo 256, in textColour.
void setColour(state::Session& session, int colour);
void setAuxColour(state::Session& session, std::uint8_t colour);
// Writes the colour reset (nothing under -NOCOL) and ends the process.
[[noreturn]] void exitProgram(const state::Session& session, std::uint8_t code);

// The error stop of the reader, recorded in `session` (state::Stop) unless
// one is already: the message as one line, then exitProgram(255). Returns;
// the caller gives up its work and reports that it could not go on. Always
// false, so that a caller can return it.
bool stopReading(state::Session& session, std::string_view message);
// The same with the file concerned after the message, on the same line.
bool stopReading(state::Session& session, std::string_view message, std::string_view file);
// The one stop that ends at once after its line, without the colour reset:
// a broken automatic jump, as the old reader ended on one.
bool stopReadingWithoutColourReset(state::Session& session, std::string_view message);
// The end of the reading with `code`, nothing said, the colour reset: the
// user's own quit, or the program's end. Always false.
bool endReading(state::Session& session, std::uint8_t code);
// For the program: writes the line of the session's stop and ends the
// process as it says.
[[noreturn]] void endWithStop(const state::Session& session);
// For the program's own stops: stopReading, then endWithStop.
[[noreturn]] void errorStop(std::string_view message);
[[noreturn]] void errorStop(std::string_view message, std::string_view file);

// The escape sequence setColour writes for a colour number.
std::string_view colourSequence(int colour);

}  // namespace console
