// The reader's command line as a user meets it: the real program, started
// in a fresh directory with its input on a pipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sjis;
using testing_support::TempDir;
using testing_support::visible;

// The expected bytes are in code page 932, so with its output captured the reader is held to
// Shift-JIS here, not to the UTF-8 it sends a UTF-8 terminal.
std::string usageLine() {
  return sjis("Usage : ZODEDU.EXE KTBファイル名 [-nocls] [-nocol]") + "\r\n";
}

TEST(Usage, WithoutAStoryTheUsageLineEndsTheProgramWith255) {
  struct Row {
    std::vector<std::string> args;
    bool closeInput;
    const char* note;
  } rows[] = {
      {{}, false, "no argument"},
      {{}, true, "no argument and no standard input at all"},
      {{"STORY"}, false, "no such story file"},
      {{"STORY", "-nocol"}, false, "the colour is reset before any switch is read"},
      {{"FOLDER.KTB"}, false, "a directory named like the story file"},
  };
  // Each row runs in its own directory holding nothing but FOLDER.KTB, so the STORY rows find no
  // story and the last row finds a directory under the name it gives.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempDir dir;
    fs::create_directory(dir.file("FOLDER.KTB"));
    testing_support::RunOptions options;
    options.args = row.args;
    options.workingDirectory = dir.path();
    options.closeInput = row.closeInput;
    testing_support::RunResult run = testing_support::runReader(options);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255);
    // The whole output is compared, so anything printed before the usage line or after the colour
    // sequence fails the row.
    EXPECT_EQ(run.output, usageLine() + "\x1b[37m") << visible(run.output);
  }
}

TEST(Usage, AStoryFileInAnotherCaseIsFound) {
  authoring::Scenario scenario;
  scenario.title = sjis("試しの物語");
  scenario.scenes.push_back({"START", {sjis("はじまり")}});
  authoring::PackedScenario packed = authoring::pack(scenario);
  TempDir dir;
  // The files are written in lower case while the argument below is upper case, so on a
  // case-sensitive file system an exact lookup would miss them.
  dir.write("story.ktb", packed.story);
  dir.write("story.ktj", packed.index);
  for (const char* slot : {"story.k01", "story.k02", "story.k03", "story.k04"}) {
    dir.write(slot, packed.freshUserFile);
  }
  testing_support::RunOptions options;
  options.args = {"STORY.KTB"};
  options.workingDirectory = dir.path();
  testing_support::RunResult run = testing_support::runReader(options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  // The slot list is shown, and the input ends at its key read.
  EXPECT_EQ(run.output.find(usageLine()), std::string::npos) << visible(run.output);
  // The exit code cannot tell success from failure here, since a missing story also ends with 255;
  // the slot list and the absent usage line show that the story was opened.
  EXPECT_NE(run.output.find("File 1 : "), std::string::npos) << visible(run.output);
  EXPECT_EQ(run.exitCode, 255);
}

}  // namespace
