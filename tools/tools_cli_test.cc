// The authoring programs as an author runs them: arguments, files, messages
// and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "authoring/ktb_writer.h"
#include "authoring/source_format.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;

// ZODEDU_BUILD_DIR has to be a string literal defined by the build. The path does not go through
// PATH, so a test that replaces PATH can still start the program.
std::string tool(const char* name) { return std::string(ZODEDU_BUILD_DIR) + "/" + name; }

RunResult run(const char* name, const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  options.closeInput = true;
  // The walks make their directory in the temporary directory: this test's.
  std::string temporary = dir.path();
  options.childSetup = [temporary] {
    setenv("TMPDIR", temporary.c_str(), 1);
    // The messages these tests expect are the English ones.
    setenv("LC_ALL", "C", 1);
    unsetenv("LANGUAGE");
  };
  RunResult result = testing_support::runBinary(tool(name), options);
  EXPECT_TRUE(result.started) << name << ": " << result.error;
  return result;
}

// Two scenes: S uses parameter 1 in its text and offers one choice to E, and E ends the story.
// Other tests rely on this shape: the checker must find nothing in it even under --strict, and the
// map must count two scenes and one ending.
const std::string kGood =
    "@@title 題\n@@param 名前 太郎\n@@scene S\n%1の話。\n?\n進む\nE\n?END\nE\n@@scene E\n/\n";

// Packs the source inside the test process, to give the bytes that the command's files are
// compared with. A source that does not parse is recorded as a failure here, and packing still
// goes ahead with whatever was read.
authoring::PackedScenario expectedPack(const std::string& source) {
  authoring::Scenario scenario;
  authoring::SourceError error;
  EXPECT_TRUE(authoring::parseSource(source, &scenario, &error)) << error.message;
  return authoring::pack(scenario);
}

TEST(PackTool, WritesStoryIndexAndFreshUserFiles) {
  TempDir dir;
  dir.write("book.src", kGood);
  // Nothing has created out yet, so the pack has to make the output's directory itself.
  RunResult result = run("zodedu-pack", dir, {"book.src", "-o", "out/BOOK"});
  ASSERT_EQ(0, result.exitCode) << result.errors;
  authoring::PackedScenario packed = expectedPack(kGood);
  EXPECT_EQ(packed.story, dir.read("out/BOOK.KTB"));
  EXPECT_EQ(packed.index, dir.read("out/BOOK.KTJ"));
  for (const char* slot : {"1", "2", "3", "4"}) {
    // All four slots start with the same bytes; nothing in a fresh user file depends on its slot.
    EXPECT_EQ(packed.freshUserFile, dir.read(std::string("out/BOOK.K0") + slot)) << slot;
  }
  // A directory as the output names the files after the source.
  result = run("zodedu-pack", dir, {"book.src", "-o", "out/"});
  ASSERT_EQ(0, result.exitCode) << result.errors;
  EXPECT_EQ(packed.story, dir.read("out/BOOK.KTB"));
}

// A re-pack puts new files in place by a rename: a reader that has the book
// open reads the story it began with to the end, and saves.
TEST(PackTool, RepackUnderARunningReaderLeavesItTheOldStory) {
  // The two stories differ in their last line, 古い終わり against 新しい終わり, and that shows which one the
  // reader took scene E from.
  const std::string before =
      "@@title 題\n@@param 名前 太郎\n@@scene S\n%1の話。\n?\n進む\nE\n?END\nE\n"
      "@@scene E\n古い終わり\n/\n";
  // Longer scenes, so that the old offsets fall inside other lines.
  std::string after = "@@title 題\n@@param 名前 太郎\n@@scene S\n";
  // Each line is 11 characters, 22 bytes in code page 932, so the forty put 880 bytes plus their
  // line ends ahead of the choice.
  for (int i = 0; i < 40; ++i) after += "書き直した前置きの行。\n";
  after += "?\n進む\nE\n?END\nE\n@@scene E\n新しい終わり\n/\n";
  TempDir dir;
  dir.write("before.src", before);
  dir.write("after.src", after);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"before.src", "-o", "BOOK"}).exitCode);

  // The options are filled in here rather than through run(), because this reader needs typed
  // input and a pause in the middle.
  RunOptions options;
  options.args = {"BOOK", "-nocol", "-norepeat"};
  options.workingDirectory = dir.path();
  options.input = "1\n";  // slot 1, keeping the name
  RunResult repack;
  // When the reader has printed the choice 進む, S has been shown and E is still to come. The second
  // pack runs at that moment, and the answer "1" then takes the choice, so E is read after the
  // files were replaced. The text to wait for is converted because the reader prints in the
  // story's encoding.
  options.pause = RunOptions::Pause{testing_support::sjis("進む"),
                                    [&] {
                                      repack = run("zodedu-pack", dir, {"after.src", "-o", "BOOK"});
                                    },
                                    "1"};
  RunResult reading = testing_support::runBinary(tool("zodedu"), options);
  // The second pack ran inside runBinary, so its result can be looked at only now. It comes first
  // because the checks on the reading mean nothing if the files were not replaced.
  ASSERT_EQ(0, repack.exitCode) << repack.errors;
  EXPECT_EQ(0, reading.exitCode) << testing_support::visible(reading.output);
  // A rename changes what the name points to, while a file already open stays the old one.
  // Overwriting the file in place would break this.
  EXPECT_NE(std::string::npos, reading.output.find(testing_support::sjis("古い終わり")))
      << testing_support::visible(reading.output);
  // This is the message a reading stops with when it cannot reach a scene, as in
  // ReadsPackedFilesAndWalks, where the target GONE does not exist.
  EXPECT_EQ(std::string::npos, reading.output.find("KTB File address error."));
  // Under its name the book is already the new one, although the reader finished with the old.
  EXPECT_EQ(expectedPack(after).story, dir.read("BOOK.KTB"));
  EXPECT_EQ(expectedPack(after).index, dir.read("BOOK.KTJ"));
  // The reading saved at its end: slot 1 is no fresh file any more.
  EXPECT_NE(expectedPack(after).freshUserFile, dir.read("BOOK.K01"));
}

