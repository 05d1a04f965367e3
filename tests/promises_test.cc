// The reader run as a program against what an adversary does to its files:
// copies cut short on read-only media, control bytes typed into a value,
// stray temporary files, links in place of user files, two readers on one
// slot, bad temporary saves, long paths. Each case ends either in a reading
// that goes on or in one clear line with exit code 255, and no save is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "hostile_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sjis;
using testing_support::visible;

constexpr int kHangSeconds = 20;

testing_support::RunResult runIn(const std::string& directory,
                                 const std::vector<std::string>& args, const std::string& keys) {
  testing_support::RunOptions options;
  options.args = args;
  options.workingDirectory = directory;
  options.input = keys;
  options.timeoutSeconds = kHangSeconds;
  return testing_support::runReader(options);
}

// Like hostile::snapshot, but a FIFO or a link to a device stands as a
// marker, since reading it would block or never end.
hostile::Snapshot snapshot(const std::string& root) {
  hostile::Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_regular_file()) {
      entries[name] = testing_support::readFile(entry.path().string());
    } else {
      entries[name] = "<not a regular file>";
    }
  }
  return entries;
}

std::vector<std::string> fileLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Regression: the copy to the current directory was skipped whenever user
// file 1 was there, so a copy cut short after slot 1 left slots 2 to 4 to be
// made fresh, and the saves on the media were never read again.
TEST(Promise, CopyCutShortIsCompletedByTheNextStart) {
  testing_support::TempDir root;
  std::string media = root.file("media");
  std::string here = root.file("here");
  fs::create_directories(media);
  fs::create_directories(here);
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  hostile::writeScenario(media, packed, packed.freshUserFile);
  for (const char* slot : {"/STORY.K02", "/STORY.K03", "/STORY.K04"}) {
    testing_support::writeFile(media + slot, hostile::usedUserFile(sjis("続き"), "END"));
  }
  // The read-only attribute of user file 1 is what marks read-only media.
  fs::permissions(media + "/STORY.K01", fs::perms::owner_read | fs::perms::group_read);
  // What the cut left: the copy of slot 1 and nothing else.
  testing_support::writeFile(here + "/STORY.K01", packed.freshUserFile);

  testing_support::RunResult run = runIn(here, {media + "/STORY", "-nocol"}, "");

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255) << visible(run.output);
  for (const char* slot : {"File 2 : ", "File 3 : ", "File 4 : "}) {
    EXPECT_NE(run.output.find(slot + sjis("使用中です。")), std::string::npos)
        << slot << visible(run.output);
  }
  EXPECT_EQ(testing_support::readFile(here + "/STORY.K01"), packed.freshUserFile);
  EXPECT_EQ(fileLines(testing_support::readFile(here + "/STORY.K03"))[1], "END");
}

// Regression: a Ctrl-Z typed into a value ended the user file there on the
// next start, and a CR split the line so that every later line shifted.
TEST(Promise, ControlBytesTypedIntoAValueNeverReachTheFile) {
  struct Case {
    const char* note;
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"a Ctrl-Z", "Ta\x1aro", "Taro"},
      {"a CR inside the line", "ab\rcd", "abcd"},
      {"a tab and an escape", "\tK\x1b[2Juro", "K[2Juro"},
      {"only control bytes keep the initial value", "\x01\x02", sjis("太郎")},
  };
  authoring::Scenario scenario = hostile::twoSceneScenario();
  scenario.parameters[0] = {sjis("名前"), sjis("太郎")};
  scenario.parameters[1] = {sjis("愛称"), "Kuro"};
  authoring::PackedScenario packed = authoring::pack(scenario);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    hostile::writeScenario(dir.path(), packed, packed.freshUserFile);

    testing_support::RunResult run =
        runIn(dir.path(), {"STORY", "-nocol"}, "1" + c.typed + "\n\n9y");

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 0) << visible(run.output);
    std::vector<std::string> lines = fileLines(dir.read("STORY.K01"));
    ASSERT_EQ(lines.size(), 51u) << visible(dir.read("STORY.K01"));
    EXPECT_EQ(lines[3], c.stored);
    EXPECT_EQ(lines[5], "Kuro");
    EXPECT_EQ(lines[50], "16");
  }
}

// Regression: key 8 saved the slot and only then found that the temporary
// save could not be opened, and a fresh slot file was made before the list
// stopped on another slot it could not read. Such a stop now writes nothing.
TEST(Promise, ErrorStopsWriteNothing) {
  struct Case {
    const char* note;
    std::string keys;
    std::function<void(const std::string&)> spoil;
    std::string lastLine;
  };
  const Case cases[] = {
      {"the temporary save names a scene that is not there", "18y",
       [](const std::string& dir) {
         testing_support::writeFile(dir + "/STORY.KT$", hostile::usedUserFile("T", "GONE"));
       },
       "KTB File address error."},
      {"the temporary save is a FIFO", "18y",
       [](const std::string& dir) { ::mkfifo((dir + "/STORY.KT$").c_str(), 0644); },
       "Cannot read the user file: STORY.KT$"},
      {"the temporary save links to a device", "18y",
       [](const std::string& dir) { fs::create_symlink("/dev/zero", dir + "/STORY.KT$"); },
       "Cannot read the user file: STORY.KT$"},
      {"slot 2 cannot be read and slot 3 is missing", "1",
       [](const std::string& dir) {
         fs::remove(dir + "/STORY.K02");
         ::mkfifo((dir + "/STORY.K02").c_str(), 0644);
         fs::remove(dir + "/STORY.K03");
       },
       "Cannot read the user file: STORY.K02"},
  };
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  // Saved before the commands of START ran, so that a save after them (flag
  // 5 set) differs from it.
  std::string slot1 = hostile::usedUserFile(sjis("灯台"), "START");
  slot1.replace(slot1.rfind("\r\n1\r\n"), 5, "\r\n0\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    hostile::writeScenario(dir.path(), packed, slot1);
    c.spoil(dir.path());
    hostile::Snapshot before = snapshot(dir.path());

    testing_support::RunResult run = runIn(dir.path(), {"STORY", "-nocol"}, c.keys);

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(hostile::lastLine(run.output), c.lastLine) << visible(run.output);
    EXPECT_TRUE(hostile::unchangedExcept(before, snapshot(dir.path())));
  }
}

// Regression: a story path of 252 bytes or more was cut to 255 bytes with
// its extension, so an existing story gave the usage line.
TEST(Promise, LongStoryPathsAreTheHostsToTell) {
  testing_support::TempDir root;
  std::string directory = root.path();
  while (directory.size() < 600) directory += "/" + std::string(60, 'd');
  fs::create_directories(directory);
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  hostile::writeScenario(directory, packed, packed.freshUserFile);

  testing_support::RunResult run = runIn(root.path(), {directory + "/STORY.KTB", "-nocol"}, "");

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(run.output.find(sjis("選択してください")), std::string::npos) << visible(run.output);
}

}  // namespace
