// The host console standing in for the DOS one: buffered standard output
// (passed through unchanged when it is not a terminal, converted for the
// terminal when it is), single raw keys with type-ahead discarded, a
// parameter line, and process end with the terminal restored. Owns the output
// buffer and the saved terminal modes. Two hosts implement it, chosen at
// link time: host_console.cc for a terminal, host_console_web.cc for the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Detects whether standard input and output are terminals and prepares them;
// installs the handlers that, on every way out by a signal, remove the
// temporary file of a save under way and restore the terminal. SIGINT then
// ends the process with exit code 255, as Ctrl-C at a key does; on a
// terminal, Ctrl-C and Ctrl-\ raise their signals whenever no key or line
// is being read. Called once at program start, before anything is written
// or read. Safe to skip in unit tests that only write.
void initConsole();

// Appends bytes to the output buffer. The buffer is written out before every
// key or line read, when it fills, and at process end.
void writeOutput(std::string_view bytes);
// The bytes followed by CR LF.
void writeOutputLine(std::string_view bytes);
void flushOutput();

// One key byte without echo. On a terminal, pending type-ahead is discarded
// first. -1 at byte 0x03 (Ctrl-C) or the end of input: the reader ends at
// once then, with exit code 255, writing nothing more and saving nothing.
int readKeyByte();

// One line from standard input, in Shift-JIS: up to LF, a CR right before
// the LF dropped. On a terminal the line is typed with echo and line editing,
// in the terminal's encoding, and converted; `*representable` is false when
// the typed text has a character Shift-JIS cannot hold. False at the end of
// input, or 0x03 in the line, which end the reader like Ctrl-C at a key.
bool readInputLine(std::string* line, bool* representable);

// Writes out pending output, restores the terminal and ends the process.
[[noreturn]] void endProcess(int code);

// For a host that runs the reader inside a larger process (the fuzz harness,
// the walker): while a capture string is set, flushed output is appended to
// it instead of going to standard output.
void captureOutput(std::string* capture);
// For the same hosts, on the terminal host: from now on the key and line
// reads take `bytes`, as from a pipe, and then meet the end of the input,
// without a note of it; nothing read before is kept. The bytes must stay as
// they are while they are read.
void supplyInput(std::string_view bytes);

}  // namespace platform
