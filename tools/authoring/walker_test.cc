#include "authoring/walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/source_format.h"
#include "support/temp_dir.h"

namespace authoring {
namespace {

PackedFiles packedFrom(std::string_view source) {
  Scenario scenario;
  SourceError error;
  EXPECT_TRUE(parseSource(source, &scenario, &error)) << error.line << ": " << error.message;
  PackedScenario packed = pack(scenario);
  return readPacked(packed.story, packed.index);
}

std::vector<std::string> walk(std::string_view source, int walks, std::uint32_t seed,
                              int maxChoices = 1000, int readings = 3) {
  WalkOptions options;
  options.walks = walks;
  options.seed = seed;
  options.maxChoices = maxChoices;
  options.readings = readings;
  std::vector<Finding> findings;
  PackedFiles files = packedFrom(source);
  StoryModel model;
  checkScenario(files, &model);
  walkScenario(files, model, options, &findings);
  std::vector<std::string> lines;
  for (const Finding& finding : findings) lines.push_back(formatFinding(finding));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What only a reading shows. Each fixture passes the static checks, or
// fails them for another reason than the one the walk finds.
TEST(Walker, ReportsWhatReadingsReach) {
  std::string roundAndRound = "S";
  for (int i = 0; i < 20; ++i) roundAndRound += " -> S";
  struct Case {
    std::string source;
    std::vector<std::string> expected;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"@@scene S\n!005\n本文\n?005\n行く\nX\n?END\nE\n@@scene E\n/\n",
       {"S: walk 1 stopped with exit code 255 and \"KTB File address error.\" after S -> X "
        "(20 walks)",
        "S:3: note: this condition was true every time a walk evaluated it",
        "E: note: no walk visited this scene"},
       "a choice that is always available leads to a missing label"},
      {"@@scene S\n!006\n@NOWAIT\nメモ\n?006,J\nE\n@@scene J\n@NOWAIT\nメモ\n?006,GONE\nE\n"
       "@@scene E\n/\n",
       {"S:4: note: this condition was true every time a walk evaluated it",
        "J: walk 1 stopped with exit code 255 and \"Jump address error.\" after S -> J -> GONE "
        "(20 walks)",
        "J:3: note: this condition was true every time a walk evaluated it",
        "E: note: no walk visited this scene"},
       "a jump chain reaches a missing label once a flag is set"},
      {"@@scene S\n本文\n?007\n秘密\nU\n?END\nE\n@@scene U\n/\n@@scene E\n/\n",
       {"S:2: note: no walk was offered this choice, so no walk visited U"},
       "a choice behind a flag that nothing sets"},
      {"@@scene S\n本文\n?END\nS\n@@scene E\n/\n",
       {"S: walk 1 did not end after 20 choices after " + roundAndRound + " (20 walks)"},
       "a scene whose only way on leads back to itself"},
      {"@@scene S\n本文\n?\nA\nA\n?\nB\nB\n?END\nS\n@@scene A\n/\n@@scene B\n/\n",
       {},
       "every scene visited, every reading ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::vector<std::string> lines = walk(c.source, 20, 1, 20);
    EXPECT_EQ(c.expected, lines) << joined(lines);
  }
}

// A walk keeps no state of its own: the end of one reading keeps flags
// 501 and up for the next reading of the walk, but the next walk starts
// from a fresh slot.
TEST(Walker, EachWalkStartsFromAFreshSlot) {
  const std::string source =
      "@@scene S\n本文\n?501\n二度目\nX\n?\n終わる\nE\n?END\nE\n@@scene E\n!501\n/\n";
  EXPECT_EQ(std::vector<std::string>{"S:2: note: no walk was offered this choice"},
            walk(source, 5, 7, 1000, 1));
  std::vector<std::string> twice = walk(source, 5, 7, 1000, 2);
  ASSERT_FALSE(twice.empty());
  EXPECT_NE(std::string::npos, twice[0].find("in reading 2 after S -> E -> S -> X")) << twice[0];
}

// Flags 501 to 999 and letters D to Z carry over to the next reading: a
// scene that only a second reading reaches is visited, its letter test
// comes out both ways, and only one reading misses it.
TEST(Walker, GoesOnAcrossReadings) {
  const std::string source =
      "@@scene S\n本文\n?501D=B\n二度目\nSECOND\n?\n終わる\nE\n?END\nE\n"
      "@@scene E\n!501\n!D1\n/\n@@scene SECOND\n二度目の話\n/\n";
  EXPECT_EQ(std::vector<std::string>{}, walk(source, 20, 3));
  EXPECT_EQ(
      std::vector<std::string>{"S:2: note: no walk was offered this choice, so no walk visited "
                               "SECOND"},
      walk(source, 20, 3, 1000, 1));
}

// Each new finding of the walks on a fixture that has that fault alone.
TEST(Walker, FindsChoicesAndConditionsThatNeverChange) {
  struct Case {
    std::string source;
    std::string expected;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"@@scene S\n本文\n?\n左\nL\n?\n右\nR\n?END\nE\n@@scene L\n!005\n/\n"
       "@@scene R\n本文\n?\n行く\nE\n?005\n秘密\nE\n?END\nE\n@@scene E\n/\n",
       "R:5: note: no walk was offered this choice",
       "a choice behind a flag only another ending sets"},
      {"@@scene S\n!005\n?005\n!B+\n本文\n?\n左\nL\n?\n右\nE\n?END\nE\n"
       "@@scene L\n!B+\n@NOWAIT\nメモ\nE\n@@scene E\n本文\n?B=C\n勝ち\nW\n?\n終わり\nW\n"
       "?END\nW\n@@scene W\n/\n",
       "S:2: note: this guard was true every time a walk evaluated it",
       "a guard on a flag the scene itself sets"},
      {"@@scene S\n本文\n?\n左\nL\n?\n右\nR\n?END\nE\n@@scene L\n!A1\n/\n"
       "@@scene R\n本文\n?\n行く\n?A=B,E\nE\n?END\nE\n@@scene E\n/\n",
       "R:4: note: this condition was false every time a walk evaluated it",
       "an alternative on a letter that only another ending sets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_TRUE(checkScenario(packedFrom(c.source)).empty()) << joined([&] {
      std::vector<std::string> lines;
      for (const Finding& f : checkScenario(packedFrom(c.source)))
        lines.push_back(formatFinding(f));
      return lines;
    }());
    EXPECT_EQ(std::vector<std::string>{c.expected}, walk(c.source, 30, 5, 1000, 1));
  }
}

// A condition that cannot be false ("?", "?NOT", "?5" with its digit
// passed over) is the static checks' to report, not a finding of the walks.
TEST(Walker, LeavesConditionsThatCannotFailAlone) {
  const std::string source =
      "@@scene S\n?NOT5\n本文\n?NOT\n行く\nE\n?5\n進む\nE\n?END\nE\n@@scene E\n/\n";
  EXPECT_EQ(std::vector<std::string>{}, walk(source, 10, 1));
}

// One missed way in leaves a chain of scenes unvisited: one line for all.
TEST(Walker, NamesAChainOfUnvisitedScenesOnce) {
  const std::string source =
      "@@scene S\n本文\n?\n行く\nE\n?END\nA\n@@scene A\n本文\n?END\nB\n"
      "@@scene B\n本文\n?END\nC\n@@scene C\n/\n@@scene E\n/\n";
  EXPECT_EQ(
      std::vector<std::string>{"A: note: no walk visited this scene; nor the 2 scenes reached "
                               "only through it: B, C"},
      walk(source, 10, 1));
}

TEST(Walker, SameSeedSameWalks) {
  const std::string source =
      "@@scene S\n本文\n?\n左\nL\n?\n右\nR\n?END\nS\n@@scene L\n本文\n?\n左\nX1\n?\n右\nE\n?END\n"
      "E\n@@scene R\n本文\n?\n左\nE\n?\n右\nX2\n?END\nE\n@@scene E\n/\n";
  std::vector<std::string> first = walk(source, 6, 42);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, walk(source, 6, 42));
}

TEST(Walker, SampleWalksClean) {
  std::string source =
      testing_support::readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
  ASSERT_FALSE(source.empty());
  std::vector<std::string> lines = walk(source, 100, 1);
  EXPECT_TRUE(lines.empty()) << joined(lines);
}

}  // namespace
}  // namespace authoring
