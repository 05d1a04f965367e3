/*
 * Checks how start-up splits the first argument, finds the story file, reads the switches and
 * stops without a story. Cases in which startUp must return call it in this process, each in a
 * fresh temporary directory after beginReading, and then look at the globals in state that it has
 * written. Cases that must stop run in a child process or as the whole program, because the stop
 * ends the process; there the exit code and the exact output are compared.
 */
#include "program/start_up.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "interpreter/reading.h"
#include "platform/files.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedChdir;
using testing_support::sjis;
using testing_support::TempDir;
using testing_support::visible;

// Calls startUp with a command line as the host hands it over.
void startWith(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, so args must outlive the call. The count passed
  // covers the program name but not the closing null: {"STORY", "-nocol"} gives an argc of 3 and
  // four pointers.
  std::vector<const char*> argv{"zodedu"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  program::startUp(static_cast<int>(args.size() + 1), argv.data());
}

// Spelt as readable text and converted to Shift-JIS, so the escaped bytes of the constant in
// start_up.cc are checked against a second spelling.
std::string usageLine() {
  return sjis("Usage : ZODEDU.EXE KTBファイル名 [-nocls] [-nocol]") + "\r\n";
}

void makeFile(const TempDir& dir, const std::string& relative) {
  fs::path path = fs::path(dir.path()) / relative;
  fs::create_directories(path.parent_path());
  dir.write(relative, "story");
}

// The scan starts at the byte before the last. For "C:\GAMES\", nine bytes, it first looks at
// index 7 and meets the backslash at index 2, so three bytes go to the directory and "GAMES\" is
// the name. In every row the two parts joined give the path again.
TEST(StartUp, SplitScansForTheLastBackslashBeforeTheLastByte) {
  struct Row {
    std::string path;
    std::string directory;
    std::string name;
    const char* note;
  } rows[] = {
      {"STORY.KTB", "", "STORY.KTB", "no backslash"},
      {"C:\\GAMES\\STORY.KTB", "C:\\GAMES\\", "STORY.KTB", "drive and directory"},
      {"..\\STORY", "..\\", "STORY", "parent directory"},
      {"C:STORY.KTB", "", "C:STORY.KTB", "a drive letter does not separate"},
      {"C:\\GAMES\\", "C:\\", "GAMES\\", "the last byte is never the separator"},
      {"\\STORY", "\\", "STORY", "the first byte is examined"},
      {"\\", "", "\\", "a lone backslash is the last byte"},
      {"", "", "", "empty"},
      {"a\\\\", "a\\", "\\", "two backslashes at the end"},
      {"dir/STORY.KTB", "", "dir/STORY.KTB", "a slash is no backslash here"},
      {"\x83\x5cX", "\x83\x5c", "X", "a kana ending in 0x5C counts as a backslash"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(program::splitDirectory(row.path).view(), row.directory);
    EXPECT_EQ(program::splitName(row.path).view(), row.name);
  }
}

// startUp splits at the last backslash, then moves the name's part up to its last slash into the
// directory, and only then cuts at the first dot. "dir.x/STORY" thus gives up "dir.x/", six bytes,
// and leaves "STORY" with no dot to cut; cutting first would leave "dir".
TEST(StartUp, FindsTheStoryFileAndDerivesDirectoryAndName) {
  struct Row {
    std::string argument;
    std::string storyFile;         // created, relative to the test directory
    std::string workingDirectory;  // relative to the test directory
    std::string directory;
    std::string name;
    const char* note;
  } rows[] = {
      {"STORY", "STORY.KTB", "", "", "STORY", "no extension"},
      {"STORY.KTB", "STORY.KTB", "", "", "STORY", "the story extension"},
      {"STORY.TXT", "STORY.KTB", "", "", "STORY", "another extension is dropped"},
      {"STORY.A.B", "STORY.KTB", "", "", "STORY", "cut before the first dot"},
      {"story.ktb", "STORY.KTB", "", "", "story", "the name in another case"},
      {"C:\\GAMES\\STORY.KTB", "C:/GAMES/STORY.KTB", "", "C:\\GAMES\\", "STORY", "a DOS directory"},
      {"..\\STORY", "STORY.KTB", "sub", "..\\", "STORY", "the parent directory"},
      {"GAMES.V2\\STORY.KTB", "GAMES.V2/STORY.KTB", "", "GAMES.V2\\", "STORY",
       "a dot in a directory cuts nothing"},
      {"C:STORY.KTB", "C:STORY.KTB", "", "", "C:STORY", "a drive prefix stays in the name"},
      {"C:\\GAMES\\", "C:/GAMES/.KTB", "", "C:\\", "GAMES\\", "a trailing backslash"},
      {"dir/STORY.ktb", "dir/STORY.KTB", "", "dir/", "STORY", "a host directory"},
      {"./STORY.KTB", "STORY.KTB", "", "./", "STORY", "the current directory spelt out"},
      {"dir.x/STORY", "dir.x/STORY.KTB", "", "dir.x/", "STORY", "a dot in a host directory"},
      {"DIR/Sub\\story", "dir/SUB/STORY.KTB", "", "DIR/Sub\\", "story", "mixed separators"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempDir dir;
    makeFile(dir, row.storyFile);
    // The directory must exist before ScopedChdir enters it; for "..\STORY" this creates "sub",
    // from which the story lies one level up.
    fs::create_directories(dir.file(row.workingDirectory));
    ScopedChdir here(dir.file(row.workingDirectory));
    interpreter::beginReading(testing_support::testStory());
    // Set to true so that the check below shows startUp clearing it.
    state::storyOpen = true;
    startWith({row.argument});
    // Getting here already shows that the story file was found, since startUp returns only then.
    // The name keeps the case of the argument, not that of the file.
    EXPECT_EQ(state::scenarioDirectory.view(), row.directory);
    EXPECT_EQ(state::scenarioName.view(), row.name);
    EXPECT_FALSE(state::storyOpen);
  }
}

// The word is upper-cased and compared as a whole, so "-NoCol" matches while "-NOCO" and
// "-NOCOLOR" do not. A word that matches nothing, such as "x", is passed over and the ones after
// it are still read.
TEST(StartUp, SwitchesAreWholeWordsInAnyCase) {
  struct Row {
    std::vector<std::string> switches;
    state::Options expected;  // noCls, debug, noCol, noRepeat
    const char* note;
  } rows[] = {
      {{}, {false, false, false, false}, "none"},
      {{"-nocol"}, {false, false, true, false}, "lower case"},
      {{"-NoCol"}, {false, false, true, false}, "mixed case"},
      {{"-NOCOL"}, {false, false, true, false}, "upper case"},
      {{"/NOCOL"}, {false, false, false, false}, "a slash is not a dash"},
      {{"NOCOL"}, {false, false, false, false}, "no dash"},
      {{"-NOCOLOR"}, {false, false, false, false}, "a longer word"},
      {{"-NOCO"}, {false, false, false, false}, "a shorter word"},
      {{"-nocls"}, {true, false, false, false}, "no clearing"},
      {{"-Debug"}, {false, true, false, false}, "debug"},
      {{"-norepeat"}, {false, false, false, true}, "no repeat"},
      {{"-norepeat", "x", "-NOCLS", "-debug", "-nocol", "-nocls"},
       {true, true, true, true},
       "all, in any order, repeated, among other words"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempDir dir;
    dir.write("STORY.KTB", "story");
    ScopedChdir here(dir.path());
    interpreter::beginReading(testing_support::testStory());
    // Whatever the options held before, only this command line counts.
    state::options = state::Options{true, true, true, true};
    // The story takes argument 1, so the switches are read from argument 2 on.
    std::vector<std::string> args{"STORY"};
    args.insert(args.end(), row.switches.begin(), row.switches.end());
    startWith(args);
    EXPECT_EQ(state::options.noCls, row.expected.noCls);
    EXPECT_EQ(state::options.debug, row.expected.debug);
    EXPECT_EQ(state::options.noCol, row.expected.noCol);
    EXPECT_EQ(state::options.noRepeat, row.expected.noRepeat);
  }
}

// Each case runs through startUp alone and through the whole program, which
// must come to the same stop before it does anything of its own.
TEST(StartUp, WithoutAStoryFileShowsUsageAndEnds255) {
  // The trailing sequence sets white text, the colour reset written on the way out. The comparison
  // is exact, so any further output fails the case.
  const std::string usage = usageLine() + "\x1b[37m";
  struct Row {
    std::vector<std::string> args;
    bool closeInput;
    const char* note;
  } rows[] = {
      {{}, false, "no argument"},
      {{}, true, "no argument and no standard input at all"},
      {{"MISSING"}, false, "no such story"},
      {{"MISSING", "-nocol"}, false, "-NOCOL is not read yet, so the colour is reset"},
      {{"-nocls", "STORY"}, false, "a switch first is taken for the story"},
      {{"FOLDER"}, false, "a directory named like the story file"},
      {{"FOLDER.KTB"}, false, "a directory named like the story file, extension given"},
      {{"GAMES\\"}, false, "a trailing backslash looks for GAMES\\.KTB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    TempDir dir;
    // With STORY.KTB present, "-nocls STORY" stops only because argument 1 makes the program look
    // for "-nocls.KTB". Likewise GAMES holds a story, but the only backslash of "GAMES\" is its
    // last byte, so the whole word is taken as the name.
    dir.write("STORY.KTB", "story");
    fs::create_directory(dir.file("FOLDER.KTB"));
    makeFile(dir, "GAMES/STORY.KTB");
    testing_support::RunOptions options;
    options.args = row.args;
    options.workingDirectory = dir.path();
    options.closeInput = row.closeInput;
    const struct {
      testing_support::RunResult run;
      const char* how;
    } runs[] = {
        {testing_support::runInChild(
             [&row] {
               interpreter::beginReading(testing_support::testStory());
               startWith(row.args);
               // Reached only if startUp comes back, and then the exit code 0 fails the check for
               // 255.
               return 0;
             },
             options),
         "startUp"},
        {testing_support::runReader(options), "the program"},
    };
    for (const auto& [run, how] : runs) {
      SCOPED_TRACE(how);
      ASSERT_TRUE(run.started) << run.error;
      EXPECT_FALSE(run.timedOut);
      EXPECT_EQ(run.exitCode, 255);
      EXPECT_EQ(run.output, usage) << visible(run.output);
    }
  }
}

// The program started on STORY.KTB where every file of the scenario is in
// lower case goes on to the slot list, and the input ends at its key.
TEST(StartUp, AStoryFileInAnotherCaseIsFound) {
  authoring::Scenario scenario;
  scenario.title = sjis("試しの物語");
  scenario.scenes.push_back({"START", {sjis("はじまり")}});
  authoring::PackedScenario packed = authoring::pack(scenario);
  TempDir dir;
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
  // The usage stop ends with 255 as well, so the exit code cannot tell the two apart; the absent
  // usage line and the slot list show that start-up got past the story check.
  EXPECT_EQ(run.output.find(usageLine()), std::string::npos) << visible(run.output);
  EXPECT_NE(run.output.find("File 1 : "), std::string::npos) << visible(run.output);
  EXPECT_EQ(run.exitCode, 255);
}

// MISSING.KTB is asked for twice, the second time after files that exist, so an answer left over
// from an earlier lookup would show.
TEST(StartUp, FileExistsFindsFilesOfAnyModeAndNoDirectory) {
  TempDir dir;
  dir.write("STORY.KTB", "x");
  dir.write("LOCKED.K01", "x");
  // Mode 0 denies opening to an ordinary user, so this file's row asks for a check of presence
  // rather than of access.
  ASSERT_EQ(::chmod(dir.file("LOCKED.K01").c_str(), 0), 0);
  fs::create_directory(dir.file("STORY.K02"));
  ScopedChdir here(dir.path());
  struct Row {
    std::string path;
    bool exists;
    const char* note;
  } rows[] = {
      {"STORY.KTB", true, "present"},
      {"MISSING.KTB", false, "missing"},
      {"story.ktb", true, "another case"},
      {"LOCKED.K01", true, "no permission at all still counts"},
      {"STORY.K02", false, "a directory"},
      {"MISSING.KTB", false, "missing also after a hit"},
      {".\\STORY.KTB", true, "through a DOS directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(platform::fileExists(row.path), row.exists);
  }
}

}  // namespace
