#include "authoring/walker.h"

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "authoring/messages.h"
#include "interpreter/reading.h"
#include "interpreter/scene_runner.h"
#include "platform/encoding.h"
#include "platform/host_console.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace authoring {

namespace {

constexpr std::size_t kShownPathLabels = 24;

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

// What the walks saw of one condition line.
struct Seen {
  bool wasTrue = false;
  bool wasFalse = false;
};

class Walker : public interpreter::RunObserver {
 public:
  Walker(const PackedFiles& files, const StoryModel& model, const WalkOptions& options)
      : files_(files), model_(model), options_(options), visited_(model.scenes.size(), false) {}

  void run(std::vector<Finding>* findings, WalkCounts* counts) {
    if (files_.records.empty() || model_.scenes.empty()) return;
    scenario::loadIndexBytes(story_->index, files_.index);
    story_->lines.openBytes(files_.story);
    takeFreshState();
    int walk = 1;
    for (; walk <= options_.walks && !interrupted(); ++walk) {
      if (!walkOnce(walk)) break;
      if (options_.walked) options_.walked(walk);
    }
    story_->lines.close();
    if (counts != nullptr) *counts = {walk - 1, readings_};
    report(findings, interrupted());
  }

 private:
  bool interrupted() const { return options_.interrupted != nullptr && *options_.interrupted != 0; }

  // The state every walk starts from: a fresh slot's, as the reader reads
  // the fresh user file a pack makes from the defaults block (no flag set,
  // every register "A", the default colours), the title and parameters cut
  // to their fields.
  void takeFreshState() {
    Unpacked unpacked = unpackLayout(files_);  // only the defaults are wanted here
    fresh_ = state::ReaderState{};
    fresh_.title.assign(unpacked.title);
    for (std::size_t k = 0; k < fresh_.parameters.size(); ++k) {
      fresh_.parameters[k].name.assign(unpacked.parameters[k].name);
      fresh_.parameters[k].value.assign(unpacked.parameters[k].value);
    }
    fresh_.letters.fill(scenario::kFreshRegister);
  }

  // A walk begins as the program begins a reading of a fresh slot, from a
  // session of its own. The story is open and never saved: what an end
  // would save is the state it leaves, which the next reading of the walk
  // starts from, and a save per reading would cost more than the reading.
  // False when the walks were interrupted before this one ended.
  bool walkOnce(int walk) {
    random_.seed(options_.seed + static_cast<std::uint32_t>(walk - 1));
    path_.clear();
    const long readingsBefore = readings_;
    session_ = state::Session{};
    session_.story = story_.get();
    session_.host = host_.get();
    session_.storyOpen = true;
    session_.reader = fresh_;
    interpreter::startAtFirstScene(session_);
    for (int reading = 1; reading <= options_.readings; ++reading) {
      ++readings_;
      if (reading > 1) {
        // A reading after an end of the story, as the reading cycle begins
        // it: from the slot as the end saved it, which is the state that
        // end left.
        session_.reader.currentOffset =
            scenario::findLabel(story_->index, session_.reader.currentLabel.view());
      }
      interpreter::markReadingStart(session_.reader);
      switch (readOnce()) {
        case Read::kEnded:
          continue;
        case Read::kStopped:
          addStop(walk, reading, session_.stop);
          return true;
        case Read::kEndless:
          addStop(walk, reading,
                  trf("did not end after %s choices", {std::to_string(options_.maxChoices)}));
          return true;
        case Read::kInterrupted:
          readings_ = readingsBefore;
          return false;
      }
    }
    return true;
  }

  enum class Read { kEnded, kStopped, kEndless, kInterrupted };

