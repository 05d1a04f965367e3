// The host console: host values with an output buffer each, the process's
// written with write(2) and reading its keys and lines from standard input,
// and the terminal modes saved at start and put back on every way out.
#include "platform/host_console.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/copy_bytes.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace platform {

namespace {
constexpr std::size_t kOutputCapacity = 64 * 1024;
constexpr std::size_t kInputCapacity = 4 * 1024;
}  // namespace

struct Host {
  // Standard input and output of the process, and the terminal when they
  // are one; else a host of a tool's own, whose output is captured or
  // dropped and whose input is only what is supplied.
  bool standard = false;
  // The output of a whole scene fits, so showing it costs one write.
  std::size_t outputLength = 0;
  std::string* capture = nullptr;
  // Scripted keys arrive many to a read; on a terminal the buffer is not
  // used, since pending input there is discarded, not kept.
  std::size_t inputPosition = 0;
  std::size_t inputLength = 0;
  // Input supplied in place of standard input (supplyInput): what is left.
  bool inputSupplied = false;
  const char* suppliedInput = nullptr;
  std::size_t suppliedLeft = 0;
  char output[kOutputCapacity] = {};
  char input[kInputCapacity] = {};
};

void HostDeleter::operator()(Host* host) const { delete host; }

namespace {

constexpr std::uint8_t kCtrlC = 0x03;
constexpr char kResetAttributes[] = "\x1b[0m";

// The host of the process's standard input and output.
constinit Host processConsole{true};

bool stdinIsTerminal = false;
bool stdoutIsTerminal = false;
// The terminal's encoding; the reader's own is code page 932.
bool terminalSpeaksShiftJis = false;
std::optional<TerminalFilter> terminalFilter;
std::string terminalBytes;

// The modes found at start, the raw ones for keys and the cooked ones for
// the line entry. `activeModes` names the ones in force, for the handler
// that puts them back after the process was stopped and continued.
termios savedModes;
termios rawModes;
termios busyModes;
termios lineModes;
bool terminalModesSaved = false;
const termios* volatile activeModes = nullptr;

void writeFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;  // Output errors are not reported; the reader goes on.
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

void deliver(Host& host, std::string_view bytes) {
  if (bytes.empty()) return;
  if (host.capture != nullptr) {
    host.capture->append(bytes);
  } else if (host.standard) {
    writeFully(STDOUT_FILENO, bytes.data(), bytes.size());
  }
}

void useModes(const termios* modes) {
  activeModes = modes;
  ::tcsetattr(STDIN_FILENO, TCSANOW, modes);
}

// Everything here is async-signal-safe: it runs from the signal handlers.
void restoreTerminal() {
  if (terminalModesSaved) {
    activeModes = nullptr;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
  }
  if (stdoutIsTerminal) writeFully(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
}

// A save cut off by a signal must not leave its temporary file behind.
// Ctrl-C ends the reader as it does at a key: exit code 255, nothing saved.
void endBySignal(int signalNumber) {
  removePendingTemporary();
  restoreTerminal();
  if (signalNumber == SIGINT) ::_exit(255);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Whoever stopped the process (a debugger, kill -STOP) may have let the
// shell reset the terminal meanwhile.
void reapplyModes(int) {
  const termios* modes = activeModes;
  if (modes != nullptr) ::tcsetattr(STDIN_FILENO, TCSANOW, modes);
}

void installSignalHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = endBySignal;
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
  action.sa_handler = reapplyModes;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGCONT, &action, nullptr);
}

void prepareTerminalModes() {
  if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
  terminalModesSaved = true;

  rawModes = savedModes;
  // ICRNL off so that Enter arrives as CR, as DOS delivered it; ISIG and
  // IXON off so that Ctrl-C, Ctrl-Z and Ctrl-S are keys like any other.
  rawModes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  rawModes.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  // The reader ends its lines with CR LF itself; the terminal gets the
  // control bytes exactly as the DOS console did, a lone LF included.
  rawModes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  rawModes.c_cc[VMIN] = 1;
  rawModes.c_cc[VTIME] = 0;

  // Between key reads the reader may be busy for a while (a long scene, a
  // slow disk), and Ctrl-C and Ctrl-\ must still reach it: the terminal
  // turns them into signals then. Job control stays off, as under DOS.
  busyModes = rawModes;
  busyModes.c_lflag |= ISIG;
  busyModes.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  busyModes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif

  // The line entry lets the terminal echo and edit. Ctrl-C stays a byte, and
  // ends the line at once (as a second end-of-line character) so that the
  // reader sees it without waiting for Enter.
  lineModes = savedModes;
  lineModes.c_lflag |= ICANON | ECHO | ECHOE | ECHOK;
  lineModes.c_lflag &= ~static_cast<tcflag_t>(ISIG | ECHONL);
  lineModes.c_iflag |= ICRNL;
  lineModes.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
#ifdef IUTF8
  // Lets erase take back a whole UTF-8 character.
  if (!terminalSpeaksShiftJis) lineModes.c_iflag |= IUTF8;
#endif
  lineModes.c_oflag |= OPOST | ONLCR;
  lineModes.c_cc[VEOL] = kCtrlC;
  if (lineModes.c_cc[VEOF] == 0) lineModes.c_cc[VEOF] = 0x04;
  if (lineModes.c_cc[VERASE] == 0) lineModes.c_cc[VERASE] = 0x7F;

  useModes(&busyModes);
}

// False at the end of input.
bool fillInputBuffer(Host& host) {
  if (host.inputSupplied || !host.standard) {
    if (host.suppliedLeft == 0) return false;
    const std::size_t part =
        host.suppliedLeft < kInputCapacity ? host.suppliedLeft : kInputCapacity;
    std::memcpy(host.input, host.suppliedInput, part);
    host.suppliedInput += part;
    host.suppliedLeft -= part;
    host.inputPosition = 0;
    host.inputLength = part;
    return true;
  }
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, host.input, kInputCapacity);
    if (got > 0) {
      host.inputPosition = 0;
      host.inputLength = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;  // End of input, or an input that cannot be read.
  }
}

