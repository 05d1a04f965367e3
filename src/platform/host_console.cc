// The host console: one output buffer written with write(2), keys and lines
// read from standard input, and the terminal modes saved at start and put
// back on every way out.
#include "platform/host_console.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kOutputCapacity = 64 * 1024;
constexpr std::size_t kInputCapacity = 4 * 1024;
constexpr std::uint8_t kCtrlC = 0x03;

// The output of a whole scene fits, so showing it costs one write.
char outputBuffer[kOutputCapacity];
std::size_t outputLength = 0;

// Scripted keys arrive many to a read; on a terminal the buffer is not used,
// since pending input there is discarded, not kept.
char inputBuffer[kInputCapacity];
std::size_t inputPosition = 0;
std::size_t inputLength = 0;

bool stdinIsTerminal = false;
bool stdoutIsTerminal = false;
bool terminalModesSaved = false;
termios savedModes;
std::string* outputCapture = nullptr;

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

void restoreTerminal() {
  if (terminalModesSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
}

void enterRawMode() {
  if (::tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
  terminalModesSaved = true;
  termios raw = savedModes;
  // ICRNL off so that Enter arrives as CR, as DOS delivered it; ISIG off so
  // that Ctrl-C and Ctrl-Z are bytes the reader sees like any key.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

// Async-signal-safe: puts the modes back and dies of the same signal.
void restoreAndReraise(int signalNumber) {
  restoreTerminal();
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void installRestoreHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    ::sigaction(signalNumber, &action, nullptr);
  }
}

// False at the end of input.
bool fillInputBuffer() {
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, inputBuffer, kInputCapacity);
    if (got > 0) {
      inputPosition = 0;
      inputLength = static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;  // End of input, or an input that cannot be read.
  }
}

// The next byte of piped input; the end of input ends the process.
std::uint8_t nextBufferedByte() {
  if (inputPosition == inputLength && !fillInputBuffer()) endProcess(255);
  return static_cast<std::uint8_t>(inputBuffer[inputPosition++]);
}

std::uint8_t readTerminalKey() {
  // The keys typed while the text was being written are thrown away, as the
  // DOS key call with its flush did.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    endProcess(255);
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
  if (stdinIsTerminal) {
    enterRawMode();
    installRestoreHandlers();
  }
}

void writeOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    if (outputLength == kOutputCapacity) flushOutput();
    std::size_t room = kOutputCapacity - outputLength;
    std::size_t part = bytes.size() < room ? bytes.size() : room;
    std::memcpy(outputBuffer + outputLength, bytes.data(), part);
    outputLength += part;
    bytes.remove_prefix(part);
  }
}

void flushOutput() {
  if (outputLength == 0) return;
  if (outputCapture != nullptr) {
    outputCapture->append(outputBuffer, outputLength);
  } else {
    writeFully(STDOUT_FILENO, outputBuffer, outputLength);
  }
  outputLength = 0;
}

std::uint8_t readKeyByte() {
  flushOutput();
  std::uint8_t key = stdinIsTerminal ? readTerminalKey() : nextBufferedByte();
  if (key == kCtrlC) endProcess(255);
  return key;
}

std::string readInputLine(bool* representable) {
  flushOutput();
  *representable = true;
  std::string line;
  for (;;) {
    std::uint8_t byte = nextBufferedByte();
    if (byte == kCtrlC) endProcess(255);
    if (byte == '\n') break;
    line.push_back(static_cast<char>(byte));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void endProcess(int code) {
  flushOutput();
  restoreTerminal();
  ::_exit(code);
}

void captureOutputForTest(std::string* capture) {
  flushOutput();
  outputCapture = capture;
}

}  // namespace platform
