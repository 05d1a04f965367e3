// The reader run as a program under real faults of the host: a full disk, a
// read-only scenario directory, a read-only current directory, a user file
// it may not read, a story that shrinks while it is read, a directory where
// a user file belongs. In every case the user sees one clear line (or the
// reading goes on elsewhere), the exit code says what happened, and no save
// made earlier is changed by a single byte. A file size limit stands in for
// the full disk: the new user file can be created, and then its writes fail.
#include <gtest/gtest.h>
#include <sys/prctl.h>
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

constexpr int kHangSeconds = 20;

// Capability numbers of Linux, which let root pass over permission bits.
constexpr int kCapDacOverride = 1;
constexpr int kCapDacReadSearch = 2;
constexpr int kCapFowner = 3;
// Exit code of a child whose capabilities could not be dropped.
constexpr int kCannotBind = 125;

// In the child before the reader starts: root keeps its uid but loses, from
// the exec on, the capabilities that pass over permission bits, so that a
// directory or file without write or read permission is one for it too. An
// ordinary user has none of them to lose.
void bindPermissions() {
  if (::geteuid() != 0) return;
  for (int capability : {kCapDacOverride, kCapDacReadSearch, kCapFowner}) {
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(kCannotBind);
  }
}

// Whether a program started as the reader is started is stopped by
// permission bits on this machine; where it is not, the permission faults
// cannot be made.
bool permissionsBind() {
  testing_support::TempDir dir;
  std::string closed = dir.file("closed");
  if (::mkdir(closed.c_str(), 0555) != 0) return false;
  testing_support::RunOptions options;
  options.args = {"-c", ": > probe"};
  options.workingDirectory = closed;
  options.childSetup = bindPermissions;
  testing_support::RunResult run = testing_support::runBinary("/bin/sh", options);
  return run.started && run.exitCode != 0 && run.exitCode != kCannotBind &&
         !fs::exists(closed + "/probe");
}

const std::string kCannotWriteUserData = sjis("ユーザーデータ書込み不能");
const std::string kCannotWriteUserFiles = sjis("ユーザーファイルを書き込めません.");
const std::string kQuitPrompt = sjis("終了します.よろしいですか？（Y/N)");

// A scenario directory and a current directory side by side in one
// temporary directory, so that one snapshot covers both.
struct Setting {
  testing_support::TempDir root;
  std::string scenario = root.file("scenario");
  std::string here = root.file("here");
  authoring::PackedScenario packed;
  std::string earlierSave = hostile::usedUserFile(sjis("灯台"), "START");

  explicit Setting(const authoring::Scenario& story = hostile::twoSceneScenario())
      : packed(authoring::pack(story)) {
    fs::create_directories(scenario);
    fs::create_directories(here);
    hostile::writeScenario(scenario, packed, earlierSave);
  }
  std::string storyArgument() const { return scenario + "/STORY"; }
};

testing_support::RunResult runIn(const std::string& directory, const std::string& story,
                                 const std::string& keys, long long fileSizeLimit = -1) {
  testing_support::RunOptions options;
  options.args = {story, "-nocol"};
  options.workingDirectory = directory;
  options.input = keys;
  options.fileSizeLimit = fileSizeLimit;
  options.timeoutSeconds = kHangSeconds;
  options.childSetup = bindPermissions;
  return testing_support::runReader(options);
}

void expectEnded(const testing_support::RunResult& run, int exitCode, const std::string& last) {
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, exitCode);
  EXPECT_EQ(hostile::lastLine(run.output), last) << testing_support::visible(run.output);
  EXPECT_EQ(hostile::afterLastLine(run.output), "");
}

