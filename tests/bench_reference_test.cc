// The benchmark's formatting reference does the reader's output work without
// interpreting: on the benchmark's own kinds of story, every screen of a
// scene it shows must be byte for byte the reader's, or the difference of
// the two would not be what interpretation costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../bench/child_run.h"
#include "../bench/story_builder.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// The screens after the slot menu's, each from its screen clear on, without
// the last one, where the quit question follows the scene.
std::vector<std::string> sceneScreens(const std::string& output) {
  std::vector<std::string> screens;
  std::size_t clear = output.find("\x1b[2J");
  clear = clear == std::string::npos ? clear : output.find("\x1b[2J", clear + 4);
  while (clear != std::string::npos) {
    std::size_t next = output.find("\x1b[2J", clear + 4);
    if (next == std::string::npos) break;
    screens.push_back(output.substr(clear, next - clear));
    clear = next;
  }
  return screens;
}

TEST(BenchReference, ShowsEveryScreenOfAPlaythroughAsTheReaderDoes) {
  struct Case {
    int textLines;
    int targets;
    const char* note;
  };
  const Case cases[] = {
      {6, 0, "the benchmark's scenes, choices leading anywhere"},
      {6, 32, "choices leading among the first labels only"},
      {150, 0, "scenes longer than a read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    bench::Shape shape;
    shape.labels = 200;
    shape.bodies = 32;
    shape.commandLines = 12;
    shape.textLines = c.textLines;
    shape.targets = c.targets;
    shape.storyBytes = 256 * 1024;
    TempDir dir;
    ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH", dir.file("BENCH.PLN")).error, "");
    const std::string fresh = dir.read("BENCH.K01");

    std::vector<std::string> screens[2];
    const std::vector<std::string> programs[2] = {
        {ZODEDU_BINARY, "BENCH"}, {ZODEDU_BENCH_FORMAT, "BENCH", "BENCH.PLN"}};
    for (int who = 0; who < 2; ++who) {
      dir.write("BENCH.K01", fresh);
      bench::ChildRun run;
      run.argv = programs[who];
      run.directory = dir.path();
      run.keys = bench::keyStream(200, 0, 5);
      run.outputPath = dir.file("screen");
      bench::ChildResult result = bench::runChild(run);
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.exitCode, 0) << run.argv[0];
      screens[who] = sceneScreens(dir.read("screen"));
    }
    ASSERT_EQ(screens[0].size(), 200u) << "the reader's scene screens";
    ASSERT_EQ(screens[1].size(), screens[0].size()) << "the reference's scene screens";
    for (std::size_t i = 0; i < screens[0].size(); ++i) {
      ASSERT_EQ(screens[1][i], screens[0][i]) << "screen " << i + 1;
    }
  }
}

}  // namespace
