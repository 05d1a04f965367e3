// The fuzz targets' harness. POSIX is used directly here, as in the tests:
// the targets need a standard input they control. Their files live on the
// in-memory disk.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "platform/memory_disk.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace fuzz {
namespace {

std::string sink;
scenario::Story targetStory{};
// The scratch directory lies on the in-memory disk that the fuzz targets
// link in place of the host's files.
const std::string kScratch = "/zodedu-fuzz/";
// Ctrl-C bytes among the keys of the run: each ends the "process" when it
// is read, as the end of input does.
std::size_t pendingCtrlC = 0;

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

const std::string& scratchDirectory() { return kScratch; }

void writeScratchFile(std::string_view name, std::string_view bytes) {
  platform::putMemoryFile(scratchPath(name), bytes);
}

std::string readScratchFile(std::string_view name, bool* exists) {
  std::string bytes;
  *exists = platform::getMemoryFile(scratchPath(name), &bytes);
  return bytes;
}

void removeScratchFile(std::string_view name) { platform::removeMemoryFile(scratchPath(name)); }

std::string listScratchDirectory() { return platform::listMemoryFiles(); }

scenario::Story& story() { return targetStory; }

void resetReader() {
  interpreter::beginReading(targetStory);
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
  pendingCtrlC = static_cast<std::size_t>(std::count(keys.begin(), keys.end(), '\x03'));
}

int runReader(const std::function<bool()>& body) {
  sink.clear();
  platform::captureOutput(&sink);
  const int code = body() ? -1 : state::session.stop.code;
  // What is left of the keys is read away, so that no run sees the keys of
  // another: every read takes one key or meets the end of input, and each
  // meeting, like each Ctrl-C, reads as no key. Once more of those have
  // come than there are Ctrl-C bytes, the end of input was met and nothing
  // of the keys is left in the console's buffer.
  for (std::size_t ends = 0; ends <= pendingCtrlC;) {
    if (platform::readKeyByte() < 0) ++ends;
  }
  pendingCtrlC = 0;
  platform::flushOutput();
  platform::captureOutput(nullptr);
  return code;
}

const std::string& output() { return sink; }

}  // namespace fuzz
