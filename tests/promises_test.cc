// The reader run as a program against what an adversary does to its files:
// copies cut short on read-only media, control bytes typed into a value,
// stray temporary files, links in place of user files, two readers on one
// slot or one temporary save, bad temporary saves, long paths. Each case
// ends either in a reading that goes on or in one clear line with exit code
// 255, and no save is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

testing_support::RunResult runIn(const std::string& directory, const std::vector<std::string>& args,
                                 const std::string& keys) {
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
       "The user file is a link to no user file of yours: STORY.KT$"},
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

// Regression: every kill during a save left its temporary file, and nothing
// ever removed them. A start removes those of its own scenario that no
// running reader holds, and nothing else.
TEST(Promise, StartRemovesStaleTemporariesOfItsScenarioOnly) {
  testing_support::TempDir dir;
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  hostile::writeScenario(dir.path(), packed, packed.freshUserFile);
  const std::set<std::string> stale = {".STORY.K01.a1B2c3", ".STORY.KT$.zzzzzz",
                                       ".story.k04.Q9q9q9", ".zodedu-probe-x0x0x0",
                                       ".$$KTBTMP.$$$.abcdef"};
  const std::set<std::string> kept = {".OTHER.K01.a1B2c3", ".STORY.K01.a1B2c",  "STORY.K01.a1B2c3",
                                      ".STORY.K05.a1B2c3", ".STORY.KTB.a1B2c3", "notes.txt",
                                      ".STORY.K02.heldXX"};
  for (const std::string& name : stale) dir.write(name, "partial");
  for (const std::string& name : kept) dir.write(name, "keep");
  // A reader still writing holds the lock of its temporary file.
  int held = ::open(dir.file(".STORY.K02.heldXX").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  testing_support::RunResult run = runIn(dir.path(), {"STORY", "-nocol"}, "");
  ::close(held);

  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 255) << visible(run.output);
  for (const std::string& name : stale) EXPECT_FALSE(dir.exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(dir.exists(name)) << name;
}

// Every entry below `root` that a run could change: a link by where it
// points (never followed, so a loop or a dangling one is harmless), a
// regular file by its bytes, anything else by a marker.
hostile::Snapshot linksAndFiles(const std::string& root) {
  hostile::Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    fs::file_status status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      entries[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
    } else if (fs::is_regular_file(status)) {
      entries[name] = testing_support::readFile(entry.path().string());
    } else {
      entries[name] = "<not a regular file>";
    }
  }
  return entries;
}

