// The checker's model of a story against what the reader does with it:
// random stories, odd forms included, are read at random through the scene
// runner, and every way the reader goes from a scene and every condition it
// evaluates must be one the checker found. Parameter values hold every
// byte that gives a line its kind, so an expanded text line decides the
// kind of the empty line after it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/ktb_writer.h"
#include "interpreter/reading.h"
#include "interpreter/scene_runner.h"
#include "platform/host_console.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"
#include "support/scenario_fixture.h"
#include "support/temp_dir.h"

namespace authoring {
namespace {

// Story lines drawn from the shapes the language has, and the odd ones.
class StoryMaker {
 public:
  explicit StoryMaker(std::uint32_t seed) : random_(seed) {}

  Scenario make(int scenes) {
    Scenario scenario;
    scenario.title = "T";
    const std::vector<std::string> values = {">x", "?", "!005", "/", "?END", "@NOWAIT", "a", ""};
    for (Parameter& parameter : scenario.parameters) {
      parameter.name = "P";
      parameter.value = pick(values);
    }
    scenes_ = scenes;
    for (int i = 0; i < scenes; ++i) scenario.scenes.push_back({label(i), sceneLines()});
    return scenario;
  }

 private:
  std::string pick(const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
  }
  int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  static std::string label(int i) { return "S" + std::to_string(i); }
  // Now and then a label that names no scene.
  std::string anyLabel() { return upTo(12) == 0 ? "NONE" : label(upTo(scenes_ - 1)); }
  std::string flag() { return "00" + std::to_string(1 + upTo(4)); }

  std::vector<std::string> sceneLines() {
    std::vector<std::string> lines;
    for (int n = upTo(3); n > 0; --n) {
      lines.push_back(
          pick({"!" + flag(), "!NOT" + flag(), "?" + flag(), "?NOT" + flag(), "!A+", "?A=B", ""}));
    }
    const int shape = upTo(9);
    if (shape == 0) {
      lines.push_back("@NOWAIT");
      lines.push_back(pick({"", "x", "?"}));
      target(&lines);
      return lines;
    }
    for (int n = 1 + upTo(3); n > 0; --n) {
      lines.push_back(pick({"text", "%1", "%2", "%3", ">FCL=003", ">NOTE", "", "@NOWAIT"}));
    }
    if (shape == 1) {
      lines.push_back("/");
      return lines;
    }
    for (int n = 1 + upTo(2); n > 0; --n) {
      lines.push_back(pick({"?", "?" + flag(), "?NOT" + flag()}));
      // A choice's text is expanded only when it is on offer; its first
      // byte stays its own.
      lines.push_back(pick({"c", "c%1"}));
      target(&lines);
    }
    lines.push_back("?END");
    target(&lines);
    return lines;
  }

  // Alternatives, then a default line. The checker follows a target as
  // if no alternative with terms held. Whether one held changes where the
  // target ends only when an alternative that always holds and has no
  // label comes after it (an empty line after a "?" line is one), so such
  // an alternative is made only where none with terms stands before it.
  void target(std::vector<std::string>* lines) {
    bool terms = false;
    for (int n = upTo(2); n > 0; --n) {
      std::string alternative = pick({"?" + flag() + "," + anyLabel(), "?," + anyLabel(),
                                      "?" + anyLabel(), "?,", "?NOT" + flag() + "," + anyLabel()});
      if (alternative == "?," && terms) alternative += anyLabel();
      terms = terms || alternative.find('0') != std::string::npos;
      lines->push_back(alternative);
    }
    if (!terms && upTo(5) == 0) lines->push_back("");
    lines->push_back(anyLabel());
  }

  std::mt19937 random_;
  int scenes_ = 0;
};

// Records what the runner shows: the scenes entered in order and the story
// offsets of the conditions it evaluates.
class Recorder : public interpreter::RunObserver {
 public:
  void enteredScene(std::string_view label) override { entered.emplace_back(label); }
  void evaluated(std::int64_t lineOffset, bool) override {
    conditions.push_back({lineOffset, entered.back()});
  }
  void offered(std::int64_t) override {}

