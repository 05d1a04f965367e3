// The benchmark's scenario generator and key-stream driver on a small story:
// the padded story keeps every scene where the index and the plan say it is,
// and the real reader, fed a playthrough through a pipe, ends at the scene
// the route model predicts. No timing is looked at.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../bench/child_run.h"
#include "../bench/story_builder.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

bench::Shape smallShape() {
  bench::Shape shape;
  shape.labels = 100;
  shape.bodies = 16;
  shape.commandLines = 8;
  shape.seed = 7;
  return shape;
}

std::int32_t recordOffset(const std::string& index, int record) {
  std::uint32_t offset = 0;
  for (int i = 3; i >= 0; --i) {
    offset = offset << 8 | static_cast<unsigned char>(index[13 * record + 9 + i]);
  }
  return static_cast<std::int32_t>(offset);
}

// What the output shows after each screen clear, in order.
std::vector<std::string> splitScreens(const std::string& output) {
  std::vector<std::string> screens;
  for (std::size_t clear = output.find("\x1b[2J"); clear != std::string::npos;) {
    std::size_t next = output.find("\x1b[2J", clear + 4);
    screens.push_back(
        output.substr(clear + 4, next == std::string::npos ? next : next - clear - 4));
    clear = next;
  }
  return screens;
}

TEST(BenchScenario, PaddingKeepsEveryScenePlacedAsIndexed) {
  bench::Shape shape = smallShape();
  TempDir probe;
  bench::Written natural = bench::writeScenario(shape, probe.path(), "BENCH");
  ASSERT_EQ(natural.error, "");
  ASSERT_EQ(natural.storyBytes, natural.naturalBytes);

  struct Case {
    std::int64_t extra;
    const char* note;
  };
  const Case cases[] = {
      {-100, "a size below the scenes' own pads nothing"},
      {1, "one byte of padding is one empty line"},
      {255, "a short line"},
      {256 * shape.bodies, "one full line between every two bodies"},
      {256 * shape.bodies * 3 + 17, "full lines and a remainder in the last gap"},
  };
  bench::Texts texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    shape.storyBytes = natural.naturalBytes + c.extra;
    bench::Written written = bench::writeScenario(shape, dir.path(), "BENCH", dir.file("PLAN"));
    ASSERT_EQ(written.error, "");
    std::string story = dir.read("BENCH.KTB");
    std::string index = dir.read("BENCH.KTJ");
    EXPECT_EQ(static_cast<std::int64_t>(story.size()),
              std::max(natural.naturalBytes, shape.storyBytes));
    std::vector<bench::PlanEntry> plan;
    ASSERT_TRUE(bench::readPlan(dir.read("PLAN"), &plan));
    ASSERT_EQ(plan.size(), static_cast<std::size_t>(shape.bodies));
    ASSERT_EQ(index.size(), static_cast<std::size_t>(13 * (shape.labels + 2)));
    for (int label = 0; label < shape.labels; ++label) {
      int body = bench::bodyOfLabel(shape, label);
      ASSERT_EQ(recordOffset(index, label), plan[body].offset) << "label " << label;
      bench::Route route;
      std::string expected;
      for (const std::string& line : bench::makeBody(shape, texts, body, &route)) {
        expected += authoring::encodeStoryLine(line);
      }
      ASSERT_EQ(story.substr(plan[body].offset, plan[body].length), expected) << "body " << body;
    }
    // The defaults block follows the last padding: its title line ends the file.
    std::int32_t defaults = recordOffset(index, shape.labels + 1);
    EXPECT_EQ(story.substr(story.size() - 1 - texts.title().size()),
              authoring::encodeStoryLine(texts.title()));
    EXPECT_GE(defaults, plan.back().offset + plan.back().length);
  }
}

TEST(BenchScenario, ReaderShowsEveryScreenTheRoutePredicts) {
  struct Case {
    int textLines;
    int targets;
    const char* note;
  };
  const Case cases[] = {
      {6, 0, "scenes that fit one read, choices leading anywhere"},
      {6, 32, "choices leading among the first labels only"},
      {150, 0, "scenes longer than the read buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    bench::Shape shape = smallShape();
    shape.storyBytes = 64 * 1024;
    shape.textLines = c.textLines;
    shape.targets = c.targets;
    TempDir dir;
    ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH").error, "");
    bench::Texts texts;
    std::vector<bench::Route> routes = bench::routesOf(shape, texts);
    std::string keys = bench::keyStream(300, 3, 11);
    std::vector<int> shown = bench::labelsShown(routes, shape, keys);

    bench::ChildRun run;
    run.argv = {ZODEDU_BINARY, "BENCH"};
    run.directory = dir.path();
    run.keys = keys;
    run.outputPath = dir.file("screen");
    bench::ChildResult result = bench::runChild(run);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0);

    // Every screen after the slot menu's shows the scene the route
    // predicts, and quitting saved the last one as the position.
    std::vector<std::string> screens = splitScreens(dir.read("screen"));
    ASSERT_EQ(screens.size(), shown.size() + 1);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      std::string mark = texts.sceneMark(bench::bodyOfLabel(shape, shown[i]));
      ASSERT_NE(screens[i + 1].find(mark), std::string::npos)
          << "screen " << i + 1 << " should show " << bench::labelText(shown[i]);
    }
    std::string slot = dir.read("BENCH.K01");
    EXPECT_EQ(slot.substr(slot.find("\r\n") + 2, 10), bench::labelText(shown.back()) + "\r\n");
    EXPECT_TRUE(dir.exists("BENCH.KT$")) << "the temporary saves were not written";
  }
}

}  // namespace
