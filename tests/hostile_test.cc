// The reader run as a program on broken scenarios and user files. Whatever
// it is given, it must end cleanly: the reading goes on, or one message line
// and exit code 255; never a crash or a hang, and no file it was not asked
// to write is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "hostile_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::sjis;
using namespace std::string_view_literals;

// A reader that has not ended by then is taken for hung and killed; every
// case here ends in a small fraction of it, also under the sanitizers.
constexpr int kHangSeconds = 20;

struct HostileCase {
  const char* note;
  std::string story;
  std::string index;
  // Slot files by extension, written as they are; a missing one is absent.
  std::vector<std::pair<std::string, std::string>> userFiles;
  std::string keys;
  int exitCode;
  std::string lastLine;
  // A whole line that the output must hold; empty when none.
  std::string shows;
  std::set<std::string> mayChange;
};

std::string line(std::string_view text) { return authoring::encodeStoryLine(text); }

std::string record(std::string_view label, std::int32_t offset) {
  return authoring::encodeIndexRecord(label, offset);
}

// Slot 1 as given, slots 2 to 4 fresh.
std::vector<std::pair<std::string, std::string>> slots(const std::string& slot1,
                                                       const std::string& fresh) {
  return {{".K01", slot1}, {".K02", fresh}, {".K03", fresh}, {".K04", fresh}};
}

std::vector<HostileCase> hostileCases() {
  const authoring::Scenario scenario = hostile::twoSceneScenario();
  const authoring::PackedScenario packed = authoring::pack(scenario);
  const std::string& story = packed.story;
  const std::string& index = packed.index;
  const std::string& fresh = packed.freshUserFile;
  const std::string used = hostile::usedUserFile(scenario.title, "START");
  const std::string addressError = "KTB File address error.";
  const std::string quitPrompt = sjis("終了します.よろしいですか？（Y/N)");
  const std::set<std::string> slot1Saved = {"STORY.K01"};

  // A parameter whose value names itself, shown in the start scene.
  authoring::Scenario selfNaming = scenario;
  selfNaming.parameters[0] = {sjis("名前"), "%1"};
  selfNaming.scenes[0].lines[1] = sjis("%1さん");
  const authoring::PackedScenario selfNamingPacked = authoring::pack(selfNaming);

  std::string longLine(300, 'T');
  std::vector<std::string> longLines = {longLine, "START"};
  for (int i = 0; i < 18; ++i) longLines.push_back(std::string(300, 'N'));
  for (int i = 0; i < 27; ++i) longLines.push_back(std::string(300, '1'));
  longLines.push_back(std::string(300, 'B'));
  longLines.push_back("1");
  longLines.push_back(std::string(300, '6'));

  const std::string minusOne =
      record("START", -1) + record("END", -1) + record("KTBALTER", -1) + record("KTBVER", -1);
  const std::string selfJump = line("@NOWAIT") + line("") + line("START");
  const std::string firstText = sjis("はじまり");

  return {
      {"story cut inside the start scene's text line",
       story.substr(0, 5 + 4),
       index,
       slots(used, fresh),
       "1",
       255,
       addressError,
       "",
       {}},
      {"index entry pointing past the end of the story",
       story,
       record("START", static_cast<std::int32_t>(story.size()) + 100) + index.substr(13),
       slots(used, fresh),
       "1",
       255,
       addressError,
       "",
       {}},
      {"a length byte that runs past the end of the story",
       line(firstText) + "\xc8"
                         "abc",
       record("START", 0),
       slots(used, fresh),
       "1",
       255,
       addressError,
       firstText,
       {}},
      {"an index of 12 bytes holds no entry",
       story,
       index.substr(0, 12),
       slots(fresh, fresh),
       "1",
       255,
       "The label index has no entries: a fresh reading has no start scene.",
       "",
       {}},
      {"an index whose offsets are all -1",
       story,
       minusOne,
       slots(fresh, fresh),
       "1",
       255,
       addressError,
       "",
       {}},
      {"a scene that jumps to itself without end",
       selfJump,
       record("START", 0),
       slots(fresh, fresh),
       "1",
       255,
       "Jump address error.",
       "",
       {}},
      {"a text part that runs to the end of the story",
       line(firstText) + line(sjis("つづき")),
       record("START", 0),
       slots(fresh, fresh),
       "1",
       255,
       addressError,
       sjis("つづき"),
       {}},
      {"a parameter that expands to itself is shown as it stands", selfNamingPacked.story,
       selfNamingPacked.index, slots(selfNamingPacked.freshUserFile, fresh), "1\n9y", 0, quitPrompt,
       sjis("%1さん"), slot1Saved},
      {"user file lines far longer than their fields", story, index,
       slots(authoring::userFileText(longLines), fresh), "19y", 0, quitPrompt, firstText,
       slot1Saved},
      {"a user file of two lines", story, index, slots("T\r\nSTART\r\n", fresh), "19y", 0,
       quitPrompt, firstText, slot1Saved},
      {"a user file of binary bytes cut by Ctrl-Z", story, index,
       slots(std::string("\x00\xff\n\x81\r\nSTART\r\n\x1a\r\n\x01\x02"sv), fresh), "19y", 0,
       quitPrompt, firstText, slot1Saved},
      {"a user file that ends after its parameters", story, index,
       slots(used.substr(0, used.find("0000")), fresh), "19y", 0, quitPrompt, firstText,
       slot1Saved},
      {"an empty user file names no scene",
       story,
       index,
       slots("", fresh),
       "1",
       255,
       addressError,
       sjis("File 1 : :"),
       {}},
      {"a missing user file is made fresh",
       story,
       index,
       {{".K01", used}, {".K03", fresh}, {".K04", fresh}},
       "29y",
       0,
       quitPrompt,
       sjis("File 2 : 未使用ファイルです。"),
       {"STORY.K02"}},
  };
}

