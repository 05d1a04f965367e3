#include "authoring/walker.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "interpreter/command_block.h"
#include "interpreter/reading.h"
#include "interpreter/scene_runner.h"
#include "platform/encoding.h"
#include "platform/host_console.h"
#include "saves/user_file.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace authoring {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWalkName = "WALK";
constexpr int kMaxChainSteps = 1000;
// A reading whose scene runner never returns is stopped after this long;
// only a fault in the reader itself can get there.
constexpr unsigned kWalkAlarmSeconds = 60;
constexpr std::size_t kShownPathLabels = 24;

// Event records in the child's trace file: a kind byte, a length byte and
// the label.
constexpr char kVisit = 'V';
constexpr char kEnded = 'E';
constexpr char kTooLong = 'L';

void appendEvent(int fd, char kind, std::string_view label) {
  std::string record;
  record.push_back(kind);
  record.push_back(static_cast<char>(label.size()));
  record.append(label);
  ssize_t ignored = ::write(fd, record.data(), record.size());
  (void)ignored;
}

// The labels a chain of automatic jumps passes through from `label`, by the
// reader's own line reader, command block and target resolver, on a copy
// of the state that is put back afterwards: the scene runner then shows
// the chain itself.
void traceChain(int traceFd, state::Label label, std::int32_t offset) {
  state::ReaderState saved = state::reader;
  appendEvent(traceFd, kVisit, label.view());
  for (int step = 0; step < kMaxChainSteps && offset >= 0; ++step) {
    scenario::seekStory(offset);
    scenario::readStoryLine();
    interpreter::runCommandBlock();
    if (!(state::reader.currentLine == "@NOWAIT")) break;
    scenario::readStoryLine();
    label = interpreter::resolveTarget();
    offset = scenario::findLabel(label.view());
    appendEvent(traceFd, kVisit, label.view());
  }
  state::reader = saved;
}

// The body of one walk's child process; never returns.
[[noreturn]] void runWalk(const std::string& directory, std::uint32_t seed, int maxChoices,
                          int traceFd) {
  interpreter::beginReading();
  state::scenarioDirectory.assign(directory + "/");
  state::scenarioName.assign(kWalkName);
  state::saveDirectory.assign(state::scenarioDirectory);
  state::slotExtension.assign(".K01");
  state::reader.flags[0] = true;
  scenario::loadIndex();
  saves::readUserFile();
  state::reader.currentLabel = scenario::labelIndex.entries[0].labelText();
  state::reader.currentOffset = scenario::labelIndex.entries[0].offset;
  scenario::openStory();
  std::mt19937 random(seed);
  for (int choice = 0; choice <= maxChoices; ++choice) {
    traceChain(traceFd, state::reader.currentLabel, state::reader.currentOffset);
    // Only the last scene's output is kept: an error stop's message ends it.
    platform::flushOutput();
    if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
      ::_exit(3);
    }
    interpreter::runScene(state::reader.currentOffset);
    if (!state::storyOpen) {
      appendEvent(traceFd, kEnded, "");
      platform::flushOutput();
      ::_exit(0);
    }
    std::uniform_int_distribution<int> pick(0, state::reader.choiceCount - 1);
    const state::Label& target = state::reader.choices[pick(random)].target;
    state::reader.currentLabel = target;
    state::reader.currentOffset = scenario::findLabel(target.view());
  }
  appendEvent(traceFd, kTooLong, "");
  platform::flushOutput();
  ::_exit(0);
}

struct Outcome {
  int exitCode = -1;
  int signal = 0;
  std::vector<std::string> path;
  bool ended = false;
  bool tooLong = false;
  std::string lastLine;  // UTF-8
};

std::vector<std::string> readTrace(const std::string& bytes, Outcome* outcome) {
  std::vector<std::string> path;
  for (std::size_t i = 0; i + 1 < bytes.size();) {
    char kind = bytes[i];
    std::size_t length = static_cast<unsigned char>(bytes[i + 1]);
    if (i + 2 + length > bytes.size()) break;
    if (kind == kVisit) path.push_back(bytes.substr(i + 2, length));
    if (kind == kEnded) outcome->ended = true;
    if (kind == kTooLong) outcome->tooLong = true;
    i += 2 + length;
  }
  return path;
}

// The last non-empty line of the output, without escape sequences.
std::string lastLine(const std::string& output) {
  std::string plain;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
      continue;
    }
    plain.push_back(output[i]);
  }
  std::size_t end = plain.find_last_not_of("\r\n ");
  if (end == std::string::npos) return "";
  std::size_t start = plain.find_last_of("\r\n", end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string utf8;
  platform::cp932ToUtf8(plain.substr(start, end + 1 - start), &utf8);
  return utf8;
}

// Opens a file on a descriptor above the standard ones, so that setting up
// the child's standard input and output cannot overwrite it (a standard
// descriptor may be closed in this process and be handed out by open).
int openHigh(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return high;
}