// User files are an author's saves: a re-pack makes only missing ones (one
// in another letter case counts as there), and --fresh-saves all four.
TEST(PackTool, RepackKeepsUserFilesUnlessFreshOnesAreAsked) {
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  const std::string fresh = expectedPack(kGood).freshUserFile;
  // Each slot is put in a different state: slot 1 has other contents, slot 2 exists in lower case,
  // slot 3 is missing and slot 4 is empty.
  dir.write("BOOK.K01", "a save of slot 1\r\n");
  std::remove(dir.file("BOOK.K02").c_str());
  dir.write("BOOK.k02", "a save of slot 2, in lower case\r\n");
  std::remove(dir.file("BOOK.K03").c_str());
  // An empty file still counts as there, so the plain re-pack must leave it empty.
  dir.write("BOOK.K04", "");
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  EXPECT_EQ("a save of slot 1\r\n", dir.read("BOOK.K01"));
  EXPECT_EQ("a save of slot 2, in lower case\r\n", dir.read("BOOK.k02"));
  // No second file for slot 2 may appear beside the one in lower case. This check needs a file
  // system that tells letter cases apart.
  EXPECT_FALSE(dir.exists("BOOK.K02"));
  EXPECT_EQ(fresh, dir.read("BOOK.K03"));
  EXPECT_EQ("", dir.read("BOOK.K04"));

  ASSERT_EQ(0, run("zodedu-pack", dir, {"--fresh-saves", "book.src", "-o", "BOOK"}).exitCode);
  // Slot 2 is read under its lower-case name: the fresh contents go into the file that is there,
  // whatever the case of its name.
  for (const char* slot : {"BOOK.K01", "BOOK.k02", "BOOK.K03", "BOOK.K04"}) {
    EXPECT_EQ(fresh, dir.read(slot)) << slot;
  }
  // --fresh-saves together with --web is refused as a wrong command line, with exit code 2.
  EXPECT_EQ(2, run("zodedu-pack", dir, {"--fresh-saves", "book.src", "--web", "page"}).exitCode);
}