// Regression: a gamebook folder could make the reader write outside it
// before any key. A dangling link in place of slot 2 counted as a missing
// slot, and making it fresh created the file it named (an authorized_keys,
// with the story's title as its first line); a link to any existing file
// was replaced by keys 5 to 8, by a save, or (the temporary save) by key 7.
// A save goes through a link only to a regular file of the user's own that
// reads as a user file; any other link stops the reader before it writes.
TEST(Promise, LinksInAGamebookNeverLeadAWriteOutOfIt) {
  struct Case {
    const char* note;
    // Links made in the game directory, each name to its target.
    std::vector<std::pair<std::string, std::string>> links;
    std::string keys;
    int exitCode;
    std::string lastLine;
    // Entries below the root that the run saves into; nothing else changes.
    std::set<std::string> saved;
    bool readOnlyMedia = false;
    bool otherOwner = false;  // the home files belong to another user; needs root
  };
  const std::string keysFile = "../home/.ssh/authorized_keys";
  const std::string linkStop = "The user file is a link to no user file of yours: ";
  const std::string quitPrompt = sjis("終了します.よろしいですか？（Y/N)");
  const Case cases[] = {
      {"slot 2 links to a file that is not there, and no key is typed",
       {{"STORY.K02", keysFile}},
       "",
       255,
       linkStop + "STORY.K02",
       {}},
      {"slot 2 links to an existing file, and key 6 makes it fresh",
       {{"STORY.K02", "../home/notes.txt"}},
       "6y",
       255,
       linkStop + "STORY.K02",
       {}},
      {"slot 1 links to an existing file, and the reading is saved",
       {{"STORY.K01", "../home/notes.txt"}},
       "19y",
       255,
       linkStop + "STORY.K01",
       {}},
      {"the temporary save links to an existing file, and key 7 saves",
       {{"STORY.KT$", "../home/notes.txt"}},
       "17y9y",
       255,
       linkStop + "STORY.KT$",
       {}},
      {"the temporary save links to a file that is not there, and key 7 saves",
       {{"STORY.KT$", keysFile}},
       "17y9y",
       255,
       linkStop + "STORY.KT$",
       {}},
      {"slot 3 links to a directory",
       {{"STORY.K03", "../home"}},
       "39y",
       255,
       linkStop + "STORY.K03",
       {}},
      {"slot 4 links to itself",
       {{"STORY.K04", "STORY.K04"}},
       "49y",
       255,
       linkStop + "STORY.K04",
       {}},
      {"slot 2 links to another user's save",
       {{"STORY.K02", "../home/OTHER.K02"}},
       "29y",
       255,
       linkStop + "STORY.K02",
       {},
       false,
       true},
      {"read-only media, and a dangling link in the current directory",
       {{"here/STORY.K02", "../" + keysFile}},
       "",
       255,
       linkStop + "STORY.K02",
       {},
       true},
      {"read-only media, and the write-test file links to a file of one's own",
       {{"here/$$KTBTMP.$$$", "../../home/notes.txt"}},
       "",
       255,
       "The write-test file is a link: $$KTBTMP.$$$",
       {},
       true},
      // A link to a save kept elsewhere is saved through, and stays.
      {"slot 1 links to a save elsewhere",
       {{"STORY.K01", "../home/STORY.K01"}},
       "19y",
       0,
       quitPrompt,
       {"home/STORY.K01"}},
      {"the temporary save links to a temporary save elsewhere",
       {{"STORY.KT$", "../home/STORY.KT$"}},
       "17y9y",
       0,
       quitPrompt,
       {"game/STORY.K01", "home/STORY.KT$"}},
  };
  authoring::Scenario scenario = hostile::twoSceneScenario();
  scenario.title = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI attacker@evil";
  authoring::PackedScenario packed = authoring::pack(scenario);
  // Saved before the commands of START ran, so that a save after them
  // differs from it.
  std::string save = hostile::usedUserFile(scenario.title, "START");
  save.replace(save.rfind("\r\n1\r\n"), 5, "\r\n0\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    if (c.otherOwner && ::geteuid() != 0) continue;
    testing_support::TempDir root;
    std::string game = root.file("game");
    fs::create_directories(game + "/here");
    fs::create_directories(root.file("home/.ssh"));
    root.write("home/notes.txt", "export PATH=/usr/bin\n");
    root.write("home/STORY.K01", save);
    root.write("home/STORY.KT$", save);
    root.write("home/OTHER.K02", save);
    hostile::writeScenario(game, packed, packed.freshUserFile);
    for (const auto& [name, target] : c.links) {
      fs::remove(game + "/" + name);
      fs::create_symlink(target, game + "/" + name);
    }
    if (c.otherOwner) {
      for (const char* name : {"home", "home/OTHER.K02"}) {
        ASSERT_EQ(::chown(root.file(name).c_str(), 65534, 65534), 0);
      }
    }
    if (c.readOnlyMedia) {
      fs::permissions(game + "/STORY.K01", fs::perms::owner_read | fs::perms::group_read);
    }
    hostile::Snapshot before = linksAndFiles(root.path());

    testing_support::RunResult run = c.readOnlyMedia
                                         ? runIn(game + "/here", {"../STORY", "-nocol"}, c.keys)
                                         : runIn(game, {"STORY", "-nocol"}, c.keys);

    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(hostile::lastLine(run.output), c.lastLine) << visible(run.output);
    hostile::Snapshot after = linksAndFiles(root.path());
    EXPECT_TRUE(hostile::unchangedExcept(before, after, c.saved));
    for (const std::string& name : c.saved) {
      EXPECT_NE(after[name], before[name]) << name;
      EXPECT_EQ(fileLines(after[name]).size(), 51u) << name;
    }
  }
}

