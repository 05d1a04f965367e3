// The benchmark's scenario generator and key-stream driver on small stories:
// the padded story keeps every scene where the index and the plan say it is,
// a reading goes through every scene once per time through, the real
// reader, fed a playthrough through a pipe, shows the scenes the route model
// predicts, and the driver sees the first screen arrive through its pipe.
// No timing is looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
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

bench::Shape smallReadingShape() {
  bench::Shape shape = smallShape();
  shape.reading = true;
  shape.labels = 48;
  shape.bodies = 48;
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

// Every body of the shape lies where the index and the plan say, at every
// amount of padding.
void checkPadding(const bench::Shape& kind) {
  bench::Shape shape = kind;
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
  bench::Tour tour = bench::tourOf(shape);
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
      for (const std::string& line : bench::makeBody(shape, texts, tour, body, &route)) {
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

TEST(BenchScenario, PaddingKeepsEveryScenePlacedAsIndexed) {
  for (const bench::Shape& kind : {smallShape(), smallReadingShape()}) {
    SCOPED_TRACE(kind.reading ? "a reading story" : "a warm story");
    checkPadding(kind);
  }
}

TEST(BenchScenario, ReadingGoesThroughEverySceneOncePerTime) {
  bench::Shape shape = smallReadingShape();
  bench::Texts texts;
  std::vector<bench::Route> routes = bench::routesOf(shape, texts);
  bench::Tour tour = bench::tourOf(shape);
  std::string keys = bench::readingKeys(shape, routes, tour, 2);
  ASSERT_EQ(keys.find('?'), std::string::npos) << "a scene offers no choice to the next";
  std::vector<int> shown = bench::labelsShown(routes, shape, keys);
  const int n = shape.labels;
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(2 * n));
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  std::vector<int> first(shown.begin(), shown.begin() + n);
  std::vector<int> second(shown.begin() + n, shown.end());
  EXPECT_EQ(first.front(), 0) << "the first reading starts at the first scene";
  EXPECT_EQ(second.back(), first.back()) << "the second time ends where the first ended";
  EXPECT_NE(first, second) << "the second time goes in another order";
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, all) << "the first time shows every scene once";
  EXPECT_EQ(second, all) << "the second time shows every scene once";
  for (int label = 0; label < n; ++label) {
    EXPECT_GE(routes[label].offered, bench::kReadingOffered[0]) << "scene " << label;
    EXPECT_LE(routes[label].offered, bench::kReadingOffered[1]) << "scene " << label;
  }
}

TEST(BenchScenario, ReaderShowsEveryScreenTheRoutePredicts) {
  struct Case {
    bool reading;
    int textLines;
    int targets;
    const char* note;
  };
  const Case cases[] = {
      {false, 6, 0, "scenes that fit one read, choices leading anywhere"},
      {false, 6, 32, "choices leading among the first labels only"},
      {false, 150, 0, "scenes longer than the read buffer"},
      {true, 6, 0, "a reading story read twice through"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    bench::Shape shape = c.reading ? smallReadingShape() : smallShape();
    shape.storyBytes = 64 * 1024;
    shape.textLines = c.textLines;
    shape.targets = c.targets;
    TempDir dir;
    ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH").error, "");
    bench::Texts texts;
    std::vector<bench::Route> routes = bench::routesOf(shape, texts);
    std::string keys = c.reading ? bench::readingKeys(shape, routes, bench::tourOf(shape), 2, 0)
                                 : bench::keyStream(300, 3, 11);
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
    EXPECT_EQ(dir.exists("BENCH.KT$"), !c.reading) << "the temporary saves";
  }
}

TEST(BenchDriver, TakesTheTimeWhenTheFirstScreenHasArrived) {
  bench::Shape shape = smallReadingShape();
  TempDir dir;
  ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH").error, "");
  bench::ChildRun run;
  run.argv = {ZODEDU_BINARY, "BENCH"};
  run.directory = dir.path();
  run.keys = "1\n";
  run.outputPath = dir.file("screen");
  const std::string fresh = dir.read("BENCH.K01");
  ASSERT_EQ(bench::runChild(run).exitCode, 255) << "the input ends at the first scene";
  // The slot list, the parameter entry and the first scene: what the
  // reader writes before it waits for its first choice.
  const std::string shown = dir.read("screen");
  std::vector<std::string> screens = splitScreens(shown);
  ASSERT_EQ(screens.size(), 2u);

  struct Case {
    std::string firstScreen;
    bool arrives;
    const char* note;
  };
  std::string changed = shown;
  changed.back() ^= 1;
  const Case cases[] = {
      {shown, true, "the whole first screen"},
      {shown.substr(0, shown.size() / 2), true, "its first half"},
      {changed, false, "another last byte"},
      {shown + "x", false, "more than the reader shows before it waits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    dir.write("BENCH.K01", fresh);
    run.outputToPipe = true;
    run.firstScreen = c.firstScreen;
    // Only a screen that never comes whole waits out the time; a busy
    // machine must not make a whole one seem to stop short.
    run.firstScreenTimeoutMs = c.arrives ? 60000 : 300;
    bench::ChildResult result = bench::runChild(run);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.outputBytes, static_cast<long long>(shown.size()));
    EXPECT_EQ(result.firstScreenSeconds >= 0, c.arrives);
    EXPECT_LE(result.firstScreenSeconds, result.wallSeconds);
  }
}

}  // namespace
