#include "support/scenario_fixture.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/host_console.h"
#include "scenario/story_file.h"
#include "state/reader_state.h"

namespace testing_support {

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
  authoring::PackedScenario packed = authoring::pack(scenario);
  writeStoryBytes(packed.story);
  writeIndexBytes(packed.index);
  return packed;
}

std::string ScenarioFiles::storyPath() const { return dir_.file(name_ + ".KTB"); }

std::string ScenarioFiles::indexPath() const { return dir_.file(name_ + ".KTJ"); }

ExitRun runToExit(const std::function<void()>& body) {
  ExitRun run;
  int output[2];
  if (::pipe(output) != 0) {
    ADD_FAILURE() << "cannot make a pipe for the child";
    return run;
  }
  // Whatever stdio holds would otherwise be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "cannot fork";
    ::close(output[0]);
    ::close(output[1]);
    return run;
  }
  if (pid == 0) {
    const int empty = ::open("/dev/null", O_RDONLY);
    if (empty >= 0) ::dup2(empty, STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    body();
    platform::endProcess(0);
  }
  ::close(output[1]);
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(output[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return run;
}

void ScenarioTest::SetUp() {
  state::resetForTest();
  scenario::resetForTest();
  files_.point();
}

void ScenarioTest::TearDown() { scenario::resetForTest(); }

}  // namespace testing_support
