// Start-up: the command line, the scenario's directory and base name, the
// check that the story file exists, and the switches. Writes the start-up
// variables of state/reader_state.h.
#pragma once

#include <string_view>

#include "state/reader_state.h"

namespace program {

// Directory part of a path up to and including its last backslash (the last
// byte is never taken as the separator), or empty.
state::Path splitDirectory(std::string_view path);
// The part behind that backslash, or the whole path.
state::Path splitName(std::string_view path);

// Reads the command line (arguments already split by the host). Returns when
// the story file exists and the switches are read; otherwise writes the usage
// line and ends through exitProgram(255).
void startUp(int argc, const char* const* argv);

}  // namespace program