// Scripted play that runs out of keys ends like Ctrl-C; standard output
// keeps its exact bytes, so the reason goes to standard error.
void noteInputEnded(const char* awaited) {
  std::string note = std::string("zodedu: the input ended while ") + awaited +
                     " was awaited (through a pipe, Enter is the byte CR, 0x0D; a typed "
                     "answer ends with LF, 0x0A)\n";
  ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
  (void)ignored;
}

// The next byte of piped input, or -1 at the end of input.
int nextBufferedByte(Host& host, const char* awaited) {
  if (host.inputPosition == host.inputLength && !fillInputBuffer(host)) {
    if (host.standard && !host.inputSupplied) noteInputEnded(awaited);
    return -1;
  }
  return static_cast<std::uint8_t>(host.input[host.inputPosition++]);
}

// The keys typed ahead are thrown away, as the DOS key call with its flush
// did. They go before the screen is written rather than after, so that a key
// pressed once the prompt shows is never lost, however fast it comes.
int readTerminalKey(Host& host) {
  if (terminalModesSaved) useModes(&rawModes);
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  flushOutput(host);
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      if (terminalModesSaved) useModes(&busyModes);
      return byte;
    }
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Only the first bytes of a line can count (a parameter value holds 16), so
// an endless line must not grow without bound: the rest of it is read and
// dropped up to its line end.
constexpr std::size_t kKeptLineBytes = 1024;

bool readPipedLine(Host& host, std::string* line) {
  flushOutput(host);
  for (;;) {
    int byte = nextBufferedByte(host, "a line");
    if (byte < 0 || byte == kCtrlC) return false;
    if (byte == '\n') break;
    if (line->size() < kKeptLineBytes) line->push_back(static_cast<char>(byte));
  }
  return true;
}

// False at the end of input or Ctrl-C; the terminal keeps the line modes
// then, which the end of the process puts back as they were found.
bool readTerminalLine(Host& host, std::string* line) {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  if (terminalModesSaved) useModes(&lineModes);
  flushOutput(host);
  for (;;) {
    char chunk[512];
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    std::string_view part(chunk, static_cast<std::size_t>(got));
    if (part.find(static_cast<char>(kCtrlC)) != std::string_view::npos) return false;
    bool ended = part.back() == '\n';
    if (ended) part.remove_suffix(1);
    if (line->size() < kKeptLineBytes) {
      line->append(part.substr(0, kKeptLineBytes - line->size()));
    }
    if (ended) break;
  }
  if (terminalModesSaved) useModes(&busyModes);
  return true;
}

