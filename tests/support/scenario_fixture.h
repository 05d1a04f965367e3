// Scenario files for tests: a story file and a label index written from
// readable text into a per-test directory, with the reader's scenario path
// pointed at them, and a runner for code that ends the process. Owns only
// its temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/ktb_writer.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace testing_support {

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

// What a child process did before it ended.
struct ExitRun {
  // The exit code, or 1000 + the signal number when a signal ended it.
  int exitCode = -1;
  // Every byte written to standard output.
  std::string output;
};
// Runs `body` in a forked child whose standard output is captured and whose
// standard input is empty, for the reader's error stops, which end the
// process. The child shares this process's files, so it works in the same
// temporary directory; a body that returns ends the child with exit code 0.
ExitRun runToExit(const std::function<void()>& body);

// The exit code of a child whose body returned instead of ending the process.
constexpr int kBodyReturned = 77;
// What `body` writes in a child process, which must end with `code`
// (kBodyReturned when the body is expected to return); a child that ends
// otherwise is a test failure.
std::string childOutput(const std::function<void()>& body, int code,
                        const RunOptions& options = {});

}  // namespace testing_support
