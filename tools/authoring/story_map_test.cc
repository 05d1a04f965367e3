#include "authoring/story_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authoring/source_format.h"
#include "support/temp_dir.h"

namespace authoring {
namespace {

struct Story {
  PackedFiles files;
  StoryModel model;
};

Story storyFrom(std::string_view source) {
  Scenario scenario;
  SourceError error;
  EXPECT_TRUE(parseSource(source, &scenario, &error)) << error.line << ": " << error.message;
  PackedScenario packed = pack(scenario);
  Story story{readPacked(packed.story, packed.index), {}};
  checkScenario(story.files, &story.model);
  return story;
}

// S offers two ways to the ending E, one of them through a loop, and a
// scene U that nothing reaches.
const std::string kBook =
    "@@scene S\n"
    "はじめの 一歩\n"
    "?\n左\nA\n"
    "?005\n右\nE\n"
    "?END\nE\n"
    "@@scene A\n!005\n!D1\nふた つ\n?\n戻る\nS\n?\n進む\nB\n?END\nB\n"
    "@@scene B\n@NOWAIT\nメモ\n?D=B,E\nE\n"
    "@@scene E\n終わり\n/\n"
    "@@scene U\n誰も来ない\n/\n";

TEST(StoryMap, CountsTheStory) {
  Story story = storyFrom(kBook);
  StoryStats stats = storyStats(story.model);
  EXPECT_EQ(5, stats.scenes);
  EXPECT_EQ(4, stats.reachable);
  EXPECT_EQ(2, stats.endings);
  EXPECT_EQ(4, stats.choices);
  EXPECT_EQ(4, stats.textLines);
  EXPECT_EQ(4 + 2 + 3 + 3 + 5, stats.characters);
  ASSERT_EQ(2u, stats.paths.size());
  // E: straight from S (1 step), or S -> A -> B -> E (3 steps).
  EXPECT_EQ(3u, stats.paths[0].scene);
  EXPECT_EQ(1, stats.paths[0].shortest);
  EXPECT_EQ(3, stats.paths[0].longest);
  EXPECT_EQ(-1, stats.paths[1].shortest);
  EXPECT_EQ(
      "flag 5: set A:1; tested S:5\n"
      "letter D: set A:2; tested B:3\n",
      flagTable(story.model));
}

// Regression: the studio's map looked for a jump's guard two lines above
// its target, which is the "@NOWAIT" line, so a guarded jump showed no
// condition. Each way now names its condition's line itself.
TEST(StoryMap, NamesTheConditionsOfEachWay) {
  Story story = storyFrom(
      "@@scene S\n?001\n@NOWAIT\n(x)\nNEXT\n"
      "本文\n?002\n行く\n?003,NEXT\nE\n?\n戻る\nS\n?END\nE\n"
      "@@scene NEXT\n@NOWAIT\n(x)\n?004,E\nS\n"
      "@@scene E\n/\n");
  struct Case {
    std::size_t scene;
    std::string label;
    std::vector<std::string> conditions;
    const char* note;
  };
  const std::vector<Case> cases = {
      {0, "NEXT", {"?001"}, "the guard that ends the block, above @NOWAIT"},
      {0, "E", {"?002"}, "a choice's default target, under its header"},
      {1, "E", {"?004,E"}, "an alternative of an unguarded jump"},
      {1, "S", {}, "the default after an alternative with terms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const SceneModel& scene = story.model.scenes[c.scene];
    auto way = std::find_if(scene.ways.begin(), scene.ways.end(),
                            [&](const Way& w) { return w.label == c.label; });
    ASSERT_NE(scene.ways.end(), way);
    EXPECT_EQ(c.conditions, wayConditions(story.files, *way));
  }
  // The choice under "?002" also goes to NEXT by its alternative.
  const std::vector<Way>& ways = story.model.scenes[0].ways;
  auto alternative = std::find_if(ways.begin(), ways.end(), [](const Way& w) {
    return w.label == "NEXT" && w.kind == WayKind::kChoice;
  });
  ASSERT_NE(ways.end(), alternative);
  EXPECT_EQ((std::vector<std::string>{"?002", "?003,NEXT"}),
            wayConditions(story.files, *alternative));
}

TEST(StoryMap, DrawsScenesAndWays) {
  Story story = storyFrom(kBook + "@@scene M\n本文\n?005\n行く\nGONE\n?END\nM\n");
  std::string dot = storyDot(story.files, story.model, "IPAGothic");
  struct Case {
    std::string part;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"n0 [label=\"S\\nはじめの 一歩\", penwidth=2];", "the start scene, with its first words"},
      {"n3 [label=\"E\\n終わり\", shape=doubleoctagon", "an ending"},
      {"n4 [label=\"U\\n誰も来ない\\n(unreachable)\", style=\"rounded,dashed\"",
       "an unreachable scene"},
      {"n0 -> n1 [label=\"左\"];", "a choice always offered"},
      {"n0 -> n3 [label=\"右\", style=dashed];", "a choice behind a condition"},
      {"n2 -> n3 [label=\"@NOWAIT\", penwidth=2, style=dashed];", "a jump's alternative"},
      {"[label=\"GONE\\n(no such scene)\"", "a target that names no scene"},
      {"flags [shape=note, fontsize=10, label=\"flags and letters\\l\" + \"flag 5: set A:1; "
       "tested S:5, M:2\\l\"",
       "the flag table as a note, a string a line"},
      {"fontname=\"IPAGothic\"", "the font"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_NE(std::string::npos, dot.find(c.part)) << dot;
  }
  // S always offers a choice, so its implicit target is never read; M may
  // offer none.
  EXPECT_EQ(std::string::npos, dot.find("n0 -> n3 [label=\"(Enter)\"")) << dot;
  EXPECT_NE(std::string::npos, dot.find("n5 -> n5 [label=\"(Enter)\", style=dashed];")) << dot;
}

// `scenes` scenes in a chain, each setting flag 1 and offering one choice on.
std::string chain(std::size_t scenes) {
  std::string source;
  for (std::size_t i = 0; i < scenes; ++i) {
    std::string next = "C" + std::to_string(i + 1);
    source += "@@scene C" + std::to_string(i) + "\n!001\n本文\n";
    source += i + 1 < scenes ? "?001\n進む\n" + next + "\n?END\n" + next + "\n" : "/\n";
  }
  return source;
}

// The longest quoted string of a DOT text, in bytes.
std::size_t longestString(const std::string& dot) {
  std::size_t longest = 0, start = 0;
  bool inside = false;
  for (std::size_t i = 0; i < dot.size(); ++i) {
    if (inside && dot[i] == '\\') {
      ++i;
    } else if (dot[i] == '"') {
      if (inside) longest = std::max(longest, i - start);
      inside = !inside;
      start = i + 1;
    }
  }
  return longest;
}

// A large map stays one that Graphviz reads and lays out in good time: no
// quoted string past its 16 KiB limit (the note of a flag used in thousands
// of places was one), straight edges past a size, sfdp and tooltips for the
// largest.
TEST(StoryMap, LargeMapsStayDrawable) {
  struct Case {
    std::size_t scenes;
    std::vector<std::string> parts;
    std::vector<std::string> absent;
    const char* note;
  };
  const std::vector<Case> cases = {
      {kCurvedMapScenes, {"n0 -> n1 [label=\"進む\""}, {"splines", "layout"}, "a small map"},
      {kCurvedMapScenes + 1,
       {"splines=false, nslimit=1, nslimit1=1", "n0 -> n1 [label=\"進む\""},
       {"layout"},
       "straight edges"},
      {kRankedMapScenes + 1,
       {"layout=sfdp", "n0 -> n1 [tooltip=\"進む\""},
       {"splines", "label=\"進む\""},
       "laid out by sfdp"},
      {3000,
       {"\"flag 1: set C0:1, C1:1, C2:1, C3:1, C4:1, C5:1 and 2994 more; tested C0:3, C1:3, "
        "C2:3, C3:3, C4:3, C5:3 and 2993 more\\l\""},
       {},
       "a note that names every place would be longer than Graphviz reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Story story = storyFrom(chain(c.scenes));
    std::string dot = storyDot(story.files, story.model);
    for (const std::string& part : c.parts) EXPECT_NE(std::string::npos, dot.find(part)) << part;
    for (const std::string& part : c.absent) EXPECT_EQ(std::string::npos, dot.find(part)) << part;
    EXPECT_LT(longestString(dot), 16384u);
  }
}

}  // namespace
}  // namespace authoring
