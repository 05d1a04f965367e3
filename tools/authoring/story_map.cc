#include "authoring/story_map.h"

#include <algorithm>

#include "authoring/messages.h"
#include "interpreter/scene_language.h"
#include "platform/shift_jis.h"

namespace authoring {

namespace {

constexpr std::size_t kFirstWordsCharacters = 16;
constexpr std::size_t kEdgeTextCharacters = 14;

// Code page 932 text as UTF-8, cut to `characters` characters (with "…").
std::string shortText(std::string_view cp932, std::size_t characters) {
  std::size_t at = 0, count = 0;
  while (at < cp932.size() && count < characters) {
    at += platform::isLeadByte(static_cast<unsigned char>(cp932[at])) && at + 1 < cp932.size() ? 2
                                                                                               : 1;
    ++count;
  }
  std::string utf8 = displayLabel(cp932.substr(0, at));
  if (at < cp932.size()) utf8 += "…";
  return utf8;
}

// A DOT string: quotes and backslashes escaped, each LF as `lineEnd`
// (DOT's "\n" centres a line, "\l" sets it left).
std::string dotQuoted(std::string_view text, std::string_view lineEnd = "\\n") {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += lineEnd;
      continue;
    }
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// The scene each story line belongs to, the first in index order that holds
// it, or -1: one pass over the scenes, so that naming every use of a flag
// costs no scan of them. Labels at one offset share their lines, and the
// first of them names them.
std::vector<int> sceneOfLines(const StoryModel& model) {
  int lines = 0;
  for (const SceneModel& scene : model.scenes) lines = std::max(lines, scene.end);
  std::vector<int> sceneOf(static_cast<std::size_t>(lines), -1);
  for (std::size_t i = 0; i < model.scenes.size(); ++i) {
    const SceneModel& scene = model.scenes[i];
    if (scene.sameAs >= 0) continue;
    for (int line = std::max(scene.first, 0); line < scene.end; ++line) {
      if (sceneOf[line] < 0) sceneOf[line] = static_cast<int>(i);
    }
  }
  return sceneOf;
}

std::string place(const StoryModel& model, const std::vector<int>& sceneOf, int line) {
  int scene = line >= 0 && line < static_cast<int>(sceneOf.size()) ? sceneOf[line] : -1;
  if (scene < 0) return trf("line %s", {std::to_string(line + 1)});
  const SceneModel& at = model.scenes[static_cast<std::size_t>(scene)];
  return displayLabel(at.label) + ":" + std::to_string(line - at.first + 1);
}

// The places of `lines`, at most `shown` of them and then how many more.
std::string places(const StoryModel& model, const std::vector<int>& sceneOf,
                   const std::vector<int>& lines, std::size_t shown) {
  if (lines.empty()) return tr("nowhere");
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < shown; ++i) {
    if (!text.empty()) text += ", ";
    text += place(model, sceneOf, lines[i]);
  }
  if (lines.size() > shown) text += trf(" and %s more", {std::to_string(lines.size() - shown)});
  return text;
}

// One line per flag or letter in use, each list of places cut to `shown`.
std::vector<std::string> flagLines(const StoryModel& model, std::size_t shown) {
  std::vector<int> sceneOf = sceneOfLines(model);
  std::vector<std::string> lines;
  for (int key = 0; key < kUseKeys; ++key) {
    const Uses& uses = model.uses[key];
    if (uses.set.empty() && uses.tested.empty()) continue;
    lines.push_back(
        trf("%s: set %s; tested %s", {useName(key), places(model, sceneOf, uses.set, shown),
                                      places(model, sceneOf, uses.tested, shown)}) +
        "\n");
  }
  return lines;
}

// A choice header without terms is always available, and the implicit
// target after ?END is then never read.
bool alwaysOffersAChoice(const SceneModel& scene) {
  for (const Way& way : scene.ways) {
    if (way.kind != WayKind::kChoice) continue;
    for (const ConditionAt& condition : scene.conditions) {
      if (condition.line == way.header && !condition.hasTerms) return true;
    }
  }
  return false;
}

// Indexes of the scenes each scene leads to, each once, leaving out
// implicit targets that are never read.
std::vector<std::vector<std::size_t>> successors(const StoryModel& model) {
  std::vector<std::vector<std::size_t>> next(model.scenes.size());
  for (std::size_t i = 0; i < model.scenes.size(); ++i) {
    const SceneModel& scene = bodyOf(model, i);
    for (const Way& way : scene.ways) {
      if (way.kind == WayKind::kImplicit && alwaysOffersAChoice(scene)) continue;
      auto to = model.sceneOf.find(way.label);
      if (to == model.sceneOf.end()) continue;
      if (std::find(next[i].begin(), next[i].end(), to->second) == next[i].end()) {
        next[i].push_back(to->second);
      }
    }
  }
  return next;
}

// Shortest steps from the start by breadth; longest over the ways that a
// depth-first search from the start does not find leading back onto its
// own path, taken in reverse finishing order.
void findPaths(const StoryModel& model, std::vector<int>* shortest, std::vector<int>* longest) {
  std::size_t n = model.scenes.size();
  shortest->assign(n, -1);
  longest->assign(n, -1);
  if (n == 0) return;
  std::vector<std::vector<std::size_t>> next = successors(model);
  std::vector<std::size_t> queue = {0};
  (*shortest)[0] = 0;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for (std::size_t to : next[queue[head]]) {
      if ((*shortest)[to] >= 0) continue;
      (*shortest)[to] = (*shortest)[queue[head]] + 1;
      queue.push_back(to);
    }
  }
  // Iterative depth-first search: 0 unseen, 1 on the path, 2 finished.
  std::vector<int> state(n, 0);
  std::vector<std::size_t> order;
  std::vector<std::vector<std::size_t>> forward(n);
  std::vector<std::pair<std::size_t, std::size_t>> stack = {{0, 0}};
  state[0] = 1;
  while (!stack.empty()) {
    auto& [at, edge] = stack.back();
    if (edge < next[at].size()) {
      std::size_t to = next[at][edge++];
      if (state[to] == 1) continue;  // back onto the path: a loop
      forward[at].push_back(to);
      if (state[to] == 0) {
        state[to] = 1;
        stack.emplace_back(to, 0);
      }
      continue;
    }
    state[at] = 2;
    order.push_back(at);
    stack.pop_back();
  }
  (*longest)[0] = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if ((*longest)[*it] < 0) continue;
    for (std::size_t to : forward[*it]) {
      (*longest)[to] = std::max((*longest)[to], (*longest)[*it] + 1);
    }
  }
}

}  // namespace

