// zodedu_bench_floor: the least a reader can do for a benchmark reading. It
// takes the same key stream and writes the reader's own screens, but knows
// every scene's offset, length and targets from the plan instead of
// interpreting the story, and takes the screens from a recording of the
// reader's output for the same keys instead of making them: per transition
// it reads keys from a 4 KB input buffer, reads each scene shown with one
// positioned read of exactly its bytes, and writes that visit's recorded
// screen with one write. Saves replace the file durably, as the reader does.
// The end of input ends it with 255, quitting with 0, a key stream longer
// than the recording with 3.
//
// The recording is the reader's output from its start: the slot list and
// the parameter entry, then one screen per scene shown, each from its
// screen clear to the next. It may go on past the keys given (a reading cut
// short shows a prefix of the same screens).
//
//   zodedu_bench_floor NAME PLAN SCREENS      (in the scenario's directory)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/format.h"
#include "story_builder.h"

namespace {

constexpr std::size_t kInputBytes = 4096;
constexpr std::size_t kSceneBytes = 64 * 1024;
constexpr std::string_view kClear = "\x1b[2J";
// The recording is given back in steps of this many bytes written: one call
// every few hundred screens.
constexpr std::size_t kReleaseBytes = 256 * 1024;

struct Floor {
  std::string name;
  std::vector<bench::PlanEntry> plan;
  int story = -1;
  std::string title;
  // The recording, and where the next screen to write begins in it.
  const char* screens = nullptr;
  std::size_t screensSize = 0;
  std::size_t screenAt = 0;
  // The recording before this has been written and given back, so that
  // its pages do not count as the floor's memory.
  std::size_t releasedTo = 0;
  std::string output;
  char input[kInputBytes];
  std::size_t inputLength = 0, inputPosition = 0;
  char scene[kSceneBytes];
};

void writeAll(const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, size);
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void flush(Floor& floor) {
  writeAll(floor.output.data(), floor.output.size());
  floor.output.clear();
}

char nextKey(Floor& floor) {
  if (!floor.output.empty()) flush(floor);
  if (floor.inputPosition == floor.inputLength) {
    ssize_t n = read(STDIN_FILENO, floor.input, kInputBytes);
    if (n <= 0) std::exit(255);
    floor.inputLength = static_cast<std::size_t>(n);
    floor.inputPosition = 0;
  }
  return floor.input[floor.inputPosition++];
}

// open, read to the end, close; the file's bytes or nothing.
std::string readFile(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0) bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

// The recording mapped whole; its pages come in as the screens are written.
bool mapScreens(Floor& floor, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) return false;
  void* map = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  floor.screens = static_cast<const char*>(map);
  floor.screensSize = static_cast<std::size_t>(info.st_size);
  return true;
}

// Where the screen clear after `from` begins, or the recording's end.
std::size_t nextClear(const Floor& floor, std::size_t from) {
  if (from + kClear.size() >= floor.screensSize) return floor.screensSize;
  const void* at = memmem(floor.screens + from + kClear.size(),
                          floor.screensSize - from - kClear.size(), kClear.data(), kClear.size());
  return at == nullptr ? floor.screensSize
                       : static_cast<std::size_t>(static_cast<const char*>(at) - floor.screens);
}

// Writes the next `count` screens of the recording in one write.
void writeScreens(Floor& floor, int count) {
  if (floor.screenAt >= floor.screensSize) {
    std::fputs("zodedu_bench_floor: the keys go past the recording\n", stderr);
    std::exit(3);
  }
  std::size_t end = floor.screenAt;
  for (int k = 0; k < count; ++k) end = nextClear(floor, end);
  flush(floor);
  writeAll(floor.screens + floor.screenAt, end - floor.screenAt);
  floor.screenAt = end;
  if (floor.screenAt - floor.releasedTo >= kReleaseBytes) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t to = floor.screenAt - floor.screenAt % page;
    madvise(const_cast<char*>(floor.screens) + floor.releasedTo, to - floor.releasedTo,
            MADV_DONTNEED);
    floor.releasedTo = to;
  }
}

// Reads the scene the label shows, and those its jumps lead to; returns the
// label the reader then holds.
int readScene(Floor& floor, int label) {
  for (;;) {
    const bench::PlanEntry& entry = floor.plan[label % floor.plan.size()];
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(entry.length), kSceneBytes);
    if (pread(floor.story, floor.scene, length, entry.offset) != static_cast<ssize_t>(length)) {
      std::exit(2);
    }
    if (entry.jump < 0) return label;
    label = entry.jump;
  }
}

bool confirm(Floor& floor, const char* statement) {
  floor.output += statement;
  for (;;) {
    char key = nextKey(floor);
    if (key == 'Y' || key == 'y' || key == 'N' || key == 'n') {
      floor.output += "\r\n";
      return key == 'Y' || key == 'y';
    }
  }
}

void save(Floor& floor, const std::string& path, int label) {
  const std::string position = bench::labelText(label);
  scenario::UserFileFields fields;
  fields.title = floor.title;
  fields.position = position;
  fields.resume = true;
  fields.textColour = state::kDefaultColour;
  const std::string text = scenario::userFileText(fields);
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::exit(255);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = fsync(fd) == 0 && ok;
  close(fd);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) std::exit(255);
  int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: zodedu_bench_floor NAME PLAN SCREENS\n", stderr);
    return 2;
  }
  static Floor floor;
  floor.name = argv[1];
  // The slot list needs every user file's first line.
  for (char slot = '1'; slot <= '4'; ++slot) readFile(floor.name + ".K0" + slot);
  char slot = 0;
  while (slot < '1' || slot > '4') slot = nextKey(floor);
  std::string index = readFile(floor.name + ".KTJ");
  std::string user = readFile(floor.name + ".K0" + std::string(1, slot));
  floor.title = user.substr(0, user.find('\r'));
  while (nextKey(floor) != '\n') {
  }
  if (index.empty() || !bench::readPlan(readFile(argv[2]), &floor.plan) ||
      !mapScreens(floor, argv[3])) {
    std::fputs("zodedu_bench_floor: cannot read the index, the plan or the recording\n", stderr);
    return 2;
  }
  floor.story = open((floor.name + ".KTB").c_str(), O_RDONLY | O_CLOEXEC);
  if (floor.story < 0) return 2;
  // The slot list and the parameter entry, then the first scene's screen.
  int label = readScene(floor, 0);
  writeScreens(floor, 2);
  for (;;) {
    char key = nextKey(floor);
    if (key >= '1' && key <= '6') {
      label = readScene(floor, floor.plan[label % floor.plan.size()].choices[key - '1']);
      writeScreens(floor, 1);
    } else if (key == '7') {
      if (confirm(floor, "TEMPORARY SAVE? (Y/N)")) save(floor, floor.name + ".KT$", label);
    } else if (key == '9' || key == 'Q' || key == 'q') {
      if (confirm(floor, "QUIT? (Y/N)")) {
        save(floor, floor.name + ".K0" + std::string(1, slot), label);
        flush(floor);
        return 0;
      }
    }
  }
}