// What a killed pack left beside the book goes with the next pack; a file
// another process is still writing, and files of other names, stay.
TEST(PackTool, RemovesTheTemporariesOfAKilledPack) {
  TempDir dir;
  dir.write("book.src", kGood);
  std::filesystem::create_directory(dir.file("out"));
  // The names a pack gives its temporaries: a dot, the name of the final file, another dot and six
  // characters.
  const std::vector<std::string> stale = {"out/.BOOK.KTB.a1B2c3", "out/.BOOK.KTJ.Zz9yX8",
                                          "out/.BOOK.K03.q1w2e3"};
  // Each name fails to qualify for one reason: another book's name, a suffix that is not six
  // characters, no leading dot, and, for held00, a lock held by a running process.
  const std::vector<std::string> kept = {"out/.OTHER.KTB.a1B2c3", "out/.BOOK.KTB.long-name",
                                         "out/BOOK.KTB.a1B2c3", "out/.BOOK.KTB.held00"};
  for (const std::string& name : stale) dir.write(name, "half a story");
  for (const std::string& name : kept) dir.write(name, "not a leftover");
  // The lock belongs to this open file, so the descriptor must stay open until the pack has ended.
  // O_CLOEXEC keeps a program started from the test from inheriting it.
  const int held = ::open(dir.file("out/.BOOK.KTB.held00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  // Runs while the lock is held. The descriptor is closed before the result is asserted, so a
  // failed pack does not leave it open.
  RunResult result = run("zodedu-pack", dir, {"book.src", "-o", "out/BOOK"});
  ::close(held);
  ASSERT_EQ(0, result.exitCode) << result.errors;
  for (const std::string& name : stale) EXPECT_FALSE(dir.exists(name)) << name;
  // Comparing the contents also catches a file that was removed and made again, or cut short.
  for (const std::string& name : kept) EXPECT_EQ("not a leftover", dir.read(name)) << name;
  EXPECT_EQ(expectedPack(kGood).story, dir.read("out/BOOK.KTB"));
}

TEST(PackTool, RefusesASourceNamingItsLine) {
  struct Case {
    std::string source;
    std::string message;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"@@scene S\n/\n@@scene TOOLONGLABEL\n/\n", "book.src:3: the label is 12 bytes",
       "a label over 8 bytes"},
      {"@@scene S\n良い行\n☃\n", "book.src:3: U+2603", "a character code page 932 lacks"},
      {"@@scene S\n/\n@@scene S\n/\n", "book.src:3: the label S is already used",
       "a duplicate label"},
      {"@@scene S\n" + std::string(256, 'x') + "\n", "book.src:2: the line is 256 bytes",
       "a line over 255 bytes"},
      {"@@title T\n", "book.src: the source has no @@scene", "no scene"},
      // Regression: these packed, and every slot, a fresh one too, then
      // stopped with a file address error, its line broken by the byte.
      {"@@title 題\r名\n@@scene S\n/\n",
       "book.src:1: the title holds the control byte 0x0D, which would break the line",
       "a CR in the title"},
      {"@@title 題\x1a\n@@scene S\n/\n", "book.src:1: the title holds the control byte 0x1A",
       "a Ctrl-Z in the title"},
      {std::string("@@param 名前 太") + '\0' + "郎\n@@scene S\n/\n",
       "book.src:1: the parameter value holds the control byte 0x00", "a NUL in a value"},
      {"@@param \"名\t前\" 太郎\n@@scene S\n/\n",
       "book.src:1: the parameter name holds the control byte 0x09", "a tab in a name"},
      {"@@scene S\x1b\n/\n", "book.src:1: the label holds the control byte 0x1B",
       "an escape in a label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    dir.write("book.src", c.source);
    RunResult result = run("zodedu-pack", dir, {"book.src", "-o", "BOOK"});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ(0u, result.errors.find(c.message)) << result.errors;
    EXPECT_FALSE(dir.exists("BOOK.KTB"));
  }
}

// Regression: a way to a label that no scene has packed without a word, and
// the reader stopped with a file address error when it was taken. Now the
// pack refuses it, naming its line, unless it is packed as a draft.
TEST(PackTool, RefusesAWayToNowhereUnlessItIsADraft) {
  const std::string source =
      "@@title T\n@@scene S\n本文\n?\n進む\nGONE\n?\n戻る\nKTBALTER\n?END\nS\n";
  for (const char* output : {"-o", "--web", "--web-file"}) {
    SCOPED_TRACE(output);
    TempDir dir;
    dir.write("book.src", source);
    RunResult refused = run("zodedu-pack", dir, {"book.src", output, "OUT"});
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_EQ(
        "book.src:6: the choice target \"GONE\" names no scene\n"
        "book.src:9: the choice target \"KTBALTER\" names no scene\n"
        "zodedu-pack: not packing a book with a way to nowhere; --draft packs an unfinished one "
        "anyway\n",
        refused.errors);
    EXPECT_EQ(std::set<std::string>{"book.src"}, testing_support::directoryNames(dir.path()));
  }
  TempDir dir;
  dir.write("book.src", source);
  RunResult draft = run("zodedu-pack", dir, {"--draft", "book.src", "-o", "OUT"});
  EXPECT_EQ(0, draft.exitCode);
  EXPECT_EQ(0u, draft.errors.find("book.src:6: warning: the choice target \"GONE\" names no scene"))
      << draft.errors;
  EXPECT_EQ(expectedPack(source).story, dir.read("OUT.KTB"));
}

// A pack reads back what it wrote aside where it lies, beside the book: it
// needs nothing of the temporary folder, and leaves nothing there.
TEST(PackTool, NeedsNothingOfTheTemporaryFolder) {
  TempDir dir;
  dir.write("book.src", kGood);
  RunOptions options;
  options.args = {"book.src", "-o", "out/BOOK"};
  options.workingDirectory = dir.path();
  options.closeInput = true;
  const std::string missing = dir.path() + "/no-such-folder";
  options.childSetup = [missing] {
    setenv("TMPDIR", missing.c_str(), 1);
    setenv("LC_ALL", "C", 1);
  };
  RunResult result = testing_support::runBinary(tool("zodedu-pack"), options);
  ASSERT_EQ(0, result.exitCode) << result.errors;
  EXPECT_EQ(expectedPack(kGood).story, dir.read("out/BOOK.KTB"));
  EXPECT_EQ((std::set<std::string>{"book.src", "out"}),
            testing_support::directoryNames(dir.path()));
}

TEST(PackTool, CommandLineAndFileErrors) {
  TempDir dir;
  // Exit code 2 stands for a command line or file the program cannot work with; a fault in the
  // source's text gives 1, as in the test above.
  EXPECT_EQ(2, run("zodedu-pack", dir, {"missing.src", "-o", "BOOK"}).exitCode);
  EXPECT_EQ(2, run("zodedu-pack", dir, {"book.src"}).exitCode);
  EXPECT_EQ(2, run("zodedu-pack", dir, {}).exitCode);
}

TEST(CheckTool, ExitCodeAndFindingLines) {
  const std::string faulty = "@@scene S\n本文\n?\n進む\nNOWHERE\n?END\nS\n";
  TempDir dir;
  dir.write("good.src", kGood);
  dir.write("bad.src", faulty);
  dir.write("broken.src", "text before any scene\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // The whole standard output, compared exactly. For the cases that end with 2 it must be empty,
    // as findings are the only thing expected there.
    std::string output;
    const char* note;
  };
  const std::vector<Case> cases = {
      {{"good.src"}, 0, "", "a clean source"},
      {{"bad.src"},
       1,
       "bad.src:5: S:4: the choice target \"NOWHERE\" names no scene\n",
       "a finding points at the source line"},
      {{"broken.src"},
       1,
       "broken.src:1: a scene line before the first @@scene\n",
       "a source that does not pack"},
      {{"missing.src"}, 2, "", "an unreadable source"},
      {{"MISSING"}, 2, "", "unreadable packed files"},
      {{"--walk", "3", "good.src"}, 0, "", "a walk without a seed takes a new one"},
      {{"--walk", "3", "--readings", "0", "good.src"}, 2, "", "no readings"},
      {{"--walk", "x", "--seed", "1", "good.src"}, 2, "", "a walk count that is no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult result = run("zodedu-check", dir, c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.output << result.errors;
    EXPECT_EQ(c.output, result.output);
  }
  // The seed taken is printed, and replays the same walks.
  RunResult walked = run("zodedu-check", dir, {"--walk", "3", "bad.src"});
  std::string::size_type at = walked.errors.find("--seed ");
  ASSERT_NE(std::string::npos, at) << walked.errors;
  // 7 is the length of "--seed ", so this takes the text from there to the end of the line. With
  // no line end after it, the count would be huge and substr would stop at the end of the text.
  std::string seed = walked.errors.substr(at + 7, walked.errors.find('\n', at) - at - 7);
  EXPECT_EQ(walked.output,
            run("zodedu-check", dir, {"--walk", "3", "--seed", seed, "bad.src"}).output);
}

// Every finding about a source names its source line, the defaults block's
// included; a book that only a second reading completes checks clean.
TEST(CheckTool, PointsIntoTheSourceAndReadsAgain) {
  TempDir dir;
  dir.write("loop.src", "@@title T\n@@param 名前 %1\n@@scene S\n/\n");
  // Scene E sets flag 501, and the choice to SECOND is offered when that flag is set. A reading
  // that starts without it passes S with the one choice to E, so SECOND can be reached only by a
  // later reading that begins with the flag kept.
  dir.write("twice.src",
            "@@scene S\n本文\n?501\n続き\nSECOND\n?\n終わる\nE\n?END\nE\n"
            "@@scene E\n!501\n/\n@@scene SECOND\n二度目\n/\n");
  RunResult loop = run("zodedu-check", dir, {"loop.src"});
  EXPECT_EQ(
      "loop.src:2: KTBALTER:2: the value of parameter 1 leads back to itself through %n "
      "and never finishes expanding\n",
      loop.output);
  RunResult twice = run("zodedu-check", dir, {"--walk", "50", "--seed", "1", "twice.src"});
  EXPECT_EQ(0, twice.exitCode) << twice.output;
  // The same walks held to one reading each: flag 501 is set too late to open the choice, and the
  // walks report it as never offered.
  RunResult once =
      run("zodedu-check", dir, {"--walk", "50", "--seed", "1", "--readings", "1", "twice.src"});
  EXPECT_EQ(0, once.exitCode) << "a choice the walks missed is a note";
  EXPECT_EQ("twice.src:3: S:2: note: no walk was offered this choice, so no walk visited SECOND\n",
            once.output);
}

// Notes are printed and end the run with 0; errors end it with 1, and so do
// notes under --strict.
TEST(CheckTool, NotesFailTheRunOnlyWhenStrict) {
  TempDir dir;
  dir.write("good.src", kGood);
  // Flag 7 is set and never tested: a note.
  dir.write("note.src", "@@scene S\n!007\n本文\n/\n");
  // Flag 7 is tested and never set, and "?5" holds always: two errors.
  dir.write("error.src", "@@scene S\n本文\n?007\n秘密\nE\n?5\n進む\nE\n?END\nE\n@@scene E\n/\n");
  // No walk is offered the choice behind flag 501 in one reading.
  dir.write("walk.src",
            "@@scene S\n本文\n?501\n続き\nSECOND\n?\n終わる\nE\n?END\nE\n"
            "@@scene E\n!501\n/\n@@scene SECOND\n二度目\n/\n");
  const std::string kNote = "note.src:2: S:1: note: flag 7 is set but never tested anywhere\n";
  const std::string kErrors =
      "error.src:3: S:2: flag 7 is tested but never set anywhere, so it is always false\n"
      "error.src:6: S:5: \"?5\" has no terms, so it is always true; write flag 5 with three "
      "digits: \"?005\"\n";
  const std::string kWalkNote =
      "walk.src:3: S:2: note: no walk was offered this choice, so no walk visited SECOND\n";
  // The fixed seed makes the walks, and with them the expected text, the same in each run.
  const std::vector<std::string> kOneReading = {"--walk", "20", "--seed", "1", "--readings", "1"};
  // Puts the walk options in front of the arguments, so the source name stays last: {"--strict",
  // "walk.src"} becomes --walk 20 --seed 1 --readings 1 --strict walk.src. The argument is taken
  // by value, so the insertion changes a copy.
  auto walked = [&](std::vector<std::string> args) {
    args.insert(args.begin(), kOneReading.begin(), kOneReading.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
    const char* note;
  };
  // Each output is expected to be the same with and without --strict; the option changes the exit
  // code and leaves the text alone.
  const std::vector<Case> cases = {
      {{"note.src"}, 0, kNote, "a note alone"},
      {{"--strict", "note.src"}, 1, kNote, "a note under --strict"},
      {{"error.src"}, 1, kErrors, "errors"},
      {{"--strict", "error.src"}, 1, kErrors, "errors under --strict"},
      {{"--strict", "good.src"}, 0, "", "a clean source under --strict"},
      {walked({"walk.src"}), 0, kWalkNote, "a note of the walks"},
      {walked({"--strict", "walk.src"}), 1, kWalkNote, "a note of the walks under --strict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult result = run("zodedu-check", dir, c.args);
    EXPECT_EQ(c.exitCode, result.exitCode) << result.output << result.errors;
    EXPECT_EQ(c.output, result.output);
  }
}

TEST(CheckTool, ReadsPackedFilesAndWalks) {
  TempDir dir;
  dir.write("bad.src", "@@scene S\n本文\n?\n進む\nGONE\n?END\nS\n");
  ASSERT_EQ(0, run("zodedu-pack", dir, {"--draft", "bad.src", "-o", "BAD"}).exitCode);
  RunResult result = run("zodedu-check", dir, {"--walk", "2", "--seed", "9", "BAD.KTB"});
  EXPECT_EQ(1, result.exitCode);
  EXPECT_EQ(
      "S: walk 1 stopped with exit code 255 and \"KTB File address error.\" after S -> GONE "
      "(2 walks)\n"
      "S:4: the choice target \"GONE\" names no scene\n",
      result.output);
}

// zodedu-check --walk 1000000 on `book` in `dir`, its temporary folder
// there, sent `signalNumber` once the walks are under way.
struct SignalledRun {
  std::string output;
  std::string errors;
  int status = 0;
};
SignalledRun walkUntilSignalled(const TempDir& dir, const char* book, int signalNumber) {
  int out[2];
  int err[2];
  SignalledRun run;
  if (::pipe(out) != 0 || ::pipe(err) != 0) return run;
  const std::string program = tool("zodedu-check");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "--walk", "1000000", book, nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  auto readSome = [](int fd, std::string* into) {
    char buffer[4096];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) into->append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  };
  // The seed is printed once the walks would be stopped by a signal rather
  // than ended by it; a moment later some have ended.
  while (run.errors.find("--seed ") == std::string::npos && readSome(err[0], &run.errors)) {
  }
  ::usleep(300 * 1000);
  ::kill(pid, signalNumber);
  while (readSome(out[0], &run.output)) {
  }
  while (readSome(err[0], &run.errors)) {
  }
  ::close(out[0]);
  ::close(err[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

// Regression: a kill left the walks' folder in the temporary folder, and
// Ctrl-C reported the whole count of walks asked for, with notes of scenes
// "never visited" drawn from walks that never ran.
TEST(CheckTool, WalksStoppedBySignalReportOnlyTheWalksThatEnded) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
    TempDir dir;
    // Every walk stops at GONE; one that had gone on would have met LATER.
    dir.write("bad.src",
              "@@scene S\n本文\n?\n進む\nGONE\n?001\n後\nLATER\n?END\nS\n"
              "@@scene LATER\n/\n");
    ASSERT_EQ(0, run("zodedu-pack", dir, {"--draft", "bad.src", "-o", "BAD"}).exitCode);
    const auto before = std::filesystem::directory_iterator(dir.path());
    std::size_t entries = std::distance(before, std::filesystem::directory_iterator());
    SignalledRun walked = walkUntilSignalled(dir, "BAD.KTB", signalNumber);
    ASSERT_TRUE(WIFSIGNALED(walked.status)) << walked.errors;
    EXPECT_EQ(signalNumber, WTERMSIG(walked.status));
    const std::string said = "stopped by a signal after ";
    const std::size_t at = walked.errors.find(said);
    ASSERT_NE(std::string::npos, at) << walked.errors;
    const long ended = std::strtol(walked.errors.c_str() + at + said.size(), nullptr, 10);
    EXPECT_LT(ended, 1000000);
    std::string expected =
        "S:4: the choice target \"GONE\" names no scene\n"
        "S:5: flag 1 is tested but never set anywhere, so it is always false\n";
    if (ended > 0) {
      expected =
          "S: walk 1 stopped with exit code 255 and \"KTB File address error.\" after S -> "
          "GONE" +
          (ended > 1 ? " (" + std::to_string(ended) + " walks)" : std::string()) + "\n" + expected;
    }
    EXPECT_EQ(expected, walked.output) << "no notes of what the walks did not reach";
    const auto after = std::filesystem::directory_iterator(dir.path());
    EXPECT_EQ(entries, std::distance(after, std::filesystem::directory_iterator()))
        << "the temporary folder holds what it held before";
  }
}

// The tools under an address-space limit of `megabytes`, as a reader's
// small machine would run them.
RunResult runLimited(const char* name, const TempDir& dir, std::vector<std::string> args,
                     rlim_t megabytes) {
  RunOptions options;
  options.args = std::move(args);
  options.workingDirectory = dir.path();
  options.closeInput = true;
  options.timeoutSeconds = 300;
  std::string temporary = dir.path();
  options.childSetup = [temporary, megabytes] {
    setenv("TMPDIR", temporary.c_str(), 1);
    setenv("LC_ALL", "C", 1);
    unsetenv("LANGUAGE");
    rlimit limit{megabytes << 20, megabytes << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
  };
  RunResult result = testing_support::runBinary(tool(name), options);
  EXPECT_TRUE(result.started) << name << ": " << result.error;
  EXPECT_EQ(0, result.signal) << name << ": " << result.errors;
  return result;
}

bool addressSanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Regression: the tools read the story file whole, so a large one took as
// much memory again and ended in an abort when there was not that much.
// Its lines past the defaults block (empty ones, as a sparse file reads)
// belong to no scene: the findings and the map are those of the book as
// packed, read in a memory that does not grow with the file.
TEST(ToolsInBoundedMemory, ReadALargeStoryWhereItLies) {
  if (addressSanitized()) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"zodedu-check", {"BOOK"}}, {"zodedu-map", {"--stats", "BOOK"}}, {"zodedu-dump", {"BOOK"}}};
  std::vector<RunResult> before;
  for (const Case& c : cases) before.push_back(run(c.tool, dir, c.args));
  std::filesystem::resize_file(dir.file("BOOK.KTB"), 2000000000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].tool);
    RunResult result = runLimited(cases[i].tool, dir, cases[i].args, 64);
    EXPECT_EQ(before[i].output, result.output);
    if (i < 2) {
      EXPECT_EQ(before[i].exitCode, result.exitCode) << result.errors;
    } else {
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ(
          "zodedu-dump: packing this source will not give the same files: the files are not "
          "laid out as the packer lays them out\n",
          result.errors);
    }
  }
  // The walks read through the reader from a copy of their own, which does
  // not fit: a message, not an abort.
  RunResult walked = runLimited("zodedu-check", dir, {"--walk", "1", "--seed", "1", "BOOK"}, 64);
  EXPECT_EQ(2, walked.exitCode);
  EXPECT_EQ("zodedu-check: not enough memory\n", walked.errors);
}

// A story longer than an index's 32-bit offsets reach is refused at once,
// in one line, whatever memory there is.
TEST(ToolsInBoundedMemory, RefuseAStoryNoIndexCanAddress) {
  if (addressSanitized()) GTEST_SKIP() << "the address sanitizer needs more address space";
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  std::filesystem::resize_file(dir.file("BOOK.KTB"), 5ull << 30);
  for (const char* name : {"zodedu-check", "zodedu-map", "zodedu-dump"}) {
    SCOPED_TRACE(name);
    RunResult result = runLimited(name, dir, {"BOOK"}, 64);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_EQ(std::string(name) +
                  ": BOOK.KTB is 5368709120 bytes, more than the 2147483647 that an index's "
                  "offsets can address\n",
              result.errors);
    EXPECT_EQ("", result.output);
  }
}

// The findings in the language the user's locale names, from the catalogue
// built from po/ja.po. The locale need not be generated on the machine:
// its language is what counts.
TEST(CheckTool, SpeaksTheLanguageOfTheLocale) {
  TempDir dir;
  dir.write("book.src", "@@param 名前 太郎\n@@scene S\n!007\n?0051\n本文\n/\n");
  const std::string english =
      "book.src:3: S:1: note: flag 7 is set but never tested anywhere\n"
      "book.src:4: S:2: the \"1\" at the end of \"?0051\" is ignored; write flag 1 with three "
      "digits: \"?005001\"\n"
      "book.src:4: S:2: flag 5 is tested but never set anywhere, so it is always false\n";
  const std::string japanese =
      "book.src:3: S:1: 注意: フラグ 7 は設定されていますが、どこでも調べられていません\n"
      "book.src:4: S:2: \"?0051\" の末尾の \"1\" は無視されます。フラグ 1 は 3 桁で書いてください: "
      "\"?005001\"\n"
      "book.src:4: S:2: フラグ 5 は調べられていますが、どこでも設定されていないので、常に偽です\n";
  struct Case {
    std::vector<std::pair<const char*, const char*>> environment;
    const std::string& expected;
    const char* note;
  };
  const std::vector<Case> cases = {
      {{{"LANG", "ja_JP.UTF-8"}}, japanese, "a Japanese locale"},
      {{{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "C"}}, japanese, "LC_ALL before LANG"},
      {{{"LANG", "ja_JP.UTF-8"}, {"LC_MESSAGES", "C"}}, english, "messages in C"},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "ja"}}, japanese, "LANGUAGE's list"},
      {{{"LANG", "C"}}, english, "the C locale"},
      {{}, english, "no locale at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunOptions options;
    options.args = {"book.src"};
    options.workingDirectory = dir.path();
    options.closeInput = true;
    options.childSetup = [&c] {
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
      for (const auto& [name, value] : c.environment) setenv(name, value, 1);
    };
    RunResult result = testing_support::runBinary(tool("zodedu-check"), options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(1, result.exitCode) << result.errors;
    EXPECT_EQ(c.expected, result.output);
  }
}

// Installed under any prefix, as a tarball unpacked anywhere would be, the
// tools find their catalogue in its share/locale.
TEST(CheckTool, FindsItsCatalogueUnderItsPrefix) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.file("prefix/bin"));
  fs::create_directories(dir.file("prefix/share/locale/ja/LC_MESSAGES"));
  fs::copy_file(tool("zodedu-check"), dir.file("prefix/bin/zodedu-check"));
  fs::copy_file(std::string(ZODEDU_BUILD_DIR) + "/locale/ja/LC_MESSAGES/zodedu.mo",
                dir.file("prefix/share/locale/ja/LC_MESSAGES/zodedu.mo"));
  dir.write("book.src", "@@scene S\n!007\n/\n");
  RunOptions options;
  options.args = {"book.src"};
  options.workingDirectory = dir.path();
  options.closeInput = true;
  options.childSetup = [] {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
    setenv("LANG", "ja_JP.UTF-8", 1);
  };
  RunResult result = testing_support::runBinary(dir.file("prefix/bin/zodedu-check"), options);
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ("book.src:2: S:1: 注意: フラグ 7 は設定されていますが、どこでも調べられていません\n",
            result.output);
}

