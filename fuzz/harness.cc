// The fuzz targets' harness. Their files live on the in-memory disk, and
// their keys are the console's supplied input.
#include "harness.h"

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
// The keys of the run, which the console reads as it would read a pipe.
std::string keysOfTheRun;
// The targets' console, whose output goes to the sink.
platform::OwnedHost targetHost = platform::makeHost();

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
  state::session.host = targetHost.get();
  state::scenarioDirectory.assign(scratchDirectory());
  state::saveDirectory.assign(scratchDirectory());
  state::scenarioName.assign("STORY");
  state::slotExtension.assign(".K01");
  interpreter::markReadingStart(state::reader);
}

void setKeys(std::string_view keys) {
  keysOfTheRun.assign(keys);
  platform::supplyInput(*targetHost, keysOfTheRun);
}

int runReader(const std::function<bool()>& body) {
  sink.clear();
  platform::captureOutput(*targetHost, &sink);
  const int code = body() ? -1 : state::session.stop.code;
  platform::flushOutput(*targetHost);
  platform::captureOutput(*targetHost, nullptr);
  return code;
}

const std::string& output() { return sink; }

}  // namespace fuzz
