#include "authoring/walker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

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
// The fresh slot the walks start from.
constexpr const char* kFreshSlot = ".K01";
constexpr std::size_t kShownPathLabels = 24;

// An error stop of the reader: endProcess calls the hook, which throws this
// back to the walk that ran into it.
struct ReaderStopped {
  int code;
};
[[noreturn]] void throwStop(int code) { throw ReaderStopped{code}; }

// One of `count` choices. The engine's numbers are the same with every
// standard library, its distributions are not; the walks of a seed must be
// the same in the studio's build as in zodedu-check's, so the pick is made
// here, uniform by rejecting the last partial run of the engine's range.
int pickChoice(std::mt19937& random, int count) {
  const std::uint64_t range = std::uint64_t{std::mt19937::max()} + 1;
  const std::uint64_t limit = range - range % static_cast<std::uint64_t>(count);
  std::uint64_t drawn;
  do {
    drawn = random();
  } while (drawn >= limit);
  return static_cast<int>(drawn % static_cast<std::uint64_t>(count));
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

// Where the walks' directory may go, best first. Memory is best: the
// walks read the story file again for every reading.
std::vector<fs::path> workParents(const std::string& chosen) {
  if (!chosen.empty()) return {chosen};
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return {tmpdir};
  std::vector<fs::path> parents;
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) {
    parents.emplace_back("/dev/shm");
  }
  parents.push_back(fs::temp_directory_path(error));
  return parents;
}

struct Stop {
  std::string label;
  std::string description;
  int count = 0;
};

// What the walks saw of one condition line.
struct Seen {
  bool wasTrue = false;
  bool wasFalse = false;
};

class Walker : public interpreter::RunObserver {
 public:
  Walker(const PackedFiles& files, const StoryModel& model, const WalkOptions& options)
      : files_(files), model_(model), options_(options), visited_(model.scenes.size(), false) {}

