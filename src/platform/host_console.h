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
// first. Byte 0x03 (Ctrl-C), or the end of input, ends the process at once
// with exit code 255: nothing more is written and nothing is saved.
std::uint8_t readKeyByte();

// One line from standard input, in Shift-JIS: up to LF, a CR right before
// the LF dropped. On a terminal the line is typed with echo and line editing,
// in the terminal's encoding, and converted; `*representable` is false when
// the typed text has a character Shift-JIS cannot hold. The end of input, or
// 0x03 in the line, ends the process like Ctrl-C at a key read.
std::string readInputLine(bool* representable);

// Writes out pending output, restores the terminal and ends the process.
[[noreturn]] void endProcess(int code);

// For a host that runs the reader inside a larger process (the fuzz harness,
// the walker, in-process tests of the error stops): while a hook is set,
// endProcess writes out pending output and calls it instead of ending the
// process. The hook must not return (it throws or jumps back to its caller).
using EndProcessHook = void (*)(int code);
void setEndProcessHook(EndProcessHook hook);

// For the same hosts: while a capture string is set, flushed output is
// appended to it instead of going to standard output.
void captureOutput(std::string* capture);

}  // namespace platform
