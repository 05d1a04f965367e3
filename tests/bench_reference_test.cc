// The benchmark's formatting reference does the reader's output work without
// interpreting, and its floor writes the reader's recorded screens: on the
// benchmark's own kinds of story, every screen of a scene either shows must
// be byte for byte the reader's, or the difference of the two would not be
// what interpretation (or all of the reader's work) costs.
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

struct StoryCase {
  bool reading;
  int textLines;
  int targets;
  const char* note;
};
const StoryCase kStories[] = {
    {false, 6, 0, "the warm scenes, choices leading anywhere"},
    {false, 6, 32, "choices leading among the first labels only"},
    {false, 150, 0, "scenes longer than a read"},
    {true, 6, 0, "a reading story, twice through"},
};

bench::Shape shapeOf(const StoryCase& c) {
  bench::Shape shape;
  shape.labels = 200;
  shape.bodies = c.reading ? 200 : 32;
  shape.commandLines = 12;
  shape.textLines = c.textLines;
  shape.targets = c.targets;
  shape.storyBytes = 256 * 1024;
  shape.reading = c.reading;
  return shape;
}

// The keys of the story's playthrough: twice through a reading story, or
// 200 random choices; `recording` goes one screen further without quitting.
std::string keysOf(const bench::Shape& shape, bool recording) {
  if (!shape.reading) {
    std::string keys = bench::keyStream(200, 0, 5);
    return recording ? keys.substr(0, keys.size() - 2) + "1" : keys;
  }
  bench::Texts texts;
  return bench::readingKeys(shape, bench::routesOf(shape, texts), bench::tourOf(shape), 2,
                            recording ? 1 : 0, !recording);
}

struct Played {
  int exitCode = -1;
  std::string output;
};

Played play(const TempDir& dir, const std::vector<std::string>& argv, const std::string& keys,
            const std::string& fresh) {
  dir.write("BENCH.K01", fresh);
  bench::ChildRun run;
  run.argv = argv;
  run.directory = dir.path();
  run.keys = keys;
  run.outputPath = dir.file("screen");
  bench::ChildResult result = bench::runChild(run);
  return {result.started ? result.exitCode : -1, dir.read("screen")};
}

TEST(BenchReference, ShowsEveryScreenOfAPlaythroughAsTheReaderDoes) {
  for (const StoryCase& c : kStories) {
    SCOPED_TRACE(c.note);
    bench::Shape shape = shapeOf(c);
    TempDir dir;
    ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH", dir.file("BENCH.PLN")).error, "");
    const std::string fresh = dir.read("BENCH.K01");
    const std::string keys = keysOf(shape, false);
    Played reader = play(dir, {ZODEDU_BINARY, "BENCH"}, keys, fresh);
    Played reference = play(dir, {ZODEDU_BENCH_FORMAT, "BENCH", "BENCH.PLN"}, keys, fresh);
    EXPECT_EQ(reader.exitCode, 0);
    EXPECT_EQ(reference.exitCode, 0);
    std::vector<std::string> expected = sceneScreens(reader.output);
    std::vector<std::string> shown = sceneScreens(reference.output);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.reading ? 2 * shape.labels - 1 : 200))
        << "the reader's scene screens";
    ASSERT_EQ(shown.size(), expected.size()) << "the reference's scene screens";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(shown[i], expected[i]) << "screen " << i + 1;
    }
  }
}

// The floor writes back the screens of a recording of the reader, one visit
// at a time after reading its scene; played on the keys the recording was
// made for (cut short of its last screen), it writes what the reader
// writes, up to its own quit question.
TEST(BenchFloor, WritesTheReadersScreenForEveryVisit) {
  for (const StoryCase& c : kStories) {
    SCOPED_TRACE(c.note);
    bench::Shape shape = shapeOf(c);
    TempDir dir;
    ASSERT_EQ(bench::writeScenario(shape, dir.path(), "BENCH", dir.file("BENCH.PLN")).error, "");
    const std::string fresh = dir.read("BENCH.K01");
    Played recording = play(dir, {ZODEDU_BINARY, "BENCH"}, keysOf(shape, true), fresh);
    ASSERT_EQ(recording.exitCode, 255) << "the recording ends with its input";
    dir.write("recording", recording.output);
    const std::string keys = keysOf(shape, false);
    Played reader = play(dir, {ZODEDU_BINARY, "BENCH"}, keys, fresh);
    const std::vector<std::string> floor = {ZODEDU_BENCH_FLOOR, "BENCH", "BENCH.PLN", "recording"};
    const std::string readerSaved = dir.read("BENCH.K01");
    Played played = play(dir, floor, keys, fresh);
    EXPECT_EQ(played.exitCode, 0);
    // Up to the last screen, where the quit questions differ.
    std::size_t last = reader.output.rfind("\x1b[2J");
    ASSERT_NE(last, std::string::npos);
    ASSERT_GE(played.output.size(), last);
    EXPECT_TRUE(played.output.compare(0, last, reader.output, 0, last) == 0)
        << "the floor's output differs from the reader's";
    EXPECT_EQ(played.output.find("\x1b[2J", last + 1), std::string::npos) << "a screen too many";
    std::string floorSaved = dir.read("BENCH.K01");
    EXPECT_EQ(floorSaved.substr(0, floorSaved.find("\r\n", floorSaved.find("\r\n") + 2)),
              readerSaved.substr(0, readerSaved.find("\r\n", readerSaved.find("\r\n") + 2)))
        << "the floor saves the position the reader saves";

    std::string longer = keys.substr(0, keys.size() - 2) + "11" + "9Y";
    EXPECT_EQ(play(dir, floor, longer, fresh).exitCode, 3) << "keys beyond the recording";
  }
}

}  // namespace
