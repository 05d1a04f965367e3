// The host console standing in for the DOS one: buffered standard output
// (passed through unchanged when it is not a terminal, converted for the
// terminal when it is), single raw keys with type-ahead discarded, a
// parameter line, and process end with the terminal restored. Owns the
// process's host value and the saved terminal modes; the buffers are each
// host value's. Two hosts implement it, chosen at link time:
// host_console.cc for a terminal, host_console_web.cc for the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The console of one reader: the output not yet written and where it goes,
// and the keys it takes. The process has one on its standard input and
// output (processHost), which initConsole prepares and which alone reads
// and writes the terminal; a tool that runs readings inside itself makes
// its own (makeHost), whose output it keeps (captureOutput) or lets go and
// whose keys it supplies (supplyInput). What belongs to the terminal itself,
// its modes and its encoding, is the process's. Each host defines it.
struct Host;
struct HostDeleter {
  void operator()(Host* host) const;
};
using OwnedHost = std::unique_ptr<Host, HostDeleter>;
Host& processHost();
// A host of a tool's own: its output goes nowhere until captured, and its
// input has ended until some is supplied.
OwnedHost makeHost();

// Detects whether standard input and output are terminals and prepares them;
// installs the handlers that, on every way out by a signal, remove the
// temporary file of a save under way and restore the terminal. SIGINT then
// ends the process with exit code 255, as Ctrl-C at a key does; on a
// terminal, Ctrl-C and Ctrl-\ raise their signals whenever no key or line
// is being read. Called once at program start, before anything is written
// or read. Safe to skip in unit tests that only write.
void initConsole();

// Appends bytes to the host's output buffer. The buffer is written out
// before every key or line read, when it fills, and at process end.
void writeOutput(Host& host, std::string_view bytes);
// The bytes followed by CR LF.
void writeOutputLine(Host& host, std::string_view bytes);
void flushOutput(Host& host);

// One key byte without echo. On a terminal, pending type-ahead is discarded
// first. -1 at byte 0x03 (Ctrl-C) or the end of input: the reader ends at
// once then, with exit code 255, writing nothing more and saving nothing.
int readKeyByte(Host& host);

// One line of input, in Shift-JIS: up to LF, a CR right before the LF
// dropped. On a terminal the line is typed with echo and line editing, in
// the terminal's encoding, and converted; `*representable` is false when
// the typed text has a character Shift-JIS cannot hold. False at the end of
// input, or 0x03 in the line, which end the reader like Ctrl-C at a key.
bool readInputLine(Host& host, std::string* line, bool* representable);

// Writes out the host's pending output (and the process's), restores the
// terminal and ends the process.
[[noreturn]] void endProcess(Host& host, int code);

// While a capture string is set, the host's flushed output is appended to
// it instead of going to standard output.
void captureOutput(Host& host, std::string* capture);
// From now on the host's key and line reads take `bytes`, as from a pipe,
// and then meet the end of the input, without a note of it; nothing read
// before is kept. The bytes must stay as they are while they are read.
void supplyInput(Host& host, std::string_view bytes);

}  // namespace platform
