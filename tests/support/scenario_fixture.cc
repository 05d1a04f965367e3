/*
 * Turns readable story lines and index records into the bytes of scenario files, writes them to a
 * temporary directory and aims the reader's global state at them. The fixtures share one static
 * story object and the reader's globals, so each resets that state before setting paths and cleans
 * up afterwards. Code that may end the process is run in a child, and its output and exit code
 * come back to the test.
 */
#include "support/scenario_fixture.h"

#include <gtest/gtest.h>

#include <utility>

#include "console/console.h"
#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "scenario/label_index.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace testing_support {

namespace {
scenario::Story theTestStory{};
}  // namespace

scenario::Story& testStory() { return theTestStory; }

void endOnStop(bool wentOn) {
  if (!wentOn) console::endWithStop(state::session);
}

std::string storyText(const std::vector<std::string>& lines) {
  std::string story;
  for (const std::string& line : lines) story.append(authoring::encodeStoryLine(line));
  return story;
}

std::string indexText(const std::vector<IndexRecord>& records) {
  std::string index;
  for (const IndexRecord& record : records) {
    index.append(authoring::encodeIndexRecord(record.label, record.offset, record.lengthByte,
                                              record.filler));
  }
  return index;
}

ScenarioFiles::ScenarioFiles(std::string name) : name_(std::move(name)) {}

void ScenarioFiles::point() const {
  // The reader joins directory and name without a separator of its own.
  state::scenarioDirectory.assign(dir_.path() + "/");
  state::scenarioName.assign(name_);
  // The extra 1 is the slash: a path of 7 characters must give a stored length of 8. Any other
  // length means the reader would look somewhere else. The failure is recorded but does not stop
  // the test.
  if (state::scenarioDirectory.length != dir_.path().size() + 1) {
    ADD_FAILURE() << "temporary directory path too long for the reader: " << dir_.path();
  }
}

void ScenarioFiles::writeStory(const std::vector<std::string>& lines) const {
  writeStoryBytes(storyText(lines));
}

void ScenarioFiles::writeStoryBytes(std::string_view bytes) const { writeFile(storyPath(), bytes); }

void ScenarioFiles::writeIndex(const std::vector<IndexRecord>& records) const {
  writeIndexBytes(indexText(records));
}

void ScenarioFiles::writeIndexBytes(std::string_view bytes) const { writeFile(indexPath(), bytes); }

authoring::PackedScenario ScenarioFiles::writeScenario(const authoring::Scenario& scenario) const {
  // The pack's freshUserFile is not written here, so a test that needs save slots has to write
  // them from the returned pack.
  authoring::PackedScenario packed = authoring::pack(scenario);
  writeStoryBytes(packed.story);
  writeIndexBytes(packed.index);
  return packed;
}

std::string ScenarioFiles::storyPath() const { return dir_.file(name_ + ".KTB"); }

std::string ScenarioFiles::indexPath() const { return dir_.file(name_ + ".KTJ"); }

std::string childOutput(const std::function<void()>& body, int code, const RunOptions& options) {
  const RunResult run = runInChild(
      [&] {
        // Without standard input of its own the parent may have opened the
        // story on descriptor 0, which the child's input has replaced.
        if (state::storyOpen) {
          scenario::closeStoryFile(testing_support::testStory());
          scenario::openStory(state::session);
        }
        body();
        // Reached only if the body returns, so a body expected to end with 255 that returns
        // instead yields 77 and fails the exit code check.
        return kBodyReturned;
      },
      options);
  // Both checks are non-fatal, so the output is returned even after a mismatch.
  EXPECT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, code) << "signal " << run.signal << ", errors: " << run.errors;
  return run.output;
}

void ScenarioTest::SetUp() {
  // The reset has to come first, or it would undo the paths that point() sets.
  interpreter::beginReading(testing_support::testStory());
  files_.point();
}

void ScenarioTest::TearDown() {
  scenario::resetStory(testing_support::testStory());
  scenario::freeIndex(testing_support::testStory().index);
}

void CapturedReadingTest::beginCapturedReading() {
  scenario::closeStoryFile(testing_support::testStory());
  interpreter::beginReading(testing_support::testStory());
  // On a repeat call the capture still leads to output_, so pending bytes of the previous case are
  // flushed before output_ is cleared.
  platform::flushOutput(platform::processHost());
  output_.clear();
  platform::captureOutput(platform::processHost(), &output_);
  const std::string prefix = dir_.path() + "/";
  state::scenarioDirectory.assign(prefix);
  state::saveDirectory.assign(prefix);
  state::scenarioName.assign("STORY");
  state::slotExtension.assign(".K01");
}

void CapturedReadingTest::TearDown() {
  // Flushing first sends buffered bytes to output_, and the capture must be detached before
  // output_ is destroyed with the fixture.
  platform::flushOutput(platform::processHost());
  platform::captureOutput(platform::processHost(), nullptr);
  scenario::closeStoryFile(testing_support::testStory());
  interpreter::beginReading(testing_support::testStory());
}

}  // namespace testing_support
