// A picture of the story and its numbers, for zodedu-map: the scene graph
// as Graphviz DOT (one node per scene, an edge per way on, story ends and
// unreachable scenes marked, the flag table as a note), and the statistics
// of a gamebook (scenes, endings, choices, text, paths to each ending,
// where each flag and letter is set and tested). Built from the checker's
// model of the story; owns no globals.
#pragma once

#include <string>
#include <vector>

#include "authoring/checker.h"
#include "authoring/packed_files.h"

namespace authoring {

// The way from the start to one ending, in steps (ways taken). The longest
// leaves out ways back to a scene already on the way, so that it is finite.
struct EndingPaths {
  std::size_t scene = 0;  // index into the model's scenes
  int shortest = -1;      // -1: the ending cannot be reached
  int longest = -1;
};

struct StoryStats {
  int scenes = 0;
  int reachable = 0;
  int endings = 0;
  int choices = 0;
  int textLines = 0;
  // Characters of text, a double-byte one counting once and spaces not at
  // all. Japanese puts no spaces between words, so words are not counted.
  long characters = 0;
  std::vector<EndingPaths> paths;
};

StoryStats storyStats(const StoryModel& model);

// The statistics and the flag table as UTF-8 text, lines ending in LF.
std::string statsText(const StoryModel& model, const StoryStats& stats);
// The flag table alone: one line per flag or letter, where it is set and
// where it is tested ("BEACH:1"), in story order.
std::string flagTable(const StoryModel& model);

// The fonts of the labels, best first: one with Japanese glyphs that a
// viewer outside a browser is likely to have, a Debian one, then any.
constexpr const char* kMapFonts = "Noto Sans CJK JP, IPAGothic, sans-serif";
// Graphviz's dot lays a map out in ranks; routing curved edges around
// their labels is what grows fastest with the map, so above
// kCurvedMapScenes scenes the edges are straight, and above kRankedMapScenes
// the map asks for sfdp, which scales to a full index, and its ways carry
// their text as a tooltip instead of a label to be placed.
constexpr std::size_t kCurvedMapScenes = 60;
constexpr std::size_t kRankedMapScenes = 200;
// The map's note names this many places of each flag's sets and tests; the
// statistics name them all.
constexpr std::size_t kNotePlaces = 6;

// The conditions a way is taken under, in code page 932, as the story
// holds them: the choice header or the guard before a jump, then an
// alternative's own line when it holds more than the label. Empty for a way
// without conditions.
std::vector<std::string> wayConditions(const PackedFiles& files, const Way& way);

// The scene graph in DOT, UTF-8. `font` names the fonts for every label.
std::string storyDot(const PackedFiles& files, const StoryModel& model,
                     const std::string& font = kMapFonts);

}  // namespace authoring
