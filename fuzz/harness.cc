// The fuzz targets' harness. POSIX is used directly here, as in the tests:
// the targets need a private directory and a standard input they control.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Thrown by the process-end hook and caught in runReader; the reader's code
// has no handlers of its own, so it unwinds straight back to the target.
struct ProcessEnded {
  int code;
};

[[noreturn]] void throwProcessEnded(int code) { throw ProcessEnded{code}; }

std::string sink;
std::string scratch;
std::size_t pendingKeys = 0;

void removeScratch() {
  std::error_code ignored;
  if (!scratch.empty()) fs::remove_all(scratch, ignored);
}

std::string scratchPath(std::string_view name) { return scratchDirectory() + std::string(name); }

}  // namespace

std::uint8_t InputReader::byte() {
  std::string_view b = bytes(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::size_t InputReader::twoBytes() {
  std::size_t low = byte();
  std::size_t high = byte();
  return low | high << 8;
}

std::string_view InputReader::bytes(std::size_t count) {
  count = std::min(count, size_ - position_);
  std::string_view out(data_ + position_, count);
  position_ += count;
  return out;
}

const std::string& scratchDirectory() {
  if (scratch.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zodedu-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    scratch = pattern + "/";
    std::atexit(removeScratch);
  }
  return scratch;
}

void writeScratchFile(std::string_view name, std::string_view bytes) {
  std::ofstream out(scratchPath(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string readScratchFile(std::string_view name, bool* exists) {
  std::ifstream in(scratchPath(name), std::ios::binary);
  *exists = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void removeScratchFile(std::string_view name) {
  std::error_code ignored;
  fs::remove_all(scratchPath(name), ignored);
}

std::string listScratchDirectory() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratchDirectory())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

void resetReader() {
  interpreter::beginReading();
  state::scenarioDirectory.assign(scratchDirectory());
  state::saveDirectory.assign(scratchDirectory());
  state::scenarioName.assign("STORY");
  state::slotExtension.assign(".K01");
  state::reader.flags[0] = true;
}

void setKeys(std::string_view keys) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  // A pipe holds far more than a fuzz input's keys, so this cannot block.
  if (::write(fds[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::abort();
  ::close(fds[1]);
  if (::dup2(fds[0], STDIN_FILENO) < 0) std::abort();
  ::close(fds[0]);
  pendingKeys = keys.size();
}

int runReader(const std::function<void()>& body) {
  platform::setEndProcessHook(throwProcessEnded);
  sink.clear();
  platform::captureOutput(&sink);
  int code = -1;
  try {
    body();
  } catch (const ProcessEnded& ended) {
    code = ended.code;
  }
  // Every read takes one key or meets the end of input, which ends the
  // "process" again; after this many reads nothing of the keys is left in
  // the console's buffer.
  for (std::size_t i = 0; i <= pendingKeys; ++i) {
    try {
      platform::readKeyByte();
    } catch (const ProcessEnded&) {
    }
  }
  pendingKeys = 0;
  platform::flushOutput();
  platform::captureOutput(nullptr);
  return code;
}

const std::string& output() { return sink; }

}  // namespace fuzz
