// The static checks of zodedu-check: what an author can get wrong in a
// packed scenario that the reader would only meet while someone reads it.
// Reads the scenes as the scene runner would, without running them, and
// gives the story's shape (scenes, ways on, flag and letter uses) to the
// walker, the map and the statistics. Owns no globals.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "authoring/packed_files.h"

namespace authoring {

// One thing found. `label` is the scene's label in code page 932, or
// "KTBALTER" for the defaults block; for the files as a whole it is empty
// and `scope` says "index", "story" or "walk" (in English, which
// formatFinding puts in the user's language). `line` counts from 1 at the
// scene's (or the defaults block's) first line, 0 when the finding concerns
// no single line. `storyLine` is the story line it is about (an index into
// PackedFiles::lineOffsets), -1 for the files as a whole: findings are
// ordered by it, and a source line is found through it.
// An error is something a reader would meet going wrong; a note is worth an
// author's look but harms no reading (a flag set that nothing tests, a
// condition the walks only ever saw one way), and fails a check only when
// the author asks for that.
enum class Severity { kError, kNote };
struct Finding {
  std::string label;
  std::string scope;
  int line = 0;
  std::string message;  // UTF-8; labels in it converted
  int storyLine = -1;
  Severity severity = Severity::kError;
};

// A way from one scene to another. `line` is the story line of its target
// (an alternative, or the target's default line); `header` that of
// the choice header (-1 for jumps and the implicit target); `condition` that
// of the condition the way is taken under before its target is read: the
// choice header, or the guard that ends the command block before a jump
// (-1 when there is none).
enum class WayKind { kChoice, kJump, kImplicit };
struct Way {
  WayKind kind = WayKind::kChoice;
  const char* what = "";     // "choice target", "jump target", "implicit target", for messages
  std::string label;         // cut to 8 bytes
  int textLine = -1;         // the story line of a choice's text
  bool conditional = false;  // a choice header or an alternative with terms
  int line = 0;
  int header = -1;
  int condition = -1;
};

// A condition or command line, and whether a condition has terms that can
// make it false ("?" alone is always true and is written so on purpose; so
// is one of "NOT" terms only).
struct ConditionAt {
  int line = 0;
  bool guard = false;  // in the command block; else a choice header or alternative
  bool hasTerms = false;
};

struct SceneModel {
  std::string label;
  int first = 0;  // story lines [first, end)
  int end = 0;
  // Labels at the same offset show the same lines: all but the first of
  // them keep the place of that first one here, and their ways, conditions
  // and text are that scene's (see bodyOf), read and reported once.
  int sameAs = -1;
  std::vector<Way> ways;
  std::vector<ConditionAt> conditions;
  // The lines shown as text (not directives), each counted once: the first
  // of them (-1 when there is none), how many, and their characters (see
  // textCharacters). Counts, not the lines, so that the model of a story
  // does not grow with its text.
  int firstTextLine = -1;
  int textLineCount = 0;
  long textCharacters = 0;
  bool endsStory = false;      // has a "/" end line the body can reach
  bool hasCommands = false;
  bool jumps = false;
  bool definiteJump = true;  // one way on only: no alternatives, no guard before
};

// Where a flag or a letter register is set and tested, as story lines in
// story order. Keyed by kFlagUse + number for flags 0..999 and kLetterUse +
// 0..25 for letters A..Z.
struct Uses {
  std::vector<int> set;
  std::vector<int> tested;
};

constexpr int kFlagUse = 0;
constexpr int kLetterUse = 1000;
constexpr int kUseKeys = kLetterUse + 26;
// "flag 5", "letter D".
std::string useName(int key);

struct StoryModel {
  std::vector<SceneModel> scenes;  // in index order; the first is the start scene
  std::unordered_map<std::string, std::size_t> sceneOf;
  std::vector<Uses> uses = std::vector<Uses>(kUseKeys);  // by key
  std::vector<bool> reachable;                           // from the start scene, by any way
};

// The scene whose lines scene `i` shows: itself, or the first scene at its
// offset.
inline const SceneModel& bodyOf(const StoryModel& model, std::size_t i) {
  const SceneModel& scene = model.scenes[i];
  return scene.sameAs < 0 ? scene : model.scenes[static_cast<std::size_t>(scene.sameAs)];
}

// The findings in story order (files-wide ones first); `*model` (when
// given) the story's shape.
std::vector<Finding> checkScenario(const PackedFiles& files, StoryModel* model = nullptr);

// The ways to a label that no scene has, which zodedu-pack refuses (and
// the studio with it) unless a draft is packed: each an error at its
// target's line, in the words of the checker's own finding about it. A
// reserved label counts as none. `model` is checkScenario's.
std::vector<Finding> waysToNowhere(const PackedFiles& files, const StoryModel& model);

// Puts findings in story order; files-wide ones first, then by story line,
// keeping the order of findings about the same line.
void sortFindings(std::vector<Finding>* findings);

// Of `missed` scenes (indexes into model.scenes), those that stand at the
// head of what was missed: each with the others that are reached only
// through it. A scene is reached only through the missed ones when every
// way into it comes from a missed scene.
std::vector<std::pair<std::size_t, std::vector<std::size_t>>> missedHeads(
    const StoryModel& model, const std::vector<bool>& missed);

// "LABEL:LINE: message" with the label in UTF-8 ("LABEL: message" without
// a line); files-wide findings as "index: message" or "story: message". A
// note's message begins with "note: " ("LABEL:LINE: note: message").
std::string formatFinding(const Finding& finding);

// The characters of a line of text: a double-byte one counting once, and
// spaces, half or full width, not at all (Japanese puts none between words).
long textCharacters(std::string_view cp932);

// The label in UTF-8 for messages; bytes that do not convert shown as \xNN.
std::string displayLabel(std::string_view cp932);

// Labels in UTF-8 joined by ", ", at most `shown` of them then "...".
std::string labelList(const StoryModel& model, const std::vector<std::size_t>& scenes,
                      std::size_t shown = 8);

}  // namespace authoring
