// The reader's journal (--journal) through the real binary: a reading cut
// short (the input ends, the terminal hangs up, the process is killed) is
// taken up at the next start and reaches the very screen an unbroken
// reading of the same keys shows, with the user files left alone until the
// reading itself saves; a journal over user files that changed meanwhile is
// not replayed; and without the switch nothing is written at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/archive_fixture.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::visible;

// "中断したところから続けますか？ (Y/N)" and its line end.
const std::string kGoOn = testing_support::sjis("中断したところから続けますか？ (Y/N)") + "\r\n";
const std::string kErase = "\x1b[2J";
// Slot 1 is fresh in the sample: its two names, then the first scene's
// only way on, then the key list (its title ends the screen to wait for).
const std::string kKeys = "1" + testing_support::sjis("ハル") + "\n\n1?";
const std::string kHelpTitle = testing_support::sjis("KTBブラウザ キー操作");
const std::string kQuit = "qy";

std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  if (!fs::exists(root, ignored)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] =
          testing_support::readFile(entry.path().string());
    }
  }
  return files;
}

// The sample's loose files in `dir`/`folder`.
void writeSample(const TempDir& dir, const std::string& folder) {
  fs::create_directories(dir.file(folder));
  for (const auto& [extension, bytes] : testing_support::packedSample()) {
    dir.write(folder + "/TOUDAI" + extension, bytes);
  }
}

// The reader on `dir`/book/TOUDAI, from `dir`, its state folder `dir`/state.
RunOptions readerIn(const TempDir& dir, std::vector<std::string> switches, std::string input) {
  RunOptions options;
  options.args = {"book/TOUDAI"};
  options.args.insert(options.args.end(), switches.begin(), switches.end());
  options.workingDirectory = dir.path();
  options.input = std::move(input);
  std::string state = dir.file("state");
  options.childSetup = [state] {
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    ::unsetenv("HOME");
  };
  return options;
}

RunResult run(const RunOptions& options) {
  RunResult result = testing_support::runReader(options);
  EXPECT_TRUE(result.started) << result.error;
  return result;
}

// The same keys read without a break, in a folder of their own.
RunResult unbroken(const std::string& keys, std::map<std::string, std::string>* files) {
  TempDir dir;
  writeSample(dir, "book");
  RunResult result = run(readerIn(dir, {}, keys));
  *files = filesUnder(dir.file("book"));
  return result;
}

enum class Break { kInputEnds, kHangUp, kKill };

// Reads `keys` (ending with "?") with the journal on and breaks the reading
// off at its last screen as `how` says.
void readAndBreak(const TempDir& dir, Break how, const std::string& keys = kKeys) {
  RunOptions options = readerIn(dir, {"--journal"}, keys);
  if (how != Break::kInputEnds) {
    std::string pidFile = dir.file("pid");
    auto setup = options.childSetup;
    options.childSetup = [setup, pidFile] {
      setup();
      testing_support::writeFile(pidFile, std::to_string(::getpid()));
    };
    const int signal = how == Break::kHangUp ? SIGHUP : SIGKILL;
    options.pause = RunOptions::Pause{
        kHelpTitle,
        [pidFile, signal] { ::kill(std::stoi(testing_support::readFile(pidFile)), signal); }, ""};
  }
  RunResult broken = run(options);
  EXPECT_NE(broken.exitCode, 0);
  EXPECT_NE(broken.output.find(kHelpTitle), std::string::npos) << visible(broken.output);
}