  // One reading up to the end of the story.
  Read readOnce() {
    interpreter::SceneOutcome outcome = interpreter::startReading(session_, this);
    for (int choice = 0;; ++choice) {
      if (outcome == interpreter::SceneOutcome::kEnd) return Read::kEnded;
      if (outcome == interpreter::SceneOutcome::kStop) return Read::kStopped;
      if (choice == options_.maxChoices) return Read::kEndless;
      if (interrupted()) return Read::kInterrupted;
      const state::Label& target =
          session_.reader.choices[pickChoice(random_, session_.reader.choiceCount)].target;
      session_.reader.currentLabel = target;
      session_.reader.currentOffset = scenario::findLabel(story_->index, target.view());
      outcome = interpreter::runScene(session_, session_.reader.currentOffset, this);
    }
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

  // A stop of the reader: the exit code and the line it ends with.
  void addStop(int walk, int reading, const state::Stop& stop) {
    std::string said;
    platform::cp932ToUtf8(stop.message, &said);
    addStop(walk, reading,
            said.empty()
                ? trf("stopped with exit code %s", {std::to_string(stop.code)})
                : trf("stopped with exit code %s and \"%s\"", {std::to_string(stop.code), said}));
  }

  // `what` says how the reading ended; stops alike in the same scene are
  // one finding.
  void addStop(int walk, int reading, const std::string& what) {
    // The scene at fault: the last one of the path that exists.
    std::string label;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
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
          reading > 1
              ? trf("walk %s %s in reading %s after %s",
                    {std::to_string(walk), what, std::to_string(reading), describePath(path_)})
              : trf("walk %s %s after %s", {std::to_string(walk), what, describePath(path_)});
    }
    ++it->second.count;
  }

  int firstLineOf(const std::string& label) const {
    auto found = model_.sceneOf.find(label);
    return found == model_.sceneOf.end() ? -1 : model_.scenes[found->second].first;
  }

  // Walks cut short by an interruption show what they met, and nothing of
  // what they did not: a scene or a choice no walk reached may only be one
  // that the walks never came to.
  void report(std::vector<Finding>* findings, bool interrupted) {
    for (const std::string& key : order_) {
      const Stop& stop = stops_[key];
      std::string message = stop.description;
      if (stop.count > 1) message += trf(" (%s walks)", {std::to_string(stop.count)});
      findings->push_back(
          {stop.label, stop.label.empty() ? N_("walk") : "", 0, message, firstLineOf(stop.label)});
    }
    if (interrupted) {
      sortFindings(findings);
      return;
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
      std::string message = tr("no walk visited this scene");
      if (!followers.empty()) {
        message +=
            trf(followers.size() == 1 ? N_("; nor the %s scene reached only through it: %s")
                                      : N_("; nor the %s scenes reached only through it: %s"),
                {std::to_string(followers.size()), labelList(model_, followers)});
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
      std::string message = tr("no walk was offered this choice");
      auto missed = missedThrough_.find(way.header);
      if (missed != missedThrough_.end()) {
        message += trf(", so no walk visited %s", {labelList(model_, missed->second)});
      }
      add(way.header, message);
    }
    for (const ConditionAt& at : scene.conditions) {
      auto seen = seen_.find(at.line);
      if (!at.hasTerms || seen == seen_.end() || seen->second.wasTrue == seen->second.wasFalse) {
        continue;
      }
      if (headers.count(at.line) > 0 && !seen->second.wasTrue) continue;  // reported above
      const char* message =
          at.guard
              ? (seen->second.wasTrue ? N_("this guard was true every time a walk evaluated it")
                                      : N_("this guard was false every time a walk evaluated it"))
              : (seen->second.wasTrue
                     ? N_("this condition was true every time a walk evaluated it")
                     : N_("this condition was false every time a walk evaluated it"));
      add(at.line, tr(message));
    }
  }

  const PackedFiles& files_;
  const StoryModel& model_;
  const WalkOptions& options_;
  std::vector<bool> visited_;
  std::vector<std::string> path_;  // the current walk's scenes
  std::map<int, Seen> seen_;       // by story line
  std::set<int> offered_;          // choice headers, by story line
  // Scenes missed only through a choice never offered, by its header line.
  std::map<int, std::vector<std::size_t>> missedThrough_;
  // The walks' own session and story, the story read from the packed
  // files in memory; the program's are left alone.
  state::Session session_;
  std::unique_ptr<scenario::Story> story_ = std::make_unique<scenario::Story>();
  // The walks' console: their output goes nowhere, a stop says what it says
  // in the session.
  platform::OwnedHost host_ = platform::makeHost();
  state::ReaderState fresh_;
  std::mt19937 random_;
  std::map<std::string, Stop> stops_;
  std::vector<std::string> order_;
  long readings_ = 0;
};

}  // namespace

void walkScenario(const PackedFiles& files, const StoryModel& model, const WalkOptions& options,
                  std::vector<Finding>* findings, WalkCounts* counts) {
  Walker(files, model, options).run(findings, counts);
}

}  // namespace authoring