// The walks' findings in the same way: a stop in a later reading, a choice
// never offered, a scene never visited with the one behind it, and a
// condition that came out the same every time.
TEST(CheckTool, WalksInTheLanguageOfTheLocale) {
  TempDir dir;
  dir.write("walk.src",
            "@@scene S\n!001\n本文\n?001\n進む\nA\n?002\n隠し道\nHIDDEN\n?END\nLOST\n"
            "@@scene A\nここ\n?\n消えた道\nGONE\n?\n終わる\nEND\n?END\nA\n"
            "@@scene END\nおわり\n/\n@@scene HIDDEN\n秘密\n/\n"
            "@@scene LOST\n@NOWAIT\n/\nLOST2\n@@scene LOST2\n迷子\n/\n");
  struct Case {
    const char* locale;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"C",
       "walk.src:4: S:3: note: this condition was true every time a walk evaluated it\n"
       "walk.src:7: S:6: flag 2 is tested but never set anywhere, so it is always false\n"
       "walk.src:7: S:6: note: no walk was offered this choice, so no walk visited HIDDEN\n"
       "walk.src:12: A: walk 1 stopped with exit code 255 and \"KTB File address error.\" in "
       "reading 2 after S -> A -> END -> S -> A -> GONE (3 walks)\n"
       "walk.src:16: A:4: the choice target \"GONE\" names no scene\n"
       "walk.src:28: LOST: note: no walk visited this scene; nor the 1 scene reached only "
       "through it: LOST2\n"},
      {"ja_JP.UTF-8",
       "walk.src:4: S:3: 注意: この条件は、読み歩きで調べられたとき常に真でした\n"
       "walk.src:7: S:6: フラグ 2 は調べられていますが、どこでも設定されていないので、常に偽です\n"
       "walk.src:7: S:6: 注意: どの読み歩きでもこの選択肢は示されませんでした。そのため、"
       "どの読み歩きも HIDDEN に来ませんでした\n"
       "walk.src:12: A: 1 回目の読み歩きは、2 回目の読みで S -> A -> END -> S -> A -> GONE "
       "と進んだところで、\"KTB File address error.\" と表示して終了コード 255 で止まりました "
       "(読み歩き 3 回)\n"
       "walk.src:16: A:4: 選択肢の飛び先 \"GONE\" はどの場面も指していません\n"
       "walk.src:28: LOST: 注意: どの読み歩きもこの場面に来ませんでした。ここを通ってのみ行ける "
       "1 個の場面にも来ませんでした: LOST2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    RunOptions options;
    options.args = {"walk.src", "--walk", "3", "--seed", "1"};
    options.workingDirectory = dir.path();
    options.closeInput = true;
    options.childSetup = [&c] {
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
      setenv("LANG", c.locale, 1);
    };
    RunResult result = testing_support::runBinary(tool("zodedu-check"), options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_EQ(1, result.exitCode) << result.errors;
    EXPECT_EQ(c.expected, result.output);
  }
}

// The packer's messages, of the source, its ways, the files it writes and
// the page it publishes, in the same way.
TEST(PackTool, SpeaksTheLanguageOfTheLocale) {
  TempDir dir;
  dir.write("nowhere.src", "@@scene S\n本文\n?\n進む\nGONE\n?END\nS\n");
  dir.write("bad.src", "@@scene S\n/\n@@scene\n@@title 後\n");
  dir.write("good.src", kGood);
  std::string many = "@@scene S\n/\n";
  std::string manyEnglish, manyJapanese;
  for (int line = 3; line < 3 + 60; ++line) {
    many += "@@nope\n";
    if (line >= 3 + 50) continue;
    manyEnglish += "many.src:" + std::to_string(line) + ": unknown directive @@nope\n";
    manyJapanese += "many.src:" + std::to_string(line) + ": @@nope という指示はありません\n";
  }
  dir.write("many.src", many);
  std::filesystem::create_directories(dir.file("OUT"));
  std::filesystem::create_symlink("../notes.txt", dir.file("OUT/LINK.KTB"));
  std::filesystem::create_directories(dir.file("nopage"));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string english;
    std::string japanese;
  };
  const std::vector<Case> cases = {
      {{"nowhere.src", "-o", "OUT/BOOK"},
       1,
       "nowhere.src:5: the choice target \"GONE\" names no scene\n"
       "zodedu-pack: not packing a book with a way to nowhere; --draft packs an unfinished one "
       "anyway\n",
       "nowhere.src:5: 選択肢の飛び先 \"GONE\" はどの場面も指していません\n"
       "zodedu-pack: 行き先のない道がある本は作りません。書きかけの本は --draft で作れます\n"},
      {{"bad.src", "-o", "OUT/BOOK"},
       1,
       "bad.src:3: @@scene without a label\nbad.src:4: @@title after the first @@scene\n",
       "bad.src:3: ラベルのない @@scene です\nbad.src:4: 最初の @@scene より後に @@title "
       "があります\n"},
      {{"many.src", "-o", "OUT/BOOK"},
       1,
       manyEnglish + "many.src: stopped after 50 errors\n",
       manyJapanese + "many.src: 誤りが 50 個見つかったところで止めました\n"},
      {{"missing.src", "-o", "OUT/BOOK"},
       2,
       "zodedu-pack: cannot read missing.src\n",
       "zodedu-pack: missing.src を読めません\n"},
      {{"good.src", "-o", "OUT/LINK"},
       2,
       "zodedu-pack: not writing OUT/LINK.KTB: it is a symbolic link, and no tool writes through "
       "one\n",
       "zodedu-pack: OUT/LINK.KTB はシンボリックリンクなので書きません。どのツールもリンクの先には"
       "書き込みません\n"},
      {{"good.src", "--web-file", "book.html", "--page", "nopage"},
       2,
       "zodedu-pack: no built page in nopage (./web.sh --build makes one)\n",
       "zodedu-pack: nopage にビルドしたページがありません (./web.sh --build で作れます)\n"},
  };
  for (const Case& c : cases) {
    for (const char* locale : {"C", "ja_JP.UTF-8"}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + locale);
      RunOptions options;
      options.args = c.args;
      options.workingDirectory = dir.path();
      options.closeInput = true;
      options.childSetup = [locale] {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
        setenv("LANG", locale, 1);
      };
      RunResult result = testing_support::runBinary(tool("zodedu-pack"), options);
      ASSERT_TRUE(result.started) << result.error;
      EXPECT_EQ(c.exitCode, result.exitCode);
      EXPECT_EQ(std::string(locale) == "C" ? c.english : c.japanese, result.errors);
      EXPECT_FALSE(std::filesystem::exists(dir.file("OUT/BOOK.KTB")));
      EXPECT_FALSE(std::filesystem::exists(dir.file("book.html")));
    }
  }
}