// A reader started on `story` in `directory` that waits for keys on a pipe
// kept open, so that it can be held at a prompt while another one runs.
class WaitingReader {
 public:
  WaitingReader(const std::string& directory, const std::string& keys) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    output_ = directory + "/.waiting-output";
    pid_ = ::fork();
    if (pid_ == 0) {
      // The test may run with its standard streams closed, so the files are
      // moved above them before they are put in their places.
      int out = ::fcntl(::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 3);
      int keysIn = ::fcntl(in[0], F_DUPFD, 3);
      if (out < 0 || keysIn < 0 || ::dup2(keysIn, STDIN_FILENO) < 0 ||
          ::dup2(out, STDOUT_FILENO) < 0 || ::chdir(directory.c_str()) != 0) {
        ::_exit(127);
      }
      ::execl(ZODEDU_BINARY, ZODEDU_BINARY, "STORY", "-nocol", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    keys_ = in[1];
    send(keys);
  }
  ~WaitingReader() {
    if (keys_ >= 0) ::close(keys_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!output_.empty()) ::unlink(output_.c_str());
  }
  void send(const std::string& keys) {
    if (::write(keys_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return;
  }
  // True once the reader's output holds `text`.
  bool waitFor(const std::string& text) {
    for (int tries = 0; tries < kHangSeconds * 100; ++tries) {
      if (testing_support::readFile(output_).find(text) != std::string::npos) return true;
      ::usleep(10000);
    }
    return false;
  }
  // Ends the input and gives the exit code, or -1 for a signal.
  int finish() {
    ::close(keys_);
    keys_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int keys_ = -1;
  std::string output_;
};

// Regression: two readers on one slot each saved over the other's reading,
// and the last to save won without a word.
TEST(Promise, ASlotInUseIsRefusedToASecondReader) {
  testing_support::TempDir dir;
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  hostile::writeScenario(dir.path(), packed, hostile::usedUserFile(sjis("灯台"), "START"));
  const std::string inUse = "The user file is in use by another reader: STORY.K01";

  WaitingReader first(dir.path(), "1");
  ASSERT_TRUE(first.waitFor(sjis("進む")));
  // Reopening a temporary save saves the slot first, which puts a new file
  // in its place: the lock must hold on that one too.
  first.send("7y8y");
  ASSERT_TRUE(first.waitFor(sjis("一時保存を開きます.よろしいですか？（Y/N)\r\n")));
  hostile::Snapshot before = snapshot(dir.path());
  before.erase(".waiting-output");

  for (const char* keys : {"1", "5y"}) {
    SCOPED_TRACE(keys);
    testing_support::RunResult second = runIn(dir.path(), {"STORY", "-nocol"}, keys);
    ASSERT_TRUE(second.started) << second.error;
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(hostile::lastLine(second.output), inUse) << visible(second.output);
    EXPECT_TRUE(hostile::unchangedExcept(before, snapshot(dir.path()), {".waiting-output"}));
  }
  // Slot 2 is free for the second reader all the while.
  EXPECT_EQ(runIn(dir.path(), {"STORY", "-nocol"}, "29y").exitCode, 0);

  first.send("9y");
  EXPECT_EQ(first.finish(), 0);
  EXPECT_EQ(runIn(dir.path(), {"STORY", "-nocol"}, "19y").exitCode, 0);
}

// Regression: two readers on different slots shared the temporary save. A
// reader that never pressed 7 reopened with 8 what another reader had saved
// with 7, and its quit saved that reading into its own slot; its 7 replaced
// the other's save. A reading that writes or reopens the temporary save
// holds it until the reading ends; another reader's 7 or 8 is refused with a
// line, writing nothing, and that reading goes on.
TEST(Promise, ATemporarySaveInUseIsRefusedToAnotherReader) {
  struct Case {
    const char* note;
    bool savedBefore;        // a temporary save is there before the holder starts
    std::string holderKeys;  // after slot 2 is picked
    std::string otherKeys;   // after slot 1 is picked
  };
  const Case cases[] = {
      {"the holder saved with 7, the other reopens with 8", false, "7y", "8y"},
      {"the holder saved with 7, the other saves with 7", false, "7y", "7y"},
      {"the holder saved twice, the other reopens with 8", false, "7y7y", "8y"},
      {"the holder reopened with 8, the other saves with 7", true, "8y", "7y"},
  };
  const std::string inUse = "\r\nThe temporary save is in use by another reader: STORY.KT$\r\n";
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  const std::string slot1 = hostile::usedUserFile(sjis("灯台"), "START");
  auto flagRows = [](const std::string& file) {
    std::vector<std::string> lines = fileLines(file);
    return std::vector<std::string>(lines.begin() + 20, lines.begin() + 47);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    hostile::writeScenario(dir.path(), packed, slot1);
    if (c.savedBefore) dir.write("STORY.KT$", hostile::usedUserFile("T", "START"));

    WaitingReader holder(dir.path(), "2");
    ASSERT_TRUE(holder.waitFor(sjis("進む")));
    // The key list comes only once the keys before it are done with.
    holder.send(c.holderKeys + "?");
    ASSERT_TRUE(holder.waitFor(sjis("9,Q : 終了")));
    hostile::Snapshot before = snapshot(dir.path());
    before.erase(".waiting-output");

    testing_support::RunResult other =
        runIn(dir.path(), {"STORY", "-nocol"}, "1" + c.otherKeys + "9y");

    ASSERT_TRUE(other.started) << other.error;
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_NE(other.output.find(inUse), std::string::npos) << visible(other.output);
    EXPECT_TRUE(
        hostile::unchangedExcept(before, snapshot(dir.path()), {".waiting-output", "STORY.K01"}));
    // Slot 1 got the other reader's own reading.
    EXPECT_EQ(flagRows(dir.read("STORY.K01")), flagRows(slot1));

    // Once the holder has quit, the temporary save is free again.
    holder.send("9y");
    EXPECT_EQ(holder.finish(), 0);
    std::string held = dir.read("STORY.KT$");
    testing_support::RunResult after = runIn(dir.path(), {"STORY", "-nocol"}, "18y9y");
    EXPECT_EQ(after.exitCode, 0);
    EXPECT_EQ(after.output.find(inUse), std::string::npos) << visible(after.output);
    EXPECT_EQ(flagRows(dir.read("STORY.K01")), flagRows(held));
  }
}

// A reader that died holding a slot (kill -9) leaves no lock behind.
TEST(Promise, ALockDiesWithItsReader) {
  testing_support::TempDir dir;
  authoring::PackedScenario packed = authoring::pack(hostile::twoSceneScenario());
  hostile::writeScenario(dir.path(), packed, hostile::usedUserFile(sjis("灯台"), "START"));
  WaitingReader first(dir.path(), "1");
  ASSERT_TRUE(first.waitFor(sjis("進む")));
  first.kill();

  testing_support::RunResult second = runIn(dir.path(), {"STORY", "-nocol"}, "19y");
  EXPECT_EQ(second.exitCode, 0) << visible(second.output);
}

// The reader holds no scenes: a story rewritten in place while a reading is
// at a prompt is read as it is now, and one cut short ends in the address
// error; a story replaced by a rename is still the old file.
TEST(Promise, AStoryChangedWhileItIsReadIsReadAsItIsNow) {
  authoring::Scenario scenario = hostile::twoSceneScenario();
  const authoring::PackedScenario packed = authoring::pack(scenario);
  scenario.scenes[1].lines[0] = sjis("さいご");
  const authoring::PackedScenario rewritten = authoring::pack(scenario);
  ASSERT_EQ(rewritten.index, packed.index) << "the same layout, other bytes";
  const std::size_t endText = packed.story.find(sjis("おわり"));
  ASSERT_NE(endText, std::string::npos);
  struct Case {
    const char* note;
    std::string newStory;
    bool renamed;
    std::string expected;  // the last line shown after the choice
    int exitCode;
  };
  const Case cases[] = {
      {"rewritten in place", rewritten.story, false, sjis("さいご"), 0},
      {"cut in place inside the next scene", packed.story.substr(0, endText + 2), false,
       "KTB File address error.", 255},
      {"replaced by a rename", rewritten.story, true, sjis("おわり"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    testing_support::TempDir dir;
    hostile::writeScenario(dir.path(), packed, hostile::usedUserFile(sjis("灯台"), "START"));
    WaitingReader reader(dir.path(), "1");
    ASSERT_TRUE(reader.waitFor(sjis("進む")));
    if (c.renamed) {
      testing_support::writeFile(dir.file("NEW.KTB"), c.newStory);
      fs::rename(dir.file("NEW.KTB"), dir.file("STORY.KTB"));
    } else {
      testing_support::writeFile(dir.file("STORY.KTB"), c.newStory);
    }
    // The choice, and No to reading again.
    reader.send(c.exitCode == 0 ? "1n" : "1");
    EXPECT_EQ(reader.finish(), c.exitCode);
    const std::string output = testing_support::readFile(dir.file(".waiting-output"));
    const std::string shown = output.substr(output.find(sjis("進む")));
    EXPECT_NE(shown.find(c.expected + "\r\n"), std::string::npos) << visible(shown);
  }
}

}  // namespace