void makeReadOnly(const std::string& path) {
  for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
    fs::permissions(entry.path(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

TEST(Fault, FullDiskKeepsEveryEarlierSave) {
  struct Case {
    const char* note;
    std::string keys;
  };
  const Case cases[] = {
      {"saving on quitting", "19y"},
      {"saving at the end of the story", "1\r"},
      {"a temporary save over an earlier one", "17y"},
      {"initializing a slot", "5y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Setting setting;
    testing_support::writeFile(setting.scenario + "/STORY.KT$",
                               hostile::usedUserFile("EARLIER", "END"));
    hostile::Snapshot before = hostile::snapshot(setting.root.path());

    // Smaller than any user file: the first block of the save already
    // goes past it.
    testing_support::RunResult run = runIn(setting.scenario, "STORY", c.keys, 100);

    expectEnded(run, 255, kCannotWriteUserData);
    EXPECT_TRUE(hostile::unchangedExcept(before, hostile::snapshot(setting.root.path())));
  }
}

// A saved user file of savingScenario() at its start scene, with flag 5 and
// the resume marker as given.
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

// The disk fills up part of the way through a save, in colour: the same keys
// with room on the disk save the reading whole, so the stops are those of the
// save itself. The previous save and the directory stay as they were.
TEST(Fault, FullDiskPartWayThroughASaveKeepsThePreviousSave) {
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
    std::set<std::string> before = testing_support::directoryNames(dir.path());

    testing_support::RunOptions options;
    options.args = {"STORY"};
    options.workingDirectory = dir.path();
    options.input = c.keys;
    options.fileSizeLimit = c.fileSizeLimit;
    testing_support::RunResult run = testing_support::runReader(options);

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, c.exitCode) << "signal " << run.signal << "\n"
                                        << testing_support::visible(run.output);
    if (c.saved) {
      EXPECT_EQ(dir.read("STORY.K01"), savedFile(true, "1"));
    } else {
      const std::string ending = kCannotWriteUserData + "\r\n\x1b[37m";
      ASSERT_GE(run.output.size(), ending.size());
      EXPECT_EQ(testing_support::visible(run.output.substr(run.output.size() - ending.size())),
                testing_support::visible(ending));
      EXPECT_EQ(dir.read("STORY.K01"), previous) << "the previous save is untouched";
    }
    EXPECT_EQ(testing_support::directoryNames(dir.path()), before)
        << "no temporary file is left behind";
  }
}

// The scenario directory cannot be written: its user files are copied to the
// current directory and the reading is saved there, while every file of the
// scenario stays as it was.
void expectSavedInTheCurrentDirectory(bool userFilesWritable) {
  if (!permissionsBind()) GTEST_SKIP() << "permission bits cannot be made to bind here";
  Setting setting;
  makeReadOnly(setting.scenario);
  if (userFilesWritable) {
    for (const char* name : {"/STORY.K01", "/STORY.K02", "/STORY.K03", "/STORY.K04"}) {
      fs::permissions(setting.scenario + name, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  hostile::Snapshot before = hostile::snapshot(setting.scenario);

  testing_support::RunResult run = runIn(setting.here, setting.storyArgument(), "19y");

  expectEnded(run, 0, kQuitPrompt);
  EXPECT_TRUE(hostile::unchangedExcept(before, hostile::snapshot(setting.scenario)));
  for (const char* name : {"STORY.K01", "STORY.K02", "STORY.K03", "STORY.K04", "$$KTBTMP.$$$"}) {
    EXPECT_TRUE(fs::exists(setting.here + "/" + name)) << name;
  }
  // The reading went on from the earlier save and was saved here.
  std::string saved = testing_support::readFile(setting.here + "/STORY.K01");
  EXPECT_EQ(saved.substr(0, saved.find("\r\n????")), sjis("灯台") + "\r\nSTART");
}

TEST(Fault, ReadOnlyMediaSavesInTheCurrentDirectory) { expectSavedInTheCurrentDirectory(false); }

// Regression: only the permission bits of user file 1 were looked at, so a
// scenario directory that cannot be written (a shared install) was taken for
// writable, the reading went on, and only the save at its end failed.
TEST(Fault, UnwritableScenarioDirectorySavesInTheCurrentDirectory) {
  expectSavedInTheCurrentDirectory(true);
}

TEST(Fault, ReadOnlyCurrentDirectoryStopsBeforeTheList) {
  if (!permissionsBind()) GTEST_SKIP() << "permission bits cannot be made to bind here";
  struct Case {
    const char* note;
    bool startedInTheScenario;
  };
  const Case cases[] = {
      {"current directory apart from the read-only scenario", false},
      {"started inside the read-only scenario directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Setting setting;
    makeReadOnly(setting.scenario);
    makeReadOnly(setting.here);
    hostile::Snapshot before = hostile::snapshot(setting.root.path());

    testing_support::RunResult run = c.startedInTheScenario
                                         ? runIn(setting.scenario, "STORY", "19y")
                                         : runIn(setting.here, setting.storyArgument(), "19y");

    expectEnded(run, 255, kCannotWriteUserFiles);
    EXPECT_EQ(run.output, kCannotWriteUserFiles + "\r\n");
    EXPECT_TRUE(hostile::unchangedExcept(before, hostile::snapshot(setting.root.path())));
  }
}

TEST(Fault, UnreadableUserFileIsLeftAsItWas) {
  if (!permissionsBind()) GTEST_SKIP() << "permission bits cannot be made to bind here";
  Setting setting;
  std::string slot1 = setting.scenario + "/STORY.K01";
  fs::permissions(slot1, fs::perms::none);
  hostile::Snapshot before = hostile::snapshot(setting.root.path());

  testing_support::RunResult run = runIn(setting.scenario, "STORY", "1");

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(hostile::afterLastLine(run.output), "");
  // A file without write permission counts as read-only, so the write test
  // file may stand beside it; nothing else may change.
  EXPECT_TRUE(hostile::unchangedExcept(before, hostile::snapshot(setting.root.path()),
                                       {"scenario/$$KTBTMP.$$$"}));
  fs::permissions(slot1, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testing_support::readFile(slot1), setting.earlierSave);
}

// Regression: a user file that could not be read was taken for an empty one,
// so on read-only media its copy in the current directory was a blank file
// that hid the real one from then on. It ends with a line naming the file and
// exit code 255 before anything is copied.
TEST(Fault, UnreadableUserFileIsNotCopiedBlank) {
  if (!permissionsBind()) GTEST_SKIP() << "permission bits cannot be made to bind here";
  Setting setting;
  std::string slot1 = setting.scenario + "/STORY.K01";
  fs::permissions(slot1, fs::perms::none);

  testing_support::RunResult run = runIn(setting.here, setting.storyArgument(), "29y");

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_NE(hostile::lastLine(run.output).find("STORY.K01"), std::string::npos)
      << testing_support::visible(run.output);
  EXPECT_FALSE(fs::exists(setting.here + "/STORY.K01"));
}

TEST(Fault, DirectoryStandingWhereAUserFileShouldBe) {
  struct Case {
    const char* note;
    const char* directory;  // below the setting's root
    bool readOnlyMedia;
    std::string keys;
  };
  const Case cases[] = {
      {"slot 2 is a directory", "scenario/STORY.K02", false, "1"},
      {"the temporary save is a directory", "scenario/STORY.KT$", false, "17y"},
      {"the copy of slot 1 would go where a directory stands", "here/STORY.K01", true, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Setting setting;
    fs::remove(setting.root.file(c.directory));
    fs::create_directories(setting.root.file(c.directory));
    if (c.readOnlyMedia) {
      for (const fs::directory_entry& entry : fs::directory_iterator(setting.scenario)) {
        fs::permissions(entry.path(),
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      }
    }
    hostile::Snapshot before = hostile::snapshot(setting.root.path());

    testing_support::RunResult run = runIn(setting.here, setting.storyArgument(), c.keys);

    expectEnded(run, 255, kCannotWriteUserData);
    // The write test of read-only media proves the current directory first.
    std::set<std::string> mayChange;
    if (c.readOnlyMedia) mayChange.insert("here/$$KTBTMP.$$$");
    EXPECT_TRUE(
        hostile::unchangedExcept(before, hostile::snapshot(setting.root.path()), mayChange));
  }
}

// A scene no choice leads to stands between START and END and is longer
// than the reader's window on the story, so that END is read from the file
// anew and not from what the window kept of START.
authoring::Scenario paddedScenario() {
  authoring::Scenario scenario = hostile::twoSceneScenario();
  authoring::Scene padding{"PAD", std::vector<std::string>(60, std::string(200, 'x'))};
  scenario.scenes.insert(scenario.scenes.begin() + 1, padding);
  return scenario;
}

TEST(Fault, StoryThatShrinksWhileReadEndsWithoutASave) {
  struct Case {
    const char* note;
    std::string keysBefore;
    std::string waitFor;
    std::string keysAfter;
    // The story's new size, given the offsets of its scenes.
    std::function<std::size_t(const std::vector<std::int32_t>&)> newSize;
  };
  const Case cases[] = {
      {"cut to nothing while the slot list waits for a key", "", sjis("選択してください"), "1",
       [](const std::vector<std::int32_t>&) { return std::size_t{0}; }},
      {"cut before the next scene while the first one is shown", "1", sjis("進む"), "\r",
       [](const std::vector<std::int32_t>& offsets) { return std::size_t(offsets[1]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    Setting setting(paddedScenario());
    std::vector<std::int32_t> offsets = authoring::sceneOffsets(paddedScenario());
    std::string story = setting.scenario + "/STORY.KTB";
    hostile::Snapshot before = hostile::snapshot(setting.root.path());

    // The reader gets the first keys, and only once it shows what the case
    // waits for is the story cut and are the other keys sent.
    testing_support::RunOptions options;
    options.args = {"STORY", "-nocol"};
    options.workingDirectory = setting.scenario;
    options.input = c.keysBefore;
    options.timeoutSeconds = kHangSeconds;
    options.pause = testing_support::RunOptions::Pause{
        c.waitFor, [&] { fs::resize_file(story, c.newSize(offsets)); }, c.keysAfter};
    testing_support::RunResult run = testing_support::runReader(options);

    expectEnded(run, 255, "KTB File address error.");
    hostile::Snapshot after = hostile::snapshot(setting.root.path());
    EXPECT_EQ(after["scenario/STORY.KTB"].size(), c.newSize(offsets));
    EXPECT_TRUE(hostile::unchangedExcept(before, after, {"scenario/STORY.KTB"}));
  }
}

}  // namespace