StoryStats storyStats(const StoryModel& model) {
  StoryStats stats;
  stats.scenes = static_cast<int>(model.scenes.size());
  std::vector<int> shortest, longest;
  findPaths(model, &shortest, &longest);
  for (std::size_t i = 0; i < model.scenes.size(); ++i) {
    const SceneModel& scene = bodyOf(model, i);
    if (i < model.reachable.size() && model.reachable[i]) ++stats.reachable;
    if (scene.endsStory) {
      ++stats.endings;
      stats.paths.push_back({i, shortest[i], longest[i]});
    }
    // Text and choices that several labels show count once.
    if (model.scenes[i].sameAs >= 0) continue;
    std::vector<int> headers;
    for (const Way& way : scene.ways) {
      if (way.kind == WayKind::kChoice &&
          std::find(headers.begin(), headers.end(), way.header) == headers.end()) {
        headers.push_back(way.header);
      }
    }
    stats.choices += static_cast<int>(headers.size());
    stats.textLines += scene.textLineCount;
    stats.characters += scene.textCharacters;
  }
  return stats;
}

std::string flagTable(const StoryModel& model) {
  std::string text;
  for (const std::string& line : flagLines(model, std::string::npos)) text += line;
  return text;
}

std::string statsText(const StoryModel& model, const StoryStats& stats) {
  std::string text;
  text += trf("scenes: %s (%s reachable from the start)",
              {std::to_string(stats.scenes), std::to_string(stats.reachable)}) +
          "\n";
  text += trf("endings: %s", {std::to_string(stats.endings)}) + "\n";
  text += trf("choices: %s", {std::to_string(stats.choices)}) + "\n";
  text += trf("text: %s lines, %s characters (a double-byte character counts once, spaces not "
              "at all)",
              {std::to_string(stats.textLines), std::to_string(stats.characters)}) +
          "\n";
  text +=
      std::string(tr("paths from the start (steps, taking every way whatever its condition):")) +
      "\n";
  for (const EndingPaths& path : stats.paths) {
    std::string label = displayLabel(model.scenes[path.scene].label);
    if (path.shortest < 0) {
      text += "  " + trf("%s: not reachable", {label}) + "\n";
    } else {
      text += "  " +
              trf("%s: shortest %s, longest %s",
                  {label, std::to_string(path.shortest), std::to_string(path.longest)}) +
              "\n";
    }
  }
  text += std::string(tr("flags and letters:")) + "\n";
  std::string table = flagTable(model);
  for (std::size_t at = 0; at < table.size();) {
    std::size_t end = table.find('\n', at);
    text += "  " + table.substr(at, end - at + 1);
    at = end + 1;
  }
  return text;
}

