// zodedu_bench_floor: the least a reader can do for the benchmark's
// playthrough. It takes the same key stream and makes the same screens out
// of raw scene bytes, but knows every scene's offset, length and targets from
// the plan instead of interpreting the story: per transition it reads keys
// from a 4 KB input buffer, reads each scene shown with one positioned read
// and writes the screen with one write. Saves replace the file durably, as
// the reader does. The end of input ends it with 255, quitting with 0.
//
//   zodedu_bench_floor NAME PLAN      (in the scenario's directory)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "story_builder.h"

namespace {

constexpr std::size_t kInputBytes = 4096;
constexpr std::size_t kSceneBytes = 64 * 1024;
constexpr std::size_t kFileBytes = 128 * 1024;

struct Floor {
  std::string name;
  std::vector<bench::PlanEntry> plan;
  int story = -1;
  std::string title;
  std::string output;
  char input[kInputBytes];
  std::size_t inputLength = 0, inputPosition = 0;
  char scene[kSceneBytes];
};

void flush(Floor& floor) {
  std::size_t done = 0;
  while (done < floor.output.size()) {
    ssize_t n = write(STDOUT_FILENO, floor.output.data() + done, floor.output.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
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

// open, one read, close; the file's bytes or nothing.
std::string readSmallFile(const std::string& path) {
  static char buffer[kFileBytes];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

void showScene(Floor& floor, int label) {
  floor.output += "\x1b[2J***** " + floor.title + " *****\r\n";
  for (;;) {
    const bench::PlanEntry& entry = floor.plan[label % floor.plan.size()];
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(entry.length), kSceneBytes);
    ssize_t n = pread(floor.story, floor.scene, length, entry.offset);
    if (n > 0) floor.output.append(floor.scene, static_cast<std::size_t>(n));
    if (entry.jump < 0) break;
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
  std::string text = floor.title + "\r\n" + bench::labelText(label) + "\r\n";
  for (int k = 0; k < 18; ++k) text += "????\r\n";
  for (int row = 0; row < 27; ++row) text += std::string(37, '0') + "\r\n";
  text += std::string(26, 'A') + "\r\n1\r\n16\r\n16\r\n";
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
  if (argc != 3) {
    std::fputs("usage: zodedu_bench_floor NAME PLAN\n", stderr);
    return 2;
  }
  static Floor floor;
  floor.name = argv[1];
  floor.output = "\x1b[2J";
  for (char slot = '1'; slot <= '4'; ++slot) {
    std::string user = readSmallFile(floor.name + ".K0" + slot);
    floor.output +=
        "File " + std::string(1, slot) + " : " + user.substr(0, user.find('\r')) + "\r\n\r\n";
  }
  char slot = 0;
  while (slot < '1' || slot > '4') slot = nextKey(floor);
  std::string index = readSmallFile(floor.name + ".KTJ");
  std::string user = readSmallFile(floor.name + ".K0" + std::string(1, slot));
  floor.title = user.substr(0, user.find('\r'));
  floor.output += "->";
  while (nextKey(floor) != '\n') {
  }
  if (index.empty() || !bench::readPlan(readSmallFile(argv[2]), &floor.plan)) {
    std::fputs("zodedu_bench_floor: cannot read the index or the plan\n", stderr);
    return 2;
  }
  floor.story = open((floor.name + ".KTB").c_str(), O_RDONLY | O_CLOEXEC);
  if (floor.story < 0) return 2;
  int label = 0;
  showScene(floor, label);
  for (;;) {
    char key = nextKey(floor);
    if (key >= '1' && key <= '6') {
      label = floor.plan[label % floor.plan.size()].choices[key - '1'];
      showScene(floor, label);
      const bench::PlanEntry* entry = &floor.plan[label % floor.plan.size()];
      while (entry->jump >= 0) {
        label = entry->jump;
        entry = &floor.plan[label % floor.plan.size()];
      }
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