TEST(DumpTool, GivesBackTheSource) {
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  RunResult result = run("zodedu-dump", dir, {"BOOK"});
  ASSERT_EQ(0, result.exitCode) << result.errors;
  authoring::Scenario scenario;
  authoring::SourceError error;
  // The dump is judged by packing it again: its text may differ from the first source, but it must
  // parse and give the same story and index bytes.
  ASSERT_TRUE(authoring::parseSource(result.output, &scenario, &error)) << error.message;
  authoring::PackedScenario again = authoring::pack(scenario);
  EXPECT_EQ(dir.read("BOOK.KTB"), again.story);
  EXPECT_EQ(dir.read("BOOK.KTJ"), again.index);

  // The index file's name serves as well as the bare book name, and -o must write the same text
  // that went to standard output.
  EXPECT_EQ(0, run("zodedu-dump", dir, {"BOOK.KTJ", "-o", "again.src"}).exitCode);
  EXPECT_EQ(result.output, dir.read("again.src"));
}

TEST(DumpTool, WarnsWhenPackingWouldDiffer) {
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  std::string index = dir.read("BOOK.KTJ");
  // The last 13 bytes of the index are that record, so the cut leaves the scenes' records and the
  // story file as they were.
  dir.write("BOOK.KTJ", index.substr(0, index.size() - 13));  // no KTBVER record
  RunResult result = run("zodedu-dump", dir, {"BOOK"});
  // The exit code warns that a new pack would not give these files back; the text is still printed
  // in full, as the check for @@scene S shows.
  EXPECT_EQ(1, result.exitCode);
  EXPECT_NE(std::string::npos, result.errors.find("KTBVER")) << result.errors;
  EXPECT_NE(std::string::npos, result.output.find("@@scene S")) << result.output;
  EXPECT_EQ(2, run("zodedu-dump", dir, {"NONE"}).exitCode);
}