// Appends bytes that fit, with the short moves of copyBytes: most pieces
// are colours, prefixes and lines of a scene.
inline void appendFitting(Host& host, std::string_view bytes) {
  copyBytes(host.output + host.outputLength, bytes.data(), bytes.size());
  host.outputLength += bytes.size();
}

// Kept apart so that the common case above saves no registers.
[[gnu::noinline]] void writeOutputInParts(Host& host, std::string_view bytes) {
  while (!bytes.empty()) {
    if (host.outputLength == kOutputCapacity) flushOutput(host);
    std::size_t room = kOutputCapacity - host.outputLength;
    std::size_t part = bytes.size() < room ? bytes.size() : room;
    std::memcpy(host.output + host.outputLength, bytes.data(), part);
    host.outputLength += part;
    bytes.remove_prefix(part);
  }
}

}  // namespace

void initConsole() {
  stdinIsTerminal = ::isatty(STDIN_FILENO) == 1;
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  // A save beyond the file-size limit must fail with an error the reader
  // reports, not kill it. A vanished reader of the output is an output
  // error like any other, and output errors are not reported.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  installSignalHandlers();
  if (!stdinIsTerminal && !stdoutIsTerminal) return;
  terminalSpeaksShiftJis = isShiftJisCharset(environmentCharset());
  if (stdoutIsTerminal) terminalFilter.emplace(!terminalSpeaksShiftJis);
  if (stdinIsTerminal) prepareTerminalModes();
}

Host& processHost() { return processConsole; }

OwnedHost makeHost() { return OwnedHost(new Host); }

void writeOutput(Host& host, std::string_view bytes) {
  // A scene writes a few dozen short pieces, which nearly always fit.
  if (bytes.size() <= kOutputCapacity - host.outputLength) {
    appendFitting(host, bytes);
    return;
  }
  writeOutputInParts(host, bytes);
}

void writeOutputLine(Host& host, std::string_view bytes) {
  if (bytes.size() + 2 <= kOutputCapacity - host.outputLength) {
    appendFitting(host, bytes);
    host.output[host.outputLength] = '\r';
    host.output[host.outputLength + 1] = '\n';
    host.outputLength += 2;
    return;
  }
  writeOutputInParts(host, bytes);
  writeOutputInParts(host, "\r\n");
}

void flushOutput(Host& host) {
  if (host.outputLength == 0) return;
  std::string_view pending(host.output, host.outputLength);
  host.outputLength = 0;
  if (!terminalFilter || !host.standard || host.capture != nullptr) {
    deliver(host, pending);
    return;
  }
  terminalBytes.clear();
  terminalFilter->feed(pending, &terminalBytes);
  deliver(host, terminalBytes);
}

// Only the process's host reads the terminal.
bool onTerminal(const Host& host) {
  return host.standard && !host.inputSupplied && stdinIsTerminal;
}

int readKeyByte(Host& host) {
  int key;
  if (onTerminal(host)) {
    key = readTerminalKey(host);
  } else {
    flushOutput(host);
    key = nextBufferedByte(host, "a key");
  }
  return key == kCtrlC ? -1 : key;
}

bool readInputLine(Host& host, std::string* line, bool* representable) {
  *representable = true;
  line->clear();
  const bool terminal = onTerminal(host);
  if (!(terminal ? readTerminalLine(host, line) : readPipedLine(host, line))) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (!terminal || terminalSpeaksShiftJis) return true;
  std::string cp932;
  *representable = utf8ToCp932(*line, &cp932);
  *line = std::move(cp932);
  return true;
}

void endProcess(Host& host, int code) {
  flushOutput(host);
  flushOutput(processConsole);
  if (terminalFilter) {
    terminalBytes.clear();
    terminalFilter->finish(&terminalBytes);
    deliver(processConsole, terminalBytes);
  }
  restoreTerminal();
  ::_exit(code);
}

void supplyInput(Host& host, std::string_view bytes) {
  host.inputSupplied = true;
  host.suppliedInput = bytes.data();
  host.suppliedLeft = bytes.size();
  host.inputPosition = 0;
  host.inputLength = 0;
}

void captureOutput(Host& host, std::string* capture) {
  flushOutput(host);
  host.capture = capture;
}

}  // namespace platform
