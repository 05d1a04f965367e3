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
                              const testing_support::TempDir& dir, int maxChoices = 1000) {
  WalkOptions options;
  options.walks = walks;
  options.seed = seed;
  options.maxChoices = maxChoices;
  options.workDirectory = dir.path();
  std::vector<Finding> findings;
  std::string message;
  EXPECT_TRUE(walkScenario(packedFrom(source), options, &findings, &message)) << message;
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
        "E: no walk visited this scene"},
       "a choice that is always available leads to a missing label"},
      {"@@scene S\n!006\n@NOWAIT\nメモ\n?006,J\nE\n@@scene J\n@NOWAIT\nメモ\n?006,GONE\nE\n"
       "@@scene E\n/\n",
       {"J: walk 1 stopped with exit code 255 and \"Jump address error.\" after S -> J -> GONE "
        "(20 walks)",
        "E: no walk visited this scene"},
       "a jump chain reaches a missing label once a flag is set"},
      {"@@scene S\n本文\n?007\n秘密\nU\n?END\nE\n@@scene U\n/\n@@scene E\n/\n",
       {"U: no walk visited this scene"},
       "a choice behind a flag that nothing sets"},
      {"@@scene S\n本文\n?END\nS\n@@scene E\n/\n",
       {"S: walk 1 did not end after 20 choices after " + roundAndRound + " (20 walks)",
        "E: no walk visited this scene"},
       "a scene whose only way on leads back to itself"},
      {"@@scene S\n本文\n?\nA\nA\n?\nB\nB\n?END\nS\n@@scene A\n/\n@@scene B\n/\n",
       {},
       "every scene visited, every reading ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    std::vector<std::string> lines = walk(c.source, 20, 1, dir, 20);
    EXPECT_EQ(c.expected, lines) << joined(lines);
  }
}

// A walk keeps no state of its own: the end of one reading saves flags
// 501 and up into the slot, but the next walk starts from a fresh one.
TEST(Walker, EachWalkStartsFromAFreshSlot) {
  const std::string source =
      "@@scene S\n本文\n?501\n二度目\nX\n?\n終わる\nE\n?END\nE\n@@scene E\n!501\n/\n";
  testing_support::TempDir dir;
  EXPECT_TRUE(walk(source, 5, 7, dir).empty());
}

TEST(Walker, SameSeedSameWalks) {
  const std::string source =
      "@@scene S\n本文\n?\n左\nL\n?\n右\nR\n?END\nS\n@@scene L\n本文\n?\n左\nX1\n?\n右\nE\n?END\n"
      "E\n@@scene R\n本文\n?\n左\nE\n?\n右\nX2\n?END\nE\n@@scene E\n/\n";
  testing_support::TempDir dir;
  std::vector<std::string> first = walk(source, 6, 42, dir);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, walk(source, 6, 42, dir));
}

TEST(Walker, SampleWalksClean) {
  std::string source =
      testing_support::readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
  ASSERT_FALSE(source.empty());
  testing_support::TempDir dir;
  std::vector<std::string> lines = walk(source, 100, 1, dir);
  EXPECT_TRUE(lines.empty()) << joined(lines);
}

}  // namespace
}  // namespace authoring
