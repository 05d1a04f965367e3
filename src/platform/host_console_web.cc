// The host console of the WebAssembly build, linked instead of the terminal
// one: output bytes go to the page, which decodes and draws them; keys and the
// parameter line come from the page; process end tells the page and stops.
//
// The reader blocks in its key and line reads, deep inside the scene runner
// and the slot menu. Asyncify lets those reads await a promise of the page
// without changing any of that code, and it runs on the page's own thread,
// so the site works from any static host. A worker blocking in Atomics.wait
// would need shared memory, which browsers give only to pages served with
// cross-origin isolation headers that a plain static host does not send.
//
// Keys come two ways. A key pressed while the reader waits is the DOS key
// call: whatever came before the wait is gone. Keys a script types
// (reader.typeKeys in web/reader.js) are the page's counterpart of piped
// input: a stream read in order, nothing discarded, lines up to LF. A read
// that finds a typed byte waiting takes it at once, without suspending: only
// a read with nothing typed goes through Asyncify, so a script costs what
// the reader's own steps cost.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/copy_bytes.h"
#include "platform/host_console.h"

namespace platform {

namespace {
constexpr std::size_t kOutputCapacity = 64 * 1024;
// Where the ESC bytes of the buffered output are, for the page. Its screen
// reads the escape sequences of all the output and the text only after the
// last erase, and finding the ESC bytes among the text is most of that work,
// done here eight bytes at a time. Beyond the capacity the list is dropped
// (-1) and the page searches the bytes itself.
constexpr std::size_t kEscapeCapacity = 8 * 1024;
// A parameter value holds 16 bytes; the rest of a longer line only has to
// show that it was longer.
constexpr std::size_t kLineCapacity = 1024;
}  // namespace

struct Host {
  // The page's own host; else a host of a tool's own (the studio's walks),
  // whose output is captured or dropped and whose input is what is supplied.
  bool standard = false;
  std::size_t outputLength = 0;
  int escapeCount = 0;
  std::string* capture = nullptr;
  const char* suppliedInput = nullptr;
  std::size_t suppliedLeft = 0;
  char output[kOutputCapacity] = {};
  std::uint32_t escapeOffsets[kEscapeCapacity] = {};
  char lineBuffer[kLineCapacity] = {};
};

void HostDeleter::operator()(Host* host) const { delete host; }

namespace {

constexpr std::size_t kShortWrite = 256;
constexpr std::uint8_t kCtrlC = 0x03;

constinit Host pageConsole{true};

// The page object `Module.host` is set up by the page's script before the
// reader starts (web/reader.js). The output is handed over as a view of the
// buffer, which the page copies only as far as it keeps it, with the list of
// its ESC bytes or null.
EM_JS(void, pageOutput,
      (const char* data, std::size_t size, const std::uint32_t* escapes, int count), {
        const offsets = count < 0 ? null : HEAPU32.subarray(escapes >> 2, (escapes >> 2) + count);
        Module.host.output(HEAPU8.subarray(data, data + size), offsets);
      });

// The next typed byte, or -1 when none is waiting.
EM_JS(int, pageTypedKey, (), { return Module.host.typedKey(); });

// The next typed line, without its line end, at most `capacity` bytes of it
// copied; the result is its whole length, or -1 while no whole line is
// waiting.
EM_JS(int, pageTypedLine, (char* buffer, int capacity), {
  const bytes = Module.host.typedLine();
  if (!bytes) return -1;
  HEAPU8.set(bytes.subarray(0, capacity), buffer);
  return bytes.length;
});

// The two reads that suspend the reader, the only imports Asyncify is told
// about (web/CMakeLists.txt). The reader goes on from the page's promise
// and may end before it suspends again: the runtime's exit then unwinds it
// with an ExitStatus, which is how an ended reader stops, not an error.

// One key byte, from a key pressed while the reader waits; keys pressed
// before the wait are not kept, as the DOS key call discarded type-ahead.
EM_JS(int, pageKey, (), {
  return Asyncify.handleSleep(function(wakeUp) {
    Module.host.key().then(wakeUp).catch(function(error) {
      if (!(error instanceof ExitStatus)) throw error;
    });
  });
});

// One line in code page 932, at most `capacity` bytes of it copied; the
// result is its whole length, or -1 when the typed text has a character that
// code page 932 cannot hold.
EM_JS(int, pageLine, (char* buffer, int capacity), {
  return Asyncify.handleSleep(function(wakeUp) {
    Module.host.line()
        .then(function(bytes) {
          if (!bytes) return wakeUp(-1);
          HEAPU8.set(bytes.subarray(0, capacity), buffer);
          return wakeUp(bytes.length);
        })
        .catch(function(error) {
          if (!(error instanceof ExitStatus)) throw error;
        });
  });
});

// Hands the exit code to the page, which keeps the saves and shows the end
// after the reader has stopped. It does not suspend: a process end can come
// from almost anywhere in the reader (every error stop), and an await here
// would put all of those paths under Asyncify's instrumentation.
EM_JS(void, pageEnd, (int code), { Module.host.end(code); });

void deliver(Host& host, const char* data, std::size_t size) {
  if (size == 0) return;
  if (host.capture != nullptr) {
    host.capture->append(data, size);
  } else if (host.standard) {
    pageOutput(data, size, host.escapeOffsets, host.escapeCount);
  }
}

// Lists the ESC bytes of `n` bytes that go into the buffer at `at`. A word
// holds an ESC when it XOR eight ESC bytes has a zero byte, which
// (x - 0x01..01) & ~x & 0x80..80 shows.
void noteEscapes(Host& host, const char* from, std::size_t n, std::size_t at) {
  int& escapeCount = host.escapeCount;
  std::uint32_t* escapeOffsets = host.escapeOffsets;
  if (escapeCount < 0) return;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kEscapes = 0x1b * kOnes;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, from + i, 8);
      std::uint64_t x = word ^ kEscapes;
      if (((x - kOnes) & ~x & (0x80 * kOnes)) == 0) {
        i += 8;
        continue;
      }
    }
    for (std::size_t end = std::min(i + 8, n); i < end; ++i) {
      if (from[i] != '\x1b') continue;
      if (escapeCount == static_cast<int>(kEscapeCapacity)) {
        escapeCount = -1;
        return;
      }
      escapeOffsets[escapeCount++] = static_cast<std::uint32_t>(at + i);
    }
  }
}

}  // namespace