std::vector<std::string> wayConditions(const PackedFiles& files, const Way& way) {
  std::vector<std::string> parts;
  if (!way.conditional) return parts;
  if (way.condition >= 0 && way.condition < files.lineCount()) {
    std::string condition = files.text(way.condition);
    if (!condition.empty() &&
        interpreter::isConditionKind(static_cast<std::uint8_t>(condition[0]))) {
      parts.push_back(std::move(condition));
    }
  }
  if (way.line >= 0 && way.line != way.header && way.line < files.lineCount()) {
    std::string target = files.text(way.line);
    if (target != way.label) parts.push_back(std::move(target));
  }
  return parts;
}

std::string storyDot(const PackedFiles& files, const StoryModel& model, const std::string& font) {
  std::size_t scenes = model.scenes.size();
  bool ranked = scenes <= kRankedMapScenes;
  std::string dot = "digraph story {\n";
  std::string fontAttribute = "fontname=" + dotQuoted(font);
  dot += "  graph [" + fontAttribute + ", rankdir=TB";
  if (!ranked) {
    dot += ", layout=sfdp";
  } else if (scenes > kCurvedMapScenes) {
    // Bounds on dot's network simplex passes, which a large map otherwise
    // runs to the end for little gain.
    dot += ", splines=false, nslimit=1, nslimit1=1";
  }
  dot += "];\n";
  dot += "  node [" + fontAttribute + ", shape=box, style=rounded];\n";
  dot += "  edge [" + fontAttribute + ", fontsize=10];\n";
  for (std::size_t i = 0; i < scenes; ++i) {
    const SceneModel& scene = bodyOf(model, i);
    std::string label = displayLabel(model.scenes[i].label);
    if (scene.firstTextLine >= 0) {
      label += "\n" + shortText(files.text(scene.firstTextLine), kFirstWordsCharacters);
    }
    std::string attributes = "label=" + dotQuoted(label);
    bool reachable = i < model.reachable.size() && model.reachable[i];
    if (i == 0) attributes += ", penwidth=2";
    if (scene.endsStory) attributes += ", shape=doubleoctagon, style=\"\"";
    if (!reachable) {
      attributes = "label=" + dotQuoted(label + "\n" + tr("(unreachable)")) +
                   ", style=\"rounded,dashed\", color=gray40, fontcolor=gray40";
    }
    dot += "  n" + std::to_string(i) + " [" + attributes + "];\n";
  }
  for (std::size_t i = 0; i < scenes; ++i) {
    const SceneModel& scene = bodyOf(model, i);
    for (const Way& way : scene.ways) {
      if (way.kind == WayKind::kImplicit && alwaysOffersAChoice(scene)) continue;
      auto to = model.sceneOf.find(way.label);
      std::string target;
      if (to == model.sceneOf.end()) {
        // A way to a label the index lacks ends at a node of its own.
        target = "missing_" + std::to_string(i) + "_" + std::to_string(way.line);
        dot += "  " + target +
               " [label=" + dotQuoted(displayLabel(way.label) + "\n" + tr("(no such scene)")) +
               ", shape=box, color=red, fontcolor=red];\n";
      } else {
        target = "n" + std::to_string(to->second);
      }
      std::string text;
      if (way.kind == WayKind::kChoice && way.textLine >= 0) {
        text = shortText(files.text(way.textLine), kEdgeTextCharacters);
      } else if (way.kind == WayKind::kJump) {
        text = "@NOWAIT";
      } else {
        text = "(Enter)";
      }
      std::string attributes = (ranked ? "label=" : "tooltip=") + dotQuoted(text);
      if (way.kind == WayKind::kJump) attributes += ", penwidth=2";
      if (way.conditional) attributes += ", style=dashed";
      dot += "  n" + std::to_string(i) + " -> " + target + " [" + attributes + "];\n";
    }
  }
  std::vector<std::string> table = flagLines(model, kNotePlaces);
  if (!table.empty()) {
    // A line a string of its own, joined by DOT's "+": Graphviz refuses a
    // quoted string longer than 16 KiB, and the table of a large story is.
    std::string note = dotQuoted(std::string(tr("flags and letters")) + "\n", "\\l");
    for (const std::string& line : table) note += " + " + dotQuoted(line, "\\l");
    dot += "  flags [shape=note, fontsize=10, label=" + note + "];\n";
  }
  dot += "}\n";
  return dot;
}

}  // namespace authoring
