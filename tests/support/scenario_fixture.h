// Scenario files for tests: a story file and a label index written from
// readable text into a per-test directory, with the reader's scenario path
// pointed at them, fixtures that reset the reader around each test, and a
// short form of runInChild for code that ends the process. Owns only its
// temporary directories.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/ktb_writer.h"
#include "scenario/story_file.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace testing_support {

// The story the tests' readings read, as the program's one story is: the
// fixtures point the program's session at it.
scenario::Story& testStory();

// What the program does when a layer below reports that the reading cannot
// go on (false): ends the process with the stop the session holds, its line
// and its exit code. For tests that run such a call in a child and check
// how the reader ends.
void endOnStop(bool wentOn);

// The story file of these lines, in order.
std::string storyText(const std::vector<std::string>& lines);

// One index record as the format holds it; `lengthByte` and `filler` give
// records that no well-made index has (see authoring::encodeIndexRecord).
struct IndexRecord {
  std::string label;
  std::int32_t offset = 0;
  std::optional<std::uint8_t> lengthByte = std::nullopt;
  char filler = ' ';
};
std::string indexText(const std::vector<IndexRecord>& records);

// The files of one scenario, NAME.KTB and NAME.KTJ, in a fresh directory.
class ScenarioFiles {
 public:
  explicit ScenarioFiles(std::string name = "STORY");

  // Sets state::scenarioDirectory and state::scenarioName to this scenario.
  // Call it after the reader's state has been reset.
  void point() const;

  void writeStory(const std::vector<std::string>& lines) const;
  void writeStoryBytes(std::string_view bytes) const;
  void writeIndex(const std::vector<IndexRecord>& records) const;
  void writeIndexBytes(std::string_view bytes) const;
  // Writes pack(scenario)'s story and index and returns the whole pack.
  authoring::PackedScenario writeScenario(const authoring::Scenario& scenario) const;

  const TempDir& dir() const { return dir_; }
  const std::string& name() const { return name_; }
  // Host paths of the two files.
  std::string storyPath() const;
  std::string indexPath() const;

 private:
  TempDir dir_;
  std::string name_;
};

// A test that starts from fresh reader globals, with its scenario files in a
// temporary directory the reader is pointed at, and closes the story after.
class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ScenarioFiles files_;
};

// A test of code that writes through the console: fresh reader globals,
// the output captured in output_, the scenario STORY and its saves in dir_
// with slot 1 chosen. After the test the capture ends, the story closes and
// the globals are reset again, so no test sees another's.
class CapturedReadingTest : public ::testing::Test {
 protected:
  void SetUp() override { beginCapturedReading(); }
  void TearDown() override;
  // What SetUp does, again for each case of a test: closes the story, resets
  // the globals and forgets the output so far.
  void beginCapturedReading();

  TempDir dir_;
  std::string output_;
};

// The exit code of a child whose body returned instead of ending the process.
constexpr int kBodyReturned = 77;
// What `body` writes when runInChild runs it, for code that ends the
// process: the child must end with `code` (kBodyReturned when the body is
// expected to return), or the test fails. The child shares this process's
// files, so it works in the same temporary directory. An open story is
// opened anew in the child, which forgets where it was read: with the test's
// standard input closed it may sit on descriptor 0, which the child's input
// takes over.
std::string childOutput(const std::function<void()>& body, int code,
                        const RunOptions& options = {});

}  // namespace testing_support