TEST(Hostile, BrokenFilesEndCleanly) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    dir.write("STORY.KTB", c.story);
    dir.write("STORY.KTJ", c.index);
    for (const auto& [extension, bytes] : c.userFiles) dir.write("STORY" + extension, bytes);
    const hostile::Snapshot before = hostile::snapshot(dir.path());

    testing_support::RunOptions options;
    options.args = {"STORY", "-nocol"};
    options.workingDirectory = dir.path();
    options.input = c.keys;
    options.timeoutSeconds = kHangSeconds;
    testing_support::RunResult run = testing_support::runReader(options);

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(hostile::lastLine(run.output), c.lastLine) << testing_support::visible(run.output);
    EXPECT_EQ(hostile::afterLastLine(run.output), "");
    if (!c.shows.empty()) {
      EXPECT_NE(run.output.find("\r\n" + c.shows + "\r\n"), std::string::npos)
          << testing_support::visible(run.output);
    }
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(hostile::unchangedExcept(before, hostile::snapshot(dir.path()), c.mayChange));
  }
}

// Regression: a chain of automatic jumps was bounded by its number of jumps
// alone, so a scene that jumps to itself behind a long command block read
// that block a hundred thousand times and ran for minutes.
TEST(Hostile, SelfJumpBehindALongCommandBlockEnds) {
  std::string story;
  for (int i = 0; i < 20000; ++i) story += line("!A+");
  story += line("@NOWAIT") + line("") + line("START");
  const authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  testing_support::TempDir dir;
  dir.write("STORY.KTB", story);
  dir.write("STORY.KTJ", record("START", 0));
  for (const auto& [extension, bytes] : slots(packed.freshUserFile, packed.freshUserFile)) {
    dir.write("STORY" + extension, bytes);
  }

  testing_support::RunOptions options;
  options.args = {"STORY", "-nocol"};
  options.workingDirectory = dir.path();
  options.input = "1";
  options.timeoutSeconds = kHangSeconds;
  testing_support::RunResult run = testing_support::runReader(options);

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(hostile::lastLine(run.output), "Jump address error.");
}

// Regression: the line typed at a parameter prompt was kept whole however
// long it grew, so an input without a line end took all the memory there
// was. Only its first bytes count; the rest is read and dropped.
TEST(Hostile, EndlessParameterLineEndsWithTheInput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
#endif
  authoring::Scenario scenario = hostile::twoSceneScenario();
  scenario.parameters[0] = {sjis("名前"), "X"};
  const authoring::PackedScenario packed = authoring::pack(scenario);
  testing_support::TempDir dir;
  dir.write("STORY.KTB", packed.story);
  dir.write("STORY.KTJ", packed.index);
  for (const auto& [extension, bytes] : slots(packed.freshUserFile, packed.freshUserFile)) {
    dir.write("STORY" + extension, bytes);
  }
  // The slot key, then 200 MB of NUL bytes and no line end: a sparse file
  // costs neither the test's memory nor the disk.
  const std::string input = dir.file("input");
  testing_support::writeFile(input, "1");
  std::filesystem::resize_file(input, 200u << 20);

  testing_support::RunOptions options;
  options.args = {"STORY", "-nocol"};
  options.workingDirectory = dir.path();
  options.timeoutSeconds = kHangSeconds;
  options.childSetup = [&input] {
    int fd = ::open(input.c_str(), O_RDONLY);
    if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(127);
    ::close(fd);
    // Ten times what the reader needs, far less than the line.
    rlimit limit{64u << 20, 64u << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  };
  testing_support::RunResult run = testing_support::runReader(options);

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 255);
  // Only the note that the input ended, nothing of a failed allocation.
  EXPECT_EQ(run.errors.find("zodedu: the input ended while a line was awaited"), 0u) << run.errors;
  EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
}

}  // namespace
