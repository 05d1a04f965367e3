// Searches over the ways between scenes: what the start scene reaches,
// what is reached only through missed scenes, and jump chains that loop.
#include <algorithm>
#include <set>

#include "authoring/checker_pass.h"

namespace authoring {

// Builds the graph of ways by scene index, then gives each missed scene to exactly one head. If A
// leads to B and B to C, all missed and with no other ways in, the result is A with B and C.
std::vector<std::pair<std::size_t, std::vector<std::size_t>>> missedHeads(
    const StoryModel& model, const std::vector<bool>& missed) {
  std::size_t n = model.scenes.size();
  std::vector<std::vector<std::size_t>> next(n);
  std::vector<bool> fromOutside(n, false), hasWayIn(n, false);
  for (std::size_t from = 0; from < n; ++from) {
    // Taking the ways from bodyOf lets every label at a shared offset lead on, though only the
    // first of them stores ways.
    for (const Way& way : bodyOf(model, from).ways) {
      auto to = model.sceneOf.find(way.label);
      if (to == model.sceneOf.end()) continue;
      next[from].push_back(to->second);
      hasWayIn[to->second] = true;
      // One way from a scene that was not missed is enough to make the target a head of its own.
      // With checkReachable's list this never happens to a missed scene, as whatever a reached
      // scene leads to is reached too.
      if (!missed[from]) fromOutside[to->second] = true;
    }
  }
  std::vector<bool> assigned(n, false);
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> heads;
  auto follow = [&](std::size_t head) {
    assigned[head] = true;
    std::vector<std::size_t> followers, queue = {head};
    while (!queue.empty()) {
      std::size_t at = queue.back();
      queue.pop_back();
      for (std::size_t to : next[at]) {
        // A scene that two heads lead to goes to the one followed first, and `assigned` also ends
        // the search in a loop.
        if (!missed[to] || assigned[to] || fromOutside[to] || !hasWayIn[to]) continue;
        assigned[to] = true;
        followers.push_back(to);
        queue.push_back(to);
      }
    }
    std::sort(followers.begin(), followers.end());
    heads.emplace_back(head, std::move(followers));
  };
  // Heads proper first, then whatever only a loop of missed scenes leads
  // into, from its first scene.
  for (std::size_t i = 0; i < n; ++i) {
    if (missed[i] && !assigned[i] && (fromOutside[i] || !hasWayIn[i])) follow(i);
  }
  // What is left has ways in, but none from a scene already placed: two missed scenes that lead
  // only to each other become the earlier one with the other as follower.
  for (std::size_t i = 0; i < n; ++i) {
    if (missed[i] && !assigned[i]) follow(i);
  }
  std::sort(heads.begin(), heads.end());
  return heads;
}

void Checker::checkJumpLoops() {
  // Keyed by the scenes in the loop, so the same loop is reported once, whichever scene or test
  // finds it. The definite test runs first, which gives its stronger wording precedence.
  std::set<std::set<std::size_t>> reported;
  for (std::size_t start = 0; start < model_->scenes.size(); ++start) {
    if (!bodyOf(*model_, start).jumps) continue;
    for (bool definite : {true, false}) {
      std::vector<std::size_t> path;
      if (!findLoop(start, definite, &path)) continue;
      std::set<std::size_t> members(path.begin(), path.end());
      if (!reported.insert(members).second) continue;
      std::string chain = displayLabel(model_->scenes[start].label);
      for (std::size_t step : path) chain += " -> " + displayLabel(model_->scenes[step].label);
      addScene(
          model_->scenes[start], 0,
          trf(definite
                  ? N_("the @NOWAIT chain %s never ends")
                  : N_("the @NOWAIT chain %s can go round for ever: no scene in it runs a command"),
              {chain}));
    }
  }
}

// Depth-first search along jumps for a way back to `start`. `path` must come in empty; on success
// it holds the scenes after `start` and ends with `start` again, so a loop of 2 and 5 searched
// from 2 gives 5, 2.
bool Checker::findLoop(std::size_t start, bool definite, std::vector<std::size_t>* path) {
  auto goesOn = [&](std::size_t at) {
    const SceneModel& scene = bodyOf(*model_, at);
    return scene.jumps && (definite ? scene.definiteJump : !scene.hasCommands);
  };
  if (!goesOn(start)) return false;
  // A chain may be as long as the story has scenes: the search keeps its
  // own stack, for a page's WebAssembly has too little of the machine's.
  // Each entry is a scene on the way and the next of its ways to try; the
  // scenes after `start` are also in `path`.
  std::vector<std::pair<std::size_t, std::size_t>> stack = {{start, 0}};
  std::vector<bool> visited(model_->scenes.size(), false);
  while (!stack.empty()) {
    const std::size_t at = stack.back().first;
    const std::vector<Way>& ways = bodyOf(*model_, at).ways;
    if (stack.back().second == ways.size()) {
      stack.pop_back();
      // The entry for `start` has no counterpart in `path`, so nothing is taken off when it goes.
      if (!stack.empty()) path->pop_back();
      continue;
    }
    // The position moves on before the way is followed, so that coming back to this scene tries
    // the next one.
    const Way& way = ways[stack.back().second++];
    if (way.kind != WayKind::kJump) continue;
    auto found = model_->sceneOf.find(way.label);
    // A loop through an earlier scene was looked for when that scene was the start, so each loop
    // is sought from its lowest index.
    if (found == model_->sceneOf.end() || found->second < start) continue;
    std::size_t next = found->second;
    if (next == start) {
      path->push_back(next);
      return true;
    }
    if (visited[next]) continue;
    // Marked even if the chain stops there: a scene that did not lead back to `start` once will
    // not do so by another route.
    visited[next] = true;
    if (!goesOn(next)) continue;
    path->push_back(next);
    stack.emplace_back(next, 0);
  }
  return false;
}

void Checker::checkReachable() {
  std::vector<SceneModel>& scenes = model_->scenes;
  // Set before the early returns, which therefore leave every scene marked as not reached.
  model_->reachable.assign(scenes.size(), false);
  if (files_.records.empty() || scenes.empty()) return;
  auto start = model_->sceneOf.find(files_.records[0].label);
  // The first record has no scene if collectScenes passed over it, as it does for a reserved label
  // or an offset that starts no line.
  if (start == model_->sceneOf.end()) {
    add("", 0, -1, tr("the first record, the start scene, is not a scene"));
    return;
  }
  std::vector<bool>& reached = model_->reachable;
  std::vector<std::size_t> queue = {start->second};
  reached[start->second] = true;
  while (!queue.empty()) {
    std::size_t at = queue.back();
    queue.pop_back();
    for (const Way& way : bodyOf(*model_, at).ways) {
      auto found = model_->sceneOf.find(way.label);
      if (found == model_->sceneOf.end() || reached[found->second]) continue;
      // Marked when queued, not when taken out, so that no scene is queued twice.
      reached[found->second] = true;
      queue.push_back(found->second);
    }
  }
  std::vector<bool> missed(scenes.size());
  for (std::size_t i = 0; i < scenes.size(); ++i) missed[i] = !reached[i];
  for (const auto& [head, followers] : missedHeads(*model_, missed)) {
    std::string message = tr("no choice or jump leads here from the start scene");
    if (!followers.empty()) {
      message += trf(followers.size() == 1 ? N_("; %s more scene is reached only through it: %s")
                                           : N_("; %s more scenes are reached only through it: %s"),
                     {std::to_string(followers.size()), labelList(*model_, followers)});
    }
    addScene(scenes[head], 1, std::move(message));
  }
}

// Where several labels share lines this gives the first of them in index order; a line outside
// every scene gives null.
const SceneModel* Checker::sceneOfLine(int line) const {
  for (const SceneModel& scene : model_->scenes) {
    if (line >= scene.first && line < scene.end) return &scene;
  }
  return nullptr;
}

}  // namespace authoring