// Filler bytes other than the packer's spaces lose nothing: the dump ends
// well, with a note.
TEST(DumpTool, OnlyNotesOtherFiller) {
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-pack", dir, {"book.src", "-o", "BOOK"}).exitCode);
  // The dump before the index is changed, kept to show that the filler byte makes no difference to
  // the text.
  RunResult clean = run("zodedu-dump", dir, {"BOOK"});
  std::string index = dir.read("BOOK.KTJ");
  index[2] = '\0';  // the byte after the label "S"
  dir.write("BOOK.KTJ", index);
  RunResult result = run("zodedu-dump", dir, {"BOOK"});
  EXPECT_EQ(0, result.exitCode) << result.errors;
  EXPECT_NE(std::string::npos, result.errors.find("note: index record 1 has filler bytes"))
      << result.errors;
  EXPECT_EQ(clean.output, result.output);
}

TEST(PackTool, ReportsEveryErrorWithItsLine) {
  TempDir dir;
  dir.write("three.src", "@@title T\n@@scene S\n@@bogus\n/\n@@scene S\n/\n@@scene LONGLABEL\n/\n");
  RunResult result = run("zodedu-pack", dir, {"three.src", "-o", "OUT"});
  EXPECT_EQ(1, result.exitCode);
  // Compared as a whole: the order must follow the source, and no further message may be caused by
  // an earlier fault.
  EXPECT_EQ(
      "three.src:3: unknown directive @@bogus\n"
      "three.src:5: the label S is already used\n"
      "three.src:7: the label is 9 bytes in code page 932; at most 8 fit\n",
      result.errors);
  EXPECT_FALSE(dir.exists("OUT.KTB"));
}

}  // namespace