  bool run(std::vector<Finding>* findings, std::string* message, long* readings) {
    if (files_.records.empty() || model_.scenes.empty()) return true;
    // A small memory file system (a container's /dev/shm) may not hold a
    // large story: the next place is tried then.
    bool ok = false;
    for (const fs::path& parent : workParents(options_.workDirectory)) {
      std::string pattern = (parent / "zodedu-walk-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) continue;
      directory_ = pattern;
      ok = writeFiles();
      if (ok) break;
      std::error_code ignored;
      fs::remove_all(directory_, ignored);
    }
    if (!ok) {
      *message = "cannot write the files of the walks";
      return false;
    }
    std::string output;
    platform::setEndProcessHook(throwStop);
    platform::captureOutput(&output);
    for (int walk = 1; walk <= options_.walks; ++walk) {
      walkOnce(walk, &output);
      if (options_.walked) options_.walked(walk);
    }
    platform::captureOutput(nullptr);
    platform::setEndProcessHook(nullptr);
    scenario::resetStory(*story_);
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    report(findings);
    if (readings != nullptr) *readings = readings_;
    return true;
  }

 private:
  bool writeFiles() {
    Unpacked unpacked = unpackLayout(files_);  // only the defaults are wanted here
    std::string base = directory_ + "/" + kWalkName;
    return writeWholeFile(base + ".KTB", files_.story) &&
           writeWholeFile(base + ".KTJ", files_.index) &&
           writeWholeFile(base + kFreshSlot, freshUserFile(unpacked.title, unpacked.parameters));
  }

  // A walk begins as the program does, from a session of its own, the
  // story and index reset, and the fresh slot. The first walk loads the
  // index and the slot from the files; the later ones start from copies of
  // what they gave, which never change.
  void startWalk() {
    scenario::resetStory(*story_);
    session_ = state::Session{};
    session_.story = story_.get();
    session_.scenarioDirectory.assign(directory_ + "/");
    session_.scenarioName.assign(kWalkName);
    session_.saveDirectory.assign(session_.scenarioDirectory);
    session_.slotExtension.assign(kFreshSlot);
    scenario::loadIndex(story_->index, session_);
    if (!freshRead_) {
      saves::readUserFile(session_, state::userFilePath(session_, kFreshSlot).view());
      fresh_ = session_.reader;
      freshRead_ = true;
    } else {
      session_.reader = fresh_;
    }
    const scenario::IndexEntry& start = story_->index.entries[0];
    session_.reader.currentLabel = start.labelText();
    session_.reader.currentOffset = start.offset;
    // Opened without marking a story open, so that the end of the story
    // saves nothing: what it would save is the state it leaves, which the
    // next reading of the walk starts from, and a save per reading would
    // cost more than the reading. The end shows as a return without choices.
    scenario::openStoryFile(session_);
  }

  // A reading after an end of the story, as the reading cycle begins it: the
  // index loaded again, and the slot as the end saved it, which is the state
  // that end left.
  void readAgain() {
    scenario::loadIndex(story_->index, session_);
    session_.reader.currentOffset =
        scenario::findLabel(story_->index, session_.reader.currentLabel.view());
  }

  void walkOnce(int walk, std::string* output) {
    std::mt19937 random(options_.seed + static_cast<std::uint32_t>(walk - 1));
    path_.clear();
    for (int reading = 1; reading <= options_.readings; ++reading) {
      ++readings_;
      try {
        if (reading == 1) {
          startWalk();
        } else {
          readAgain();
        }
        session_.reader.flags[0] = true;
        session_.reader.textColour = state::kDefaultColour;
        session_.reader.auxColour = state::kDefaultColour;
        if (!readOnce(walk, reading, &random, output)) return;
      } catch (const ReaderStopped& stop) {
        addStop(walk, reading, "stopped with exit code " + std::to_string(stop.code),
                lastLine(*output));
        return;
      }
    }
  }

  // One reading up to the end of the story: false when it did not end.
  bool readOnce(int walk, int reading, std::mt19937* random, std::string* output) {
    for (int choice = 0; choice <= options_.maxChoices; ++choice) {
      // Only the last scene's output is kept: an error stop's message ends it.
      platform::flushOutput();
      output->clear();
      interpreter::runScene(session_, session_.reader.currentOffset, this);
      if (session_.reader.choiceCount == 0) return true;
      const state::Label& target =
          session_.reader.choices[pickChoice(*random, session_.reader.choiceCount)].target;
      session_.reader.currentLabel = target;
      session_.reader.currentOffset = scenario::findLabel(story_->index, target.view());
    }
    addStop(walk, reading, "did not end after " + std::to_string(options_.maxChoices) + " choices",
            "");
    return false;
  }

  // What the scene runner shows of a scene as it runs it: the scenes a jump
  // chain passes, the conditions it evaluates and the choices it offers.
  void enteredScene(std::string_view label) override {
    path_.emplace_back(label);
    auto found = model_.sceneOf.find(path_.back());
    if (found != model_.sceneOf.end()) visited_[found->second] = true;
  }
  void evaluated(std::int64_t lineOffset, bool value) override {
    Seen& seen = seen_[lineAt(lineOffset)];
    (value ? seen.wasTrue : seen.wasFalse) = true;
  }
  void offered(std::int64_t headerOffset) override { offered_.insert(lineAt(headerOffset)); }

  int lineAt(std::int64_t offset) const { return files_.lineAt(static_cast<std::int32_t>(offset)); }

  void addStop(int walk, int reading, const std::string& what, const std::string& said) {
    // The scene at fault: the last one of the path that exists.
    std::string label;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      if (files_.find(*it) >= 0) {
        label = *it;
        break;
      }
    }
    std::string whatSaid = said.empty() ? what : what + " and \"" + said + "\"";
    auto [it, fresh] = stops_.try_emplace(whatSaid + '\n' + label);
    if (fresh) {
      order_.push_back(it->first);
      it->second.label = label;
      it->second.description = "walk " + std::to_string(walk) + " " + whatSaid +
                               (reading > 1 ? " in reading " + std::to_string(reading) : "") +
                               " after " + describePath(path_);
    }
    ++it->second.count;
  }

  int firstLineOf(const std::string& label) const {
    auto found = model_.sceneOf.find(label);
    return found == model_.sceneOf.end() ? -1 : model_.scenes[found->second].first;
  }

  void report(std::vector<Finding>* findings) {
    for (const std::string& key : order_) {
      const Stop& stop = stops_[key];
      std::string message = stop.description;
      if (stop.count > 1) message += " (" + std::to_string(stop.count) + " walks)";
      findings->push_back(
          {stop.label, stop.label.empty() ? "walk" : "", 0, message, firstLineOf(stop.label)});
    }
    // A body shared by several labels is reported once, when any of them
    // was visited.
    std::vector<bool> bodyVisited(model_.scenes.size(), false);
    for (std::size_t i = 0; i < model_.scenes.size(); ++i) {
      int body = model_.scenes[i].sameAs < 0 ? static_cast<int>(i) : model_.scenes[i].sameAs;
      if (visited_[i]) bodyVisited[static_cast<std::size_t>(body)] = true;
    }
    reportUnvisited(bodyVisited, findings);
    for (std::size_t i = 0; i < model_.scenes.size(); ++i) {
      if (bodyVisited[i]) reportScene(model_.scenes[i], findings);
    }
    sortFindings(findings);
  }