bool runOne(const std::string& directory, std::uint32_t seed, int maxChoices, Outcome* outcome,
            std::string* message) {
  std::string outputPath = directory + "/output", tracePath = directory + "/trace";
  int outputFd = openHigh(outputPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
  int traceFd = openHigh(tracePath, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC);
  int nullFd = openHigh("/dev/null", O_RDONLY | O_CLOEXEC);
  if (outputFd < 0 || traceFd < 0 || nullFd < 0) {
    for (int fd : {outputFd, traceFd, nullFd}) {
      if (fd >= 0) ::close(fd);
    }
    *message = "cannot create the files of a walk in " + directory;
    return false;
  }
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(outputFd, STDOUT_FILENO);
    ::alarm(kWalkAlarmSeconds);
    runWalk(directory, seed, maxChoices, traceFd);
  }
  ::close(outputFd);
  ::close(traceFd);
  ::close(nullFd);
  if (child < 0) {
    *message = "cannot start a walk";
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) outcome->exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome->signal = WTERMSIG(status);
  std::string trace, output;
  readWholeFile(tracePath, &trace);
  readWholeFile(outputPath, &output);
  outcome->path = readTrace(trace, outcome);
  outcome->lastLine = lastLine(output);
  return true;
}

std::string describePath(const std::vector<std::string>& path) {
  std::string text;
  std::size_t first = path.size() > kShownPathLabels ? path.size() - kShownPathLabels : 0;
  if (first > 0) text = "... ";
  for (std::size_t i = first; i < path.size(); ++i) {
    if (i > first) text += " -> ";
    text += displayLabel(path[i]);
  }
  return text;
}

struct Stop {
  std::string label;
  std::string description;
  int count = 0;
};

class Walker {
 public:
  Walker(const PackedFiles& files, const WalkOptions& options) : files_(files), options_(options) {}

  bool run(std::vector<Finding>* findings, std::string* message) {
    if (files_.records.empty()) return true;
    std::error_code error;
    fs::path parent = options_.workDirectory.empty() ? fs::temp_directory_path(error)
                                                     : fs::path(options_.workDirectory);
    std::string pattern = (parent / "zodedu-walk-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      *message = "cannot create a directory for the walks";
      return false;
    }
    directory_ = pattern;
    bool ok = writeFiles(message) && walkAll(message);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    if (ok) report(findings);
    return ok;
  }

 private:
  bool writeFiles(std::string* message) {
    Scenario scenario;
    std::string problem;
    unpack(files_, &scenario, &problem);  // only the defaults are wanted here
    freshUserFile_ = authoring::freshUserFile(scenario.title, scenario.parameters);
    std::string base = directory_ + "/" + kWalkName;
    if (!writeWholeFile(base + ".KTB", files_.story) ||
        !writeWholeFile(base + ".KTJ", files_.index)) {
      *message = "cannot write the files of the walks";
      return false;
    }
    return true;
  }

  bool walkAll(std::string* message) {
    for (int walk = 1; walk <= options_.walks; ++walk) {
      // Every walk starts from a fresh slot: the end of a story saves into it.
      if (!writeWholeFile(directory_ + "/" + kWalkName + ".K01", freshUserFile_)) {
        *message = "cannot write the files of the walks";
        return false;
      }
      Outcome outcome;
      std::uint32_t seed = options_.seed + static_cast<std::uint32_t>(walk - 1);
      if (!runOne(directory_, seed, options_.maxChoices, &outcome, message)) return false;
      record(walk, outcome);
    }
    return true;
  }

  void record(int walk, const Outcome& outcome) {
    for (const std::string& label : outcome.path) visited_.insert(label);
    if (outcome.exitCode == 0 && (outcome.ended || outcome.tooLong)) {
      if (outcome.tooLong)
        addStop(walk, outcome,
                "did not end after " + std::to_string(options_.maxChoices) + " choices");
      return;
    }
    std::string what;
    if (outcome.signal != 0) {
      what = "was ended by signal " + std::to_string(outcome.signal);
    } else {
      what = "stopped with exit code " + std::to_string(outcome.exitCode);
      if (!outcome.lastLine.empty()) what += " and \"" + outcome.lastLine + "\"";
    }
    addStop(walk, outcome, what);
  }

  void addStop(int walk, const Outcome& outcome, const std::string& what) {
    // The scene at fault: the last one of the path that exists.
    std::string label;
    for (auto it = outcome.path.rbegin(); it != outcome.path.rend(); ++it) {
      if (files_.find(*it) >= 0) {
        label = *it;
        break;
      }
    }
    auto [it, fresh] = stops_.try_emplace(what + '\n' + label);
    if (fresh) {
      order_.push_back(it->first);
      it->second.label = label;
      it->second.description =
          "walk " + std::to_string(walk) + " " + what + " after " + describePath(outcome.path);
    }
    ++it->second.count;
  }

  void report(std::vector<Finding>* findings) {
    for (const std::string& key : order_) {
      const Stop& stop = stops_[key];
      std::string message = stop.description;
      if (stop.count > 1) message += " (" + std::to_string(stop.count) + " walks)";
      findings->push_back({stop.label, stop.label.empty() ? "walk" : "", 0, message});
    }
    std::set<std::string> scenes;
    for (const IndexRecordAt& record : files_.records) {
      if (!record.matchable() || files_.isReserved(record.label)) continue;
      if (!scenes.insert(record.label).second || visited_.count(record.label) > 0) continue;
      findings->push_back({record.label, "", 0, "no walk visited this scene"});
    }
  }

  const PackedFiles& files_;
  const WalkOptions& options_;
  std::string directory_;
  std::string freshUserFile_;
  std::set<std::string> visited_;
  std::map<std::string, Stop> stops_;
  std::vector<std::string> order_;
};

}  // namespace

bool walkScenario(const PackedFiles& files, const WalkOptions& options,
                  std::vector<Finding>* findings, std::string* message) {
  return Walker(files, options).run(findings, message);
}

}  // namespace authoring
