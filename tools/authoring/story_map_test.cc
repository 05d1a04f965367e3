#include "authoring/story_map.h"

#include <gtest/gtest.h>

#include <string>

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
  StoryStats stats = storyStats(story.files, story.model);
  EXPECT_EQ(5, stats.scenes);
  EXPECT_EQ(4, stats.reachable);
  EXPECT_EQ(2, stats.endings);
  EXPECT_EQ(4, stats.choices);
  EXPECT_EQ(4, stats.textLines);
  // "はじめの" "一歩" "ふた" "つ" "終わり" "誰も来ない": words between spaces.
  EXPECT_EQ(6, stats.words);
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
      {"flags [shape=note, fontsize=10, label=\"flags and letters\\lflag 5: set A:1; tested S:5, "
       "M:2\\l",
       "the flag table as a note"},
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

}  // namespace
}  // namespace authoring