  // The choice header that a missed scene follows from: when every way into
  // it from a visited scene is a choice that no walk was offered, the first
  // of those; else -1.
  int unofferedWayIn(std::size_t scene, const std::vector<bool>& bodyVisited) const {
    const std::string& label = model_.scenes[scene].label;
    int first = -1;
    for (std::size_t i = 0; i < model_.scenes.size(); ++i) {
      if (!bodyVisited[i]) continue;
      for (const Way& way : model_.scenes[i].ways) {
        if (way.label != label) continue;
        if (way.header < 0 || offered_.count(way.header) > 0) return -1;
        if (first < 0 || way.header < first) first = way.header;
      }
    }
    return first;
  }

  // Scenes the static checks found unreachable are reported there; a scene
  // missed only because a choice was never offered is named with that
  // choice.
  void reportUnvisited(const std::vector<bool>& bodyVisited, std::vector<Finding>* findings) {
    std::vector<bool> missed(model_.scenes.size());
    for (std::size_t i = 0; i < missed.size(); ++i) {
      missed[i] = !visited_[i] && (i >= model_.reachable.size() || model_.reachable[i]);
    }
    for (const auto& [head, followers] : missedHeads(model_, missed)) {
      int header = unofferedWayIn(head, bodyVisited);
      if (header >= 0) {
        std::vector<std::size_t>& named = missedThrough_[header];
        named.push_back(head);
        named.insert(named.end(), followers.begin(), followers.end());
        continue;
      }
      std::string message = "no walk visited this scene";
      if (!followers.empty()) {
        message += "; nor the " + std::to_string(followers.size()) +
                   (followers.size() == 1 ? " scene" : " scenes") +
                   " reached only through it: " + labelList(model_, followers);
      }
      const SceneModel& scene = model_.scenes[head];
      findings->push_back({scene.label, "", 0, message, scene.first, Severity::kNote});
    }
  }

  // What the walks did not see is a note: random walks may miss a way that
  // a reader can take.
  void reportScene(const SceneModel& scene, std::vector<Finding>* findings) {
    auto add = [&](int line, std::string message) {
      findings->push_back(
          {scene.label, "", line - scene.first + 1, std::move(message), line, Severity::kNote});
    };
    std::set<int> headers;
    for (const Way& way : scene.ways) {
      if (way.header < 0 || !headers.insert(way.header).second) continue;
      if (offered_.count(way.header) > 0) continue;
      std::string message = "no walk was offered this choice";
      auto missed = missedThrough_.find(way.header);
      if (missed != missedThrough_.end()) {
        message += ", so no walk visited " + labelList(model_, missed->second);
      }
      add(way.header, message);
    }
    for (const ConditionAt& at : scene.conditions) {
      auto seen = seen_.find(at.line);
      if (!at.hasTerms || seen == seen_.end() || seen->second.wasTrue == seen->second.wasFalse) {
        continue;
      }
      if (headers.count(at.line) > 0 && !seen->second.wasTrue) continue;  // reported above
      const char* what = at.guard ? "this guard" : "this condition";
      add(at.line, std::string(what) + " was " + (seen->second.wasTrue ? "true" : "false") +
                       " every time a walk evaluated it");
    }
  }

  const PackedFiles& files_;
  const StoryModel& model_;
  const WalkOptions& options_;
  std::string directory_;
  std::vector<bool> visited_;
  std::vector<std::string> path_;  // the current walk's scenes
  std::map<int, Seen> seen_;       // by story line
  std::set<int> offered_;          // choice headers, by story line
  // Scenes missed only through a choice never offered, by its header line.
  std::map<int, std::vector<std::size_t>> missedThrough_;
  bool freshRead_ = false;
  // The walks' own session; the program's is left alone.
  state::Session session_;
  std::unique_ptr<scenario::Story> story_ = std::make_unique<scenario::Story>();
  state::ReaderState fresh_;
  std::map<std::string, Stop> stops_;
  std::vector<std::string> order_;
  long readings_ = 0;
};

}  // namespace

bool walkScenario(const PackedFiles& files, const StoryModel& model, const WalkOptions& options,
                  std::vector<Finding>* findings, std::string* message, long* readings) {
  return Walker(files, model, options).run(findings, message, readings);
}

}  // namespace authoring