TEST(ReaderJournal, AReadingCutShortGoesOnAtTheSameScreenAndSavesOnlyAtItsOwnSave) {
  std::map<std::string, std::string> unbrokenFiles;
  RunResult whole = unbroken(kKeys + kQuit, &unbrokenFiles);
  ASSERT_EQ(whole.exitCode, 0) << visible(whole.output);
  const struct {
    Break how;
    const char* note;
  } kCases[] = {{Break::kInputEnds, "the input ends (as Ctrl-C does)"},
                {Break::kHangUp, "the terminal hangs up"},
                {Break::kKill, "the process is killed"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    TempDir dir;
    writeSample(dir, "book");
    const std::map<std::string, std::string> before = filesUnder(dir.file("book"));
    readAndBreak(dir, c.how);
    EXPECT_EQ(filesUnder(dir.file("book")), before);
    ASSERT_EQ(filesUnder(dir.file("state")).size(), 1u);
    // What the reader typed is the user's own.
    EXPECT_EQ(fs::status(dir.file("state/zodedu")).permissions(), fs::perms::owner_all);

    RunResult resumed = run(readerIn(dir, {"--journal"}, "y" + kQuit));
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_EQ(visible(resumed.output), visible(kGoOn + whole.output));
    EXPECT_EQ(filesUnder(dir.file("book")), unbrokenFiles);
    // Q ends the journal: the next start asks nothing.
    EXPECT_TRUE(filesUnder(dir.file("state")).empty());
  }
}

TEST(ReaderJournal, AReadingTakenUpIsKeptAgainAndCanBeTakenUpTwice) {
  std::map<std::string, std::string> unbrokenFiles;
  RunResult whole = unbroken(kKeys + "?" + kQuit, &unbrokenFiles);
  TempDir dir;
  writeSample(dir, "book");
  readAndBreak(dir, Break::kInputEnds);
  // Taken up, one more key, and cut short again.
  RunResult second = run(readerIn(dir, {"--journal"}, "y?"));
  EXPECT_NE(second.exitCode, 0);
  RunResult third = run(readerIn(dir, {"--journal"}, "y" + kQuit));
  EXPECT_EQ(visible(third.output), visible(kGoOn + whole.output));
  EXPECT_EQ(filesUnder(dir.file("book")), unbrokenFiles);
}

// The reading's own saves on the way: a slot made fresh (5, Y) and a
// temporary save (7, Y), then more reading; taken up, the temporary save is
// reopened (8, Y), which also saves the slot.
TEST(ReaderJournal, AReadingThatSavedOnTheWayGoesOnOverItsOwnSaves) {
  const std::string saveFirst = kKeys + kQuit;
  // The key list comes once, last, where the reading is broken off.
  const std::string keys = "5y" + kKeys.substr(0, kKeys.size() - 1) + "7y1?";
  const std::string after = "8y" + kQuit;
  std::map<std::string, std::string> unbrokenFiles;
  RunResult whole;
  {
    TempDir dir;
    writeSample(dir, "book");
    run(readerIn(dir, {}, saveFirst));
    whole = run(readerIn(dir, {}, keys + after));
    unbrokenFiles = filesUnder(dir.file("book"));
  }
  ASSERT_EQ(whole.exitCode, 0) << visible(whole.output);
  for (Break how : {Break::kInputEnds, Break::kKill}) {
    SCOPED_TRACE(how == Break::kKill ? "killed" : "the input ends");
    TempDir dir;
    writeSample(dir, "book");
    run(readerIn(dir, {}, saveFirst));
    readAndBreak(dir, how, keys);
    RunResult resumed = run(readerIn(dir, {"--journal"}, "y" + after));
    EXPECT_EQ(resumed.exitCode, 0);
    EXPECT_EQ(visible(resumed.output), visible(kGoOn + whole.output));
    EXPECT_EQ(filesUnder(dir.file("book")), unbrokenFiles);
  }
}

// An ending ends the journal of its reading; the read-again key is no key
// of either, and the next reading keeps a journal of its own.
TEST(ReaderJournal, AnEndingEndsTheJournalAndTheNextReadingKeepsItsOwn) {
  const std::string toTheEnding = "1" + testing_support::sjis("ハル") + "\n\n11\r2\r1\r";
  const std::string next = "y1?";
  std::map<std::string, std::string> unbrokenFiles;
  RunResult whole = unbroken(toTheEnding + next + kQuit, &unbrokenFiles);
  const std::size_t end = whole.output.find(testing_support::sjis(">>> [読了] "));
  ASSERT_NE(end, std::string::npos) << visible(whole.output);
  const std::size_t list = whole.output.find(kErase, end);
  ASSERT_NE(list, std::string::npos);

  TempDir dir;
  writeSample(dir, "book");
  run(readerIn(dir, {"--journal"}, toTheEnding + "n"));
  EXPECT_TRUE(filesUnder(dir.file("state")).empty()) << "the ending left its journal";
  RunResult again = run(readerIn(dir, {"--journal"}, ""));
  EXPECT_EQ(again.output.find(kGoOn), std::string::npos);

  TempDir second;
  writeSample(second, "book");
  run(readerIn(second, {"--journal"}, toTheEnding + next));
  RunResult resumed = run(readerIn(second, {"--journal"}, "y" + kQuit));
  EXPECT_EQ(visible(resumed.output), visible(kGoOn + whole.output.substr(list)));
  EXPECT_EQ(filesUnder(second.file("book")), unbrokenFiles);
}

TEST(ReaderJournal, UserFilesChangedMeanwhileAreNotReplayedOver) {
  TempDir dir;
  writeSample(dir, "book");
  readAndBreak(dir, Break::kInputEnds);
  // Another reader, without a journal, saves to slot 2 in the meantime.
  RunResult other = run(readerIn(dir, {}, "2" + testing_support::sjis("ナツ") + "\n\n" + kQuit));
  ASSERT_EQ(other.exitCode, 0) << visible(other.output);
  const std::map<std::string, std::string> saved = filesUnder(dir.file("book"));

  RunResult next = run(readerIn(dir, {"--journal"}, kQuit));
  const std::string notice =
      "zodedu: the user files have changed since the unfinished reading began, so it is not "
      "taken up\r\n";
  ASSERT_EQ(next.output.substr(0, notice.size()), notice) << visible(next.output);
  // The reading then starts as any other, at the slot list.
  EXPECT_EQ(next.output.substr(notice.size(), kErase.size()), kErase);
  EXPECT_EQ(next.output.find(kGoOn), std::string::npos);
  EXPECT_EQ(filesUnder(dir.file("book")), saved);
}

// Where the user files are kept follows from the media: taken up on media
// that has become read-only, the reading would read other files.
TEST(ReaderJournal, AReadingIsNotTakenUpWhereItsUserFilesWouldBeKeptElsewhere) {
  TempDir dir;
  writeSample(dir, "book");
  readAndBreak(dir, Break::kInputEnds);
  ASSERT_EQ(::chmod(dir.file("book/TOUDAI.K01").c_str(), 0444), 0);
  RunResult next = run(readerIn(dir, {"--journal"}, ""));
  RunResult plain = run(readerIn(dir, {}, ""));
  const std::string notice =
      "zodedu: the user files would now be kept in another folder than the unfinished reading "
      "kept them, so it is not taken up\r\n";
  EXPECT_EQ(visible(next.output), visible(notice + plain.output));
}

TEST(ReaderJournal, NoStartsAfreshAndEndsTheJournal) {
  TempDir dir;
  writeSample(dir, "book");
  readAndBreak(dir, Break::kInputEnds);
  RunResult fresh = run(readerIn(dir, {"--journal"}, "n"));
  ASSERT_EQ(fresh.output.substr(0, kGoOn.size()), kGoOn);
  RunResult plain = run(readerIn(dir, {}, ""));
  EXPECT_EQ(visible(fresh.output.substr(kGoOn.size())), visible(plain.output));
  RunResult after = run(readerIn(dir, {"--journal"}, ""));
  EXPECT_EQ(visible(after.output), visible(plain.output));
}

TEST(ReaderJournal, WithoutTheSwitchNothingIsWrittenAndNothingIsOffered) {
  TempDir dir;
  writeSample(dir, "book");
  RunResult broken = run(readerIn(dir, {}, kKeys));
  EXPECT_FALSE(fs::exists(dir.file("state")));
  // A journal left by a reading with the switch is not offered without it.
  readAndBreak(dir, Break::kInputEnds);
  RunResult plain = run(readerIn(dir, {}, kKeys));
  EXPECT_EQ(visible(plain.output), visible(broken.output));
  EXPECT_EQ(filesUnder(dir.file("state")).size(), 1u);
}

TEST(ReaderJournal, ASecondReaderOfTheBookKeepsNoneAndOffersNone) {
  TempDir dir;
  writeSample(dir, "book");
  readAndBreak(dir, Break::kInputEnds);
  const std::map<std::string, std::string> journals = filesUnder(dir.file("state"));
  ASSERT_EQ(journals.size(), 1u);
  // The first reader still runs: it holds the journal's lock.
  int held = ::open(dir.file("state/" + journals.begin()->first).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  RunResult second = run(readerIn(dir, {"--journal"}, kKeys));
  ::close(held);
  const std::string notice =
      "zodedu: no journal is kept: another reader keeps this book's journal\r\n";
  RunResult plain = run(readerIn(dir, {}, kKeys));
  EXPECT_EQ(visible(second.output), visible(notice + plain.output));
  EXPECT_EQ(filesUnder(dir.file("state")), journals);
}

}  // namespace
