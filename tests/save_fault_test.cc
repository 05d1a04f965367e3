// Saving through the real program when the disk fills up during the save:
// the file size limit lets the new user file be created and then makes its
// writes fail, as a full disk would. The save already on disk must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::sjis;
using testing_support::visible;

std::set<std::string> directoryNames(const std::string& path) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A saved user file at the start scene with flag 5 as given and the resume
// marker as given.
std::string savedFile(bool flag5, const std::string& resume) {
  std::vector<std::string> lines = {sjis("物語"), "START", sjis("名前"), sjis("太郎")};
  for (int i = 0; i < 16; ++i) lines.emplace_back("????");
  lines.push_back(flag5 ? "00001" + std::string(32, '0') : std::string(37, '0'));
  for (int row = 1; row < 27; ++row) lines.emplace_back(37, '0');
  lines.emplace_back(26, 'A');
  lines.push_back(resume);
  lines.emplace_back("16");
  lines.emplace_back("16");
  return authoring::userFileText(lines);
}

TEST(SaveFault, FullDiskKeepsThePreviousSave) {
  struct Case {
    std::string keys;
    long long fileSizeLimit;  // negative: no limit
    int exitCode;
    bool saved;
    const char* note;
  };
  // The save is more than a kilobyte; 512 bytes let the file be created but
  // not written whole.
  const Case cases[] = {
      {"19Y", -1, 0, true, "quitting saves when the disk has room"},
      {"19Y", 512, 255, false, "quitting on a full disk"},
      {"1\r", 512, 255, false, "the end of the story on a full disk"},
  };
  authoring::Scenario scenario;
  scenario.title = sjis("物語");
  scenario.parameters[0] = {sjis("名前"), sjis("太郎")};
  scenario.scenes = {{"START", {"!005", sjis("始まり"), "?", sjis("次"), "ROOM2", "?END", "ROOM2"}},
                     {"ROOM2", {sjis("終わり"), "/"}}};
  authoring::PackedScenario packed = authoring::pack(scenario);
  // The previous save is at the start scene before its commands ran.
  const std::string previous = savedFile(false, "0");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    dir.write("STORY.KTB", packed.story);
    dir.write("STORY.KTJ", packed.index);
    dir.write("STORY.K01", previous);
    for (const char* slot : {"STORY.K02", "STORY.K03", "STORY.K04"}) {
      dir.write(slot, packed.freshUserFile);
    }
    std::set<std::string> before = directoryNames(dir.path());

    testing_support::RunOptions options;
    options.args = {"STORY"};
    options.workingDirectory = dir.path();
    options.input = c.keys;
    options.fileSizeLimit = c.fileSizeLimit;
    testing_support::RunResult run = testing_support::runReader(options);

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, c.exitCode) << "signal " << run.signal << "\n" << visible(run.output);
    if (c.saved) {
      EXPECT_EQ(dir.read("STORY.K01"), savedFile(true, "1"));
    } else {
      const std::string ending = sjis("ユーザーデータ書込み不能") + "\r\n\x1b[37m";
      ASSERT_GE(run.output.size(), ending.size());
      EXPECT_EQ(visible(run.output.substr(run.output.size() - ending.size())), visible(ending));
      EXPECT_EQ(dir.read("STORY.K01"), previous) << "the previous save is untouched";
    }
    EXPECT_EQ(directoryNames(dir.path()), before) << "no temporary file is left behind";
  }
}

}  // namespace