  std::vector<std::string> entered;
  // Each with the scene it was met in.
  std::vector<std::pair<std::int64_t, std::string>> conditions;
};

TEST(Agreement, CheckerModelHoldsEveryWayAndConditionOfRandomReadings) {
  testing_support::TempDir dir;
  int transitions = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("story seed " + std::to_string(seed));
    const Scenario scenario = StoryMaker(seed).make(8);
    const PackedScenario packed = pack(scenario);
    const PackedFiles files = readPacked(packed.story, packed.index);
    StoryModel model;
    const std::vector<Finding> findings = checkScenario(files, &model);
    std::set<int> conditionLines;
    for (const SceneModel& scene : model.scenes) {
      for (const ConditionAt& at : scene.conditions) conditionLines.insert(at.line);
    }
    // What the checker reports it cannot follow: a scene that reads on
    // into the next one, and one whose first line is empty and so takes its
    // kind from whatever was read before.
    std::set<std::string> unfollowed;
    for (const Finding& finding : findings) {
      if (finding.message.find("reading runs on into") != std::string::npos ||
          finding.message.find("starts with an empty line") != std::string::npos) {
        unfollowed.insert(finding.label);
      }
    }
    dir.write("A.KTB", packed.story);
    dir.write("A.KTJ", packed.index);

    std::mt19937 choose(seed);
    for (int reading = 0; reading < 4; ++reading) {
      interpreter::beginReading(testing_support::testStory());
      state::scenarioDirectory.assign(dir.path() + "/");
      state::scenarioName.assign("A");
      scenario::loadIndex(testing_support::testStory().index, state::session);
      state::reader.flags[0] = true;
      state::reader.letters.fill('A');
      for (int k = 0; k < state::kParameterCount; ++k) {
        state::reader.parameters[k].value.assign(scenario.parameters[k].value);
      }
      state::reader.currentLabel = testing_support::testStory().index.entries[0].labelText();
      state::reader.currentOffset = testing_support::testStory().index.entries[0].offset;
      scenario::openStoryFile(state::session);

      Recorder recorder;
      std::string output;
      platform::captureOutput(platform::processHost(), &output);
      // Where each choice was taken: the last scene entered before it.
      std::set<std::size_t> choiceAt;
      for (int choice = 0; choice < 30; ++choice) {
        if (interpreter::runScene(state::session, state::reader.currentOffset, &recorder) !=
            interpreter::SceneOutcome::kChoices) {
          break;
        }
        choiceAt.insert(recorder.entered.size() - 1);
        const int n = std::uniform_int_distribution<int>(0, state::reader.choiceCount - 1)(choose);
        state::reader.currentLabel = state::reader.choices[n].target;
        state::reader.currentOffset = scenario::findLabel(testing_support::testStory().index,
                                                          state::reader.currentLabel.view());
      }
      platform::captureOutput(platform::processHost(), nullptr);
      interpreter::beginReading(testing_support::testStory());

      for (std::size_t i = 1; i < recorder.entered.size(); ++i) {
        const std::string& from = recorder.entered[i - 1];
        const std::string& to = recorder.entered[i];
        if (unfollowed.count(from) > 0) continue;
        if (unfollowed.count(from) > 0) continue;
        auto scene = model.sceneOf.find(from);
        ASSERT_NE(scene, model.sceneOf.end()) << "the reader left " << from << ", no scene";
        std::set<std::string> ways;
        for (const Way& way : bodyOf(model, scene->second).ways) ways.insert(way.label);
        EXPECT_TRUE(ways.count(to) > 0)
            << "the reader went from " << from << " to " << to << ", a way the checker lacks"
            << (choiceAt.count(i - 1) ? " (a choice)" : " (a jump)");
        ++transitions;
      }
      for (const auto& [offset, scene] : recorder.conditions) {
        if (unfollowed.count(scene) > 0) continue;
        EXPECT_TRUE(conditionLines.count(files.lineAt(static_cast<std::int32_t>(offset))) > 0)
            << "the reader evaluated a condition at offset " << offset
            << " that the checker never read as one";
      }
    }
  }
  // The stories must be read far enough to mean something.
  EXPECT_GT(transitions, 1000);
}

}  // namespace
}  // namespace authoring