// The WebAssembly runtime starts with the file mode mask 0777, where a
// process started from a shell has 022: new user files would get no
// permission bits at all, and read back as read-only media.
void initConsole() { ::umask(022); }

Host& processHost() { return pageConsole; }

OwnedHost makeHost() { return OwnedHost(new Host); }

void writeOutput(Host& host, std::string_view bytes) {
  // Nearly every write is a line of a scene or a few bytes of a sequence,
  // and fits: copyBytes moves it with plain loads and stores, where a copy
  // of a run-time length is a call into the engine that costs more than
  // such a line.
  std::size_t n = bytes.size();
  if (n <= kShortWrite && kOutputCapacity - host.outputLength >= kShortWrite) {
    char* to = host.output + host.outputLength;
    const char* from = bytes.data();
    copyBytes(to, from, n);
    noteEscapes(host, from, n, host.outputLength);
    host.outputLength += n;
    return;
  }
  while (!bytes.empty()) {
    if (host.outputLength == kOutputCapacity) flushOutput(host);
    std::size_t part = std::min(bytes.size(), kOutputCapacity - host.outputLength);
    std::memcpy(host.output + host.outputLength, bytes.data(), part);
    noteEscapes(host, bytes.data(), part, host.outputLength);
    host.outputLength += part;
    bytes.remove_prefix(part);
  }
}

void writeOutputLine(Host& host, std::string_view bytes) {
  writeOutput(host, bytes);
  writeOutput(host, "\r\n");
}

void flushOutput(Host& host) {
  std::size_t size = host.outputLength;
  deliver(host, host.output, size);
  host.outputLength = 0;
  host.escapeCount = 0;
}

// A host of a tool's own reads only what is supplied to it.
int suppliedByte(Host& host) {
  if (host.suppliedLeft == 0) return -1;
  --host.suppliedLeft;
  return static_cast<std::uint8_t>(*host.suppliedInput++);
}

// Output is written out only before a wait: between typed keys nobody can
// see it, and the page draws once a frame in any case.
int readKeyByte(Host& host) {
  int typed;
  if (!host.standard) {
    flushOutput(host);
    typed = suppliedByte(host);
    if (typed < 0) return -1;
  } else {
    typed = pageTypedKey();
    if (typed < 0) {
      flushOutput(host);
      typed = pageKey();
    }
  }
  std::uint8_t key = static_cast<std::uint8_t>(typed);
  return key == kCtrlC ? -1 : key;
}

bool readInputLine(Host& host, std::string* line, bool* representable) {
  line->clear();
  *representable = true;
  if (!host.standard) {
    flushOutput(host);
    for (int byte = suppliedByte(host); byte != '\n'; byte = suppliedByte(host)) {
      if (byte < 0 || byte == kCtrlC) return false;
      if (line->size() < kLineCapacity) line->push_back(static_cast<char>(byte));
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
  int length = pageTypedLine(host.lineBuffer, static_cast<int>(kLineCapacity));
  if (length < 0) {
    flushOutput(host);
    length = pageLine(host.lineBuffer, static_cast<int>(kLineCapacity));
  }
  *representable = length >= 0;
  if (length < 0) return true;
  line->assign(host.lineBuffer, std::min(static_cast<std::size_t>(length), kLineCapacity));
  return line->find(static_cast<char>(kCtrlC)) == std::string::npos;
}

void endProcess(Host& host, int code) {
  flushOutput(host);
  flushOutput(pageConsole);
  pageEnd(code);
  emscripten_force_exit(code);
  __builtin_unreachable();
}

void captureOutput(Host& host, std::string* capture) {
  flushOutput(host);
  host.capture = capture;
}

void supplyInput(Host& host, std::string_view bytes) {
  host.suppliedInput = bytes.data();
  host.suppliedLeft = bytes.size();
}

}  // namespace platform

// The user files live in the runtime's file system in memory, and the page
// writes them to IndexedDB at the reader's next wait and at its end
// (web/reader.js). The runtime's own fsync would write the whole store there
// on every call, suspending the reader for it, which would put every path to
// a save, the scene runner's among them, under Asyncify's instrumentation.
// What a sync would add is done by the page.
extern "C" int fsync(int) { return 0; }
