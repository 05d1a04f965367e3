/*
 * Runs the story checks in a fixed order and gathers their findings. checkScenario clears the
 * model and hands it to a Checker; collectScenes fills the scene list, the scans add each scene's
 * ways, and the graph searches then read both. waysToNowhere starts from such a finished model and
 * looks up its labels again.
 */
#include "authoring/checker.h"

#include "authoring/checker_pass.h"

namespace authoring {

std::vector<Finding> Checker::run(StoryModel* model) {
  model_ = model;
  Unpacked defaults;
  readDefaults(files_, &defaults);
  for (int k = 0; k < kParameterCount; ++k) {
    startValues_[k].value.assign(defaults.parameters[k].value);
  }
  checkFiles();
  collectScenes();
  for (SceneModel& scene : model_->scenes) {
    if (scene.sameAs < 0) scanScene(&scene);
  }
  for (SceneModel& scene : model_->scenes) {
    if (scene.sameAs < 0) checkTargets(&scene);
  }
  checkDefaults();
  checkJumpLoops();
  checkReachable();
  checkUses();
  sortFindings(&findings_);
  return findings_;
}

void Checker::add(const std::string& label, int line, int storyLine, std::string message,
                  const char* scope, Severity severity) {
  // The message is part of the key, so one line can carry several findings, while a repeat is
  // dropped even if its severity differs.
  if (!reported_.insert({label, line, message}).second) return;
  findings_.push_back(
      {label, label.empty() ? scope : "", line, std::move(message), storyLine, severity});
}

void Checker::addAt(int lineIndex, std::string message, Severity severity) {
  add(scene_->label, lineIndex - scene_->first + 1, lineIndex, std::move(message), N_("index"),
      severity);
}

void Checker::addScene(const SceneModel& scene, int line, std::string message) {
  add(scene.label, line, scene.first, std::move(message));
}

std::vector<Finding> checkScenario(const PackedFiles& files, StoryModel* model) {
  StoryModel unused;
  if (model == nullptr) model = &unused;
  *model = StoryModel{};
  return Checker(files).run(model);
}

std::vector<Finding> waysToNowhere(const PackedFiles& files, const StoryModel& model) {
  std::vector<Finding> found;
  for (const SceneModel& scene : model.scenes) {
    // A scene that shares its lines with one before it has that one's ways.
    if (scene.sameAs >= 0) continue;
    for (const Way& way : scene.ways) {
      // The reserved test is needed beside find(), since a reserved label can have a record and
      // still be no scene.
      if (!files.isReserved(way.label) && files.find(way.label) >= 0) continue;
      Finding finding;
      finding.label = scene.label;
      finding.line = way.line - scene.first + 1;
      finding.storyLine = way.line;
      finding.message = trf("the %s %s names no scene", {tr(way.what), quoted(way.label)});
      found.push_back(std::move(finding));
    }
  }
  return found;
}

}  // namespace authoring