namespace {

// The shell's command -v ends with 0 when it finds dot on the PATH, and the redirections keep its
// answer out of the test's output.
bool dotInstalled() { return std::system("command -v dot >/dev/null 2>&1") == 0; }

// The sample's map as SVG: every label of the sample is in its text.
TEST(MapTool, DrawsTheSampleAsSvg) {
  if (!dotInstalled()) GTEST_SKIP() << "Graphviz's dot is not installed";
  TempDir dir;
  // Named by its place in the source tree, because the program runs in the temporary directory.
  std::string sample = std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src";
  RunResult result = run("zodedu-map", dir, {sample, "-o", "toudai.svg"});
  ASSERT_EQ(0, result.exitCode) << result.errors;
  std::string svg = dir.read("toudai.svg");
  authoring::Scenario scenario;
  authoring::SourceError error;
  ASSERT_TRUE(authoring::parseSource(testing_support::readFile(sample), &scenario, &error));
  // The labels are taken from the sample itself, so scenes can be added to it without changing
  // this test.
  for (const authoring::Scene& scene : scenario.scenes) {
    // The ">" in front makes the label the whole text of its element, so a label that merely ends
    // another one does not count.
    EXPECT_NE(std::string::npos, svg.find(">" + scene.label + "</text>")) << scene.label;
  }
  // Names a viewer outside a browser can find, then one it always has.
  EXPECT_NE(std::string::npos, svg.find("font-family=\"Noto Sans CJK JP, IPAGothic, sans-serif\""));
}

// A source of `scenes` scenes in a chain, each with a line of text and a
// choice on; its map is far larger than a pipe holds.
std::string chainSource(int scenes) {
  std::string source = "@@title 長い話\n";
  for (int i = 0; i < scenes; ++i) {
    // The labels run from C0 upward and stay within the 8 bytes a label may have: C2999, the last
    // of 3000, takes 5.
    std::string next = "C" + std::to_string(i + 1);
    source += "@@scene C" + std::to_string(i) + "\n部屋" + std::to_string(i) + "の話。\n";
    // With 3 scenes, C0 leads to C1 and C1 to C2; for C2 the test 2 + 1 < 3 is false, so it gets
    // "/" and ends the story. No scene names a target that does not exist.
    source += i + 1 < scenes ? "?\n次の部屋へ\n" + next + "\n?END\n" + next + "\n" : "/\n";
  }
  return source;
}

// Without a dot that reads the whole map, a large map ends as a small one
// does: a message and exit code 2, not a silent death by SIGPIPE.
TEST(MapTool, LargeMapWithoutDotSaysSo) {
  struct Case {
    const char* dot;  // the script that stands for dot; nullptr: none at all
    std::string message;
    const char* note;
  };
  const std::vector<Case> cases = {
      {nullptr, "zodedu-map: cannot run dot", "no dot on the PATH"},
      {"#!/bin/sh\nexit 1\n", "zodedu-map: dot could not write big.svg",
       "a dot that exits at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    // The map must be larger than the pipe's buffer. A small one would fit in whole, and the
    // program would finish writing without noticing that dot had gone.
    dir.write("big.src", chainSource(3000));
    std::filesystem::create_directory(dir.file("bin"));
    if (c.dot != nullptr) {
      dir.write("bin/dot", c.dot);
      // The script needs its execute bit to be run as a program; a file written as plain text
      // normally lacks it.
      std::filesystem::permissions(dir.file("bin/dot"), std::filesystem::perms::owner_all);
    }
    RunOptions options;
    options.args = {"big.src", "-o", "big.svg"};
    options.workingDirectory = dir.path();
    options.closeInput = true;
    std::string path = dir.file("bin");
    // PATH holds the bin directory alone, so an installed Graphviz is not found. The script still
    // runs, since it names its shell by a full path and exit is built into the shell.
    options.childSetup = [path] { setenv("PATH", path.c_str(), 1); };
    RunResult result = testing_support::runBinary(tool("zodedu-map"), options);
    // Writing to a pipe that nobody reads raises SIGPIPE, which kills a process by default. Signal
    // 0 shows that the program lived to report the failure itself.
    EXPECT_EQ(0, result.signal);
    EXPECT_EQ(2, result.exitCode);
    EXPECT_EQ(0u, result.errors.find(c.message)) << result.errors;
  }
}

// The output's name says what is written; a name the map cannot be drawn
// as is refused, and nothing is written under it.
TEST(MapTool, WritesTheFormatItsOutputNames) {
  struct Case {
    const char* output;
    int exitCode;
    std::string start;  // of the file written, or of the message
    bool needsDot;
    const char* note;
  };
  // The PNG cases look for the start of the format's signature. The escape \x89 ends before P,
  // which is no hexadecimal digit, so the string holds the intended bytes.
  const std::vector<Case> cases = {
      {"map.dot", 0, "digraph story {", false, "DOT"},
      {"map.gv", 0, "digraph story {", false, "DOT by Graphviz's other name"},
      {"map", 0, "digraph story {", false, "no extension: DOT"},
      {"map.svg", 0, "<?xml", true, "SVG"},
      {"map.png", 0, "\x89PNG\r\n", true, "PNG"},
      {"MAP.PNG", 0, "\x89PNG\r\n", true, "an extension in capitals"},
      {"map.jpg", 2, "zodedu-map: map.jpg: ", false, "an extension it does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Leaves out just the cases that need dot; the DOT output and the refused name are checked on
    // machines without Graphviz too.
    if (c.needsDot && !dotInstalled()) continue;
    TempDir dir;
    dir.write("book.src", kGood);
    RunResult result = run("zodedu-map", dir, {"book.src", "-o", c.output});
    EXPECT_EQ(c.exitCode, result.exitCode) << result.errors;
    if (c.exitCode == 0) {
      EXPECT_EQ(0u, dir.read(c.output).find(c.start));
    } else {
      EXPECT_EQ(0u, result.errors.find(c.start)) << result.errors;
      // The name is refused before an output file is made, so not even an empty one may be there.
      EXPECT_FALSE(dir.exists(c.output));
    }
  }
  // The statistics are text under any name.
  TempDir dir;
  dir.write("book.src", kGood);
  ASSERT_EQ(0, run("zodedu-map", dir, {"--stats", "book.src", "-o", "stats.txt"}).exitCode);
  EXPECT_EQ(0u, dir.read("stats.txt").find("scenes: 2"));
}

TEST(MapTool, WritesDotAndStatistics) {
  TempDir dir;
  dir.write("book.src", kGood);
  // Without -o the map goes to standard output, in DOT.
  RunResult dot = run("zodedu-map", dir, {"book.src"});
  EXPECT_EQ(0, dot.exitCode) << dot.errors;
  EXPECT_EQ(0u, dot.output.find("digraph story {"));
  RunResult stats = run("zodedu-map", dir, {"--stats", "book.src"});
  EXPECT_EQ(0, stats.exitCode) << stats.errors;
  // S is the start and E is reached from it, so both scenes count as reachable; E alone ends the
  // story.
  EXPECT_NE(std::string::npos,
            stats.output.find("scenes: 2 (2 reachable from the start)\nendings: 1\n"))
      << stats.output;
  dir.write("broken.src", "text before any scene\n");
  RunResult broken = run("zodedu-map", dir, {"broken.src"});
  EXPECT_EQ(1, broken.exitCode);
  // The wording matches what zodedu-check says of the same source, but here it comes on the error
  // output, as standard output is for the map.
  EXPECT_EQ("broken.src:1: a scene line before the first @@scene\n", broken.errors);
  // Asking for help is a success, while an unknown option is a wrong command line and gives 2.
  EXPECT_EQ(0, run("zodedu-map", dir, {"--help"}).exitCode);
  EXPECT_EQ(2, run("zodedu-map", dir, {"--bogus", "book.src"}).exitCode);
}

// The statistics and the map's own words followed the locale only in the
// flags' names, the rest staying English.
TEST(MapTool, SpeaksTheLanguageOfTheLocale) {
  TempDir dir;
  dir.write("book.src",
            "@@scene S\n!001\n本文\n?001\n進む\nE\n?END\nU\n@@scene E\nおわり\n/\n"
            "@@scene U\n@NOWAIT\n/\nS\n@@scene X\n誰も\n/\n");
  auto runIn = [&dir](std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.workingDirectory = dir.path();
    options.closeInput = true;
    options.childSetup = [] {
      for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) unsetenv(name);
      setenv("LANG", "ja_JP.UTF-8", 1);
    };
    return testing_support::runBinary(tool("zodedu-map"), options);
  };
  RunResult stats = runIn({"--stats", "book.src"});
  EXPECT_EQ(0, stats.exitCode) << stats.errors;
  EXPECT_EQ(
      "場面: 4 (開始場面から到達できるもの 3)\n結末: 2\n選択肢: 1\n"
      "本文: 3 行、7 文字 (全角文字は 1 文字と数え、空白は数えません)\n"
      "開始場面からの道のり (歩数。条件にかかわらずすべての道をたどります):\n"
      "  E: 最短 1、最長 1\n  X: 到達できません\n"
      "フラグと文字レジスタ:\n  フラグ 1: 設定する所 S:1。調べる所 S:3\n",
      stats.output);
  RunResult dot = runIn({"book.src"});
  EXPECT_EQ(0, dot.exitCode) << dot.errors;
  for (const char* words :
       {"n3 [label=\"X\\n誰も\\n(到達できません)\"",
        "label=\"フラグと文字レジスタ\\l\" + \"フラグ 1: 設定する所 S:1。調べる所 S:3\\l\""}) {
    EXPECT_NE(std::string::npos, dot.output.find(words)) << words << "\n" << dot.output;
  }
}

}  // namespace
