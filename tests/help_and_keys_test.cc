// The reader's conventions for people and scripts: --help and --version as
// the first argument, and a note on standard error when piped keys run out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/packed_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

RunResult runIn(const TempDir& dir, std::vector<std::string> args, std::string input = "",
                bool closeInput = true) {
  RunOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  options.input = std::move(input);
  options.closeInput = closeInput;
  RunResult result = testing_support::runReader(options);
  EXPECT_TRUE(result.started) << result.error;
  return result;
}

void writeStory(const TempDir& dir, const std::string& name) {
  authoring::Scenario scenario;
  scenario.parameters[0] = {"NAME", "VALUE"};
  scenario.scenes = {{"S", {"text", "?", "go", "E", "?END", "E"}}, {"E", {"/"}}};
  std::string message;
  ASSERT_TRUE(authoring::writePacked(dir.file(name), authoring::pack(scenario), &message))
      << message;
}

TEST(HelpAndVersion, FollowTheUsualConventions) {
  TempDir dir;
  const std::string usage = "Usage : ZODEDU.EXE KTB";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string start;  // of standard output
    const char* note;
  };
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       "usage: zodedu STORY [-nocls] [-debug] [-nocol] [-norepeat] [--journal]\r\n",
       "the options"},
      {{"--version"}, 0, "zodedu " ZODEDU_VERSION_FOR_TESTS "\r\n", "the version"},
      {{"--help", "-nocol"}, 0, "usage: zodedu STORY", "switches after it change nothing"},
      {{"-help"}, 255, usage, "anything else is the usage line"},
      {{"STORY", "--help"}, 255, usage, "only as the first argument"},
      {{"--journal"}, 255, usage, "the journal switch alone names no story"},
      {{}, 255, usage, "no argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult result = runIn(dir, c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.output;
    EXPECT_EQ(0u, result.output.find(c.start)) << testing_support::visible(result.output);
  }
  // A story named --help is read, as any other story.
  writeStory(dir, "--help");
  RunResult story = runIn(dir, {"--help"});
  EXPECT_EQ(255, story.exitCode);
  EXPECT_NE(std::string::npos, story.output.find("File 1 : ")) << story.output;
}

// The keys run out: standard output holds what was written, and standard
// error says what was awaited and which bytes the keys are.
TEST(PipedKeys, RunningOutIsNotedOnStandardError) {
  TempDir dir;
  writeStory(dir, "STORY");
  struct Case {
    std::string input;
    std::string awaited;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"", "a key", "no key at the slot list"},
      {"1", "a line", "no answer to a parameter question"},
      {"1\n\n\n\n\n\n\n\n\n\n", "a key", "LF is no Enter at a scene"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    writeStory(dir, "STORY");  // fresh user files again
    RunResult result = runIn(dir, {"STORY", "-nocol"}, c.input, false);
    EXPECT_EQ(255, result.exitCode);
    EXPECT_EQ("zodedu: the input ended while " + c.awaited +
                  " was awaited (through a pipe, Enter is the byte CR, 0x0D; a typed answer ends "
                  "with LF, 0x0A)\n",
              result.errors);
  }
  // With keys enough, nothing goes to standard error.
  RunResult read = runIn(dir, {"STORY", "-nocol", "-norepeat"}, "1\n\r", false);
  EXPECT_EQ(0, read.exitCode) << testing_support::visible(read.output);
  EXPECT_EQ("", read.errors);
}

}  // namespace
