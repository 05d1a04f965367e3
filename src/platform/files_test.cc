#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::directoryNames;
using testing_support::ScopedChdir;
using testing_support::TempDir;

mode_t permissionsOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(Files, ResolvePathMatchesEachComponentWithoutCase) {
  TempDir dir;
  fs::create_directories(dir.file("Games/Sub"));
  dir.write("Games/Story.KTB", "x");
  dir.write("Games/Sub/x.k01", "x");
  // 0x83 0x61 and 0x83 0x41 are two different kana whose second bytes look
  // like "a" and "A".
  dir.write("\x83\x61.KTB", "x");
  ScopedChdir here(dir.path());
  struct Row {
    std::string dosPath;
    std::string expected;
    const char* note;
  } rows[] = {
      {"Games/Story.KTB", "Games/Story.KTB", "exact name"},
      {"GAMES\\STORY.ktb", "Games/Story.KTB", "each component in another case"},
      {"games/sub\\X.K01", "Games/Sub/x.k01", "both separators"},
      {"games\\\\story.ktb", "Games/Story.KTB", "an empty component is skipped"},
      {".\\games\\story.ktb", "./Games/Story.KTB", "a dot component stays"},
      {"games\\NEW.K01", "Games/NEW.K01", "a missing last component is kept as written"},
      {"nodir\\games\\story.ktb", "nodir/games/story.ktb", "nothing below a missing directory"},
      {"games\\", "Games/", "a trailing separator still names a directory"},
      {"", "", "an empty path"},
      {"\x83\x61.ktb", "\x83\x61.KTB", "ASCII letters after a kana fold"},
      {"\x83\x41.KTB", "\x83\x41.KTB", "the second byte of a kana never folds"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(platform::resolvePath(row.dosPath), row.expected);
  }
  SCOPED_TRACE("a leading separator makes the path absolute");
  EXPECT_EQ(platform::resolvePath(dir.path() + "\\GAMES\\story.KTB"),
            dir.path() + "/Games/Story.KTB");
}

TEST(Files, ResolvePathPrefersTheExactName) {
  TempDir dir;
  dir.write("story.k01", "lower");
  dir.write("STORY.K01", "upper");
  ScopedChdir here(dir.path());
  EXPECT_EQ(platform::resolvePath("story.k01"), "story.k01");
  EXPECT_EQ(platform::resolvePath("STORY.K01"), "STORY.K01");
  std::string mixed = platform::resolvePath("Story.K01");
  EXPECT_TRUE(mixed == "story.k01" || mixed == "STORY.K01") << mixed;
}

TEST(Files, ReadsAtOffsetsToTheEnd) {
  TempDir dir;
  dir.write("STORY.KTB", "0123456789");
  platform::File file;
  ASSERT_TRUE(platform::openForReading(dir.path() + "/story.ktb", &file));
  EXPECT_EQ(platform::fileSize(file), 10);
  struct Row {
    std::int64_t offset;
    std::size_t size;
    std::string expected;
    const char* note;
  } rows[] = {
      {0, 4, "0123", "from the start"},
      {6, 100, "6789", "a read past the end stops there"},
      {10, 4, "", "at the end"},
      {50, 4, "", "beyond the end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string buffer(row.size, '?');
    std::size_t got = 999;
    EXPECT_TRUE(platform::readAt(file, row.offset, buffer.data(), row.size, &got));
    EXPECT_EQ(buffer.substr(0, got), row.expected);
  }
  // The file as it is at the read, not as it was at the opening.
  dir.write("STORY.KTB", "0123456789abcdef");
  std::string buffer(100, '?');
  std::size_t got = 0;
  EXPECT_TRUE(platform::readAt(file, 8, buffer.data(), buffer.size(), &got));
  EXPECT_EQ(buffer.substr(0, got), "89abcdef") << "grown after opening";
  dir.write("STORY.KTB", "012");
  EXPECT_TRUE(platform::readAt(file, 0, buffer.data(), buffer.size(), &got));
  EXPECT_EQ(buffer.substr(0, got), "012") << "cut after opening";
  platform::closeFile(&file);
  EXPECT_FALSE(file.isOpen());
}

TEST(Files, OpensOnlyExistingRegularFiles) {
  TempDir dir;
  fs::create_directory(dir.file("STORY.KTB"));
  ASSERT_EQ(::mkfifo(dir.file("PIPE.KTB").c_str(), 0644), 0);
  struct Row {
    std::string name;
    const char* note;
  } rows[] = {
      {"STORY.KTB", "a directory"},
      {"PIPE.KTB", "a FIFO, which must not block the open"},
      {"MISSING.KTB", "a missing file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    platform::File file;
    EXPECT_FALSE(platform::openForReading(dir.file(row.name), &file));
    EXPECT_FALSE(file.isOpen());
  }
}

TEST(Files, FindFileSeesFilesOfAnyModeButNoDirectory) {
  TempDir dir;
  dir.write("STORY.K01", "x");
  dir.write("LOCKED.K01", "x");
  dir.write("WONLY.K01", "x");
  fs::create_directory(dir.file("STORY.KTB"));
  ASSERT_EQ(::chmod(dir.file("LOCKED.K01").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.file("WONLY.K01").c_str(), 0020), 0);
  struct Row {
    std::string name;
    bool found;
    bool readOnly;
    const char* note;
  } rows[] = {
      {"STORY.K01", true, false, "a writable file"},
      {"story.k01", true, false, "found in another case"},
      {"LOCKED.K01", true, true, "no write bit at all, whoever asks"},
      {"WONLY.K01", true, false, "one write bit is enough"},
      {"STORY.KTB", false, false, "a directory is not found"},
      {"MISSING.K01", false, false, "missing"},
      {"STORY.K01", true, false, "found again after a miss"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    platform::DirectoryEntry entry = platform::findFile(dir.file(row.name));
    EXPECT_EQ(entry.found, row.found);
    EXPECT_EQ(entry.readOnly, row.readOnly);
  }
}

TEST(Files, ReplaceSwapsInTheNewBytesAndKeepsPermissions) {
  TempDir dir;
  dir.write("STORY.K01", "old");
  ASSERT_EQ(::chmod(dir.file("STORY.K01").c_str(), 0640), 0);
  platform::Replacement replacement;
  // The name in another case must replace the existing entry, not sit
  // beside it.
  ASSERT_TRUE(platform::beginReplace(dir.file("story.k01"), &replacement));
  ASSERT_TRUE(platform::writeAll(&replacement, "new ", 4));
  ASSERT_TRUE(platform::writeAll(&replacement, "bytes", 5));
  EXPECT_EQ(dir.read("STORY.K01"), "old") << "the target changed before the commit";
  ASSERT_TRUE(platform::commitReplace(&replacement));
  EXPECT_EQ(dir.read("STORY.K01"), "new bytes");
  EXPECT_EQ(permissionsOf(dir.file("STORY.K01")), 0640u);
  EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.K01"});
}

// A reading taken up again reads its user files as they began and saves
// into the view: the disk, which holds those saves already, is left alone.
TEST(Files, AReplayViewShowsTheFilesAsTheyBeganAndKeepsItsSaves) {
  TempDir dir;
  dir.write("STORY.K01", "saved later");
  dir.write("STORY.KT$", "made later");
  platform::beginReplayView(
      {{dir.file("STORY.K01"), true, "at the start"}, {dir.file("STORY.KT$"), false, ""}});
  std::string bytes;
  platform::File file;
  ASSERT_TRUE(platform::openForReading(dir.file("story.k01"), &file));
  bytes.resize(64);
  std::size_t got = 0;
  ASSERT_TRUE(platform::readAt(file, 0, bytes.data(), bytes.size(), &got));
  platform::closeFile(&file);
  EXPECT_EQ(bytes.substr(0, got), "at the start");
  EXPECT_FALSE(platform::fileExists(dir.file("STORY.KT$")));
  EXPECT_FALSE(platform::openForReading(dir.file("STORY.KT$"), &file));
  platform::DirectoryEntry entry = platform::findFile(dir.file("STORY.K01"));
  EXPECT_TRUE(entry.found);
  EXPECT_FALSE(entry.readOnly);

  const std::uint64_t before = platform::committedReplacements();
  platform::Replacement replacement;
  ASSERT_TRUE(platform::beginReplace(dir.file("STORY.KT$"), &replacement));
  ASSERT_TRUE(platform::writeAll(&replacement, "made", 4));
  ASSERT_TRUE(platform::commitReplace(&replacement));
  EXPECT_EQ(platform::committedReplacements(), before + 1);
  EXPECT_TRUE(platform::fileExists(dir.file("STORY.KT$")));
  EXPECT_EQ(dir.read("STORY.KT$"), "made later");
  EXPECT_EQ(directoryNames(dir.path()), (std::set<std::string>{"STORY.K01", "STORY.KT$"}));

  platform::endReplayView();
  EXPECT_TRUE(platform::openForReading(dir.file("STORY.K01"), &file));
  ASSERT_TRUE(platform::readAt(file, 0, bytes.data(), bytes.size(), &got));
  platform::closeFile(&file);
  EXPECT_EQ(bytes.substr(0, got), "saved later");
}

TEST(Files, ReplaceCreatesAMissingFileWithTheUsualMode) {
  TempDir dir;
  platform::Replacement replacement;
  ASSERT_TRUE(platform::beginReplace(dir.file("STORY.KT$"), &replacement));
  ASSERT_TRUE(platform::writeAll(&replacement, "saved\r\n", 7));
  ASSERT_TRUE(platform::commitReplace(&replacement));
  EXPECT_EQ(dir.read("STORY.KT$"), "saved\r\n");
  EXPECT_EQ(permissionsOf(dir.file("STORY.KT$")), 0644u & ~currentUmask());
  EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.KT$"});
}

TEST(Files, ReplaceRefusesTargetsThatCannotBeWritten) {
  TempDir dir;
  fs::create_directory(dir.file("STORY.K01"));
  dir.write("LOCKED.K01", "locked");
  ASSERT_EQ(::chmod(dir.file("LOCKED.K01").c_str(), 0444), 0);
  struct Row {
    std::string name;
    const char* note;
  } rows[] = {
      {"story.k01", "a directory stands in its place"},
      {"locked.k01", "no write bit, refused even for root"},
      {"NODIR/STORY.K01", "its directory is missing"},
      {"", "no name at all"},
  };
  std::set<std::string> before = directoryNames(dir.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    platform::Replacement replacement;
    EXPECT_FALSE(platform::beginReplace(dir.file(row.name), &replacement));
    EXPECT_FALSE(platform::commitReplace(&replacement));
  }
  EXPECT_EQ(directoryNames(dir.path()), before);
  EXPECT_EQ(dir.read("LOCKED.K01"), "locked");
}

TEST(Files, AbandonedReplaceLeavesTheOldFile) {
  TempDir dir;
  dir.write("STORY.K02", "old");
  platform::Replacement replacement;
  ASSERT_TRUE(platform::beginReplace(dir.file("STORY.K02"), &replacement));
  ASSERT_TRUE(platform::writeAll(&replacement, "half", 4));
  platform::abandonReplace(&replacement);
  EXPECT_EQ(dir.read("STORY.K02"), "old");
  EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.K02"});
}

TEST(Files, FailedWriteKeepsTheOldFileByteForByte) {
  TempDir dir;
  const std::string old = "old user file\r\n\x1a tail";
  dir.write("STORY.K03", old);
  testing_support::RunOptions options;
  options.fileSizeLimit = 4096;
  // Codes tell the parent which step did not behave.
  testing_support::RunResult run = testing_support::runInChild(
      [&] {
        platform::Replacement replacement;
        if (!platform::beginReplace(dir.file("STORY.K03"), &replacement)) return 10;
        std::string big(10000, 'x');
        if (platform::writeAll(&replacement, big.data(), big.size())) return 11;
        if (!replacement.failed) return 12;
        if (platform::writeAll(&replacement, "y", 1)) return 13;
        if (platform::commitReplace(&replacement)) return 14;
        return 0;
      },
      options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(dir.read("STORY.K03"), old);
  EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.K03"});
}

}  // namespace

namespace {

bool replaceWith(const std::string& path, std::string_view bytes) {
  platform::Replacement replacement;
  return platform::beginReplace(path, &replacement) &&
         platform::writeAll(&replacement, bytes.data(), bytes.size()) &&
         platform::commitReplace(&replacement);
}

// Regression: a save through a symbolic link put a regular file in the
// link's place, and the file it pointed at kept the old save.
TEST(Files, ReplaceThroughALinkReplacesWhatItNames) {
  TempDir dir;
  fs::create_directories(dir.file("game"));
  fs::create_directories(dir.file("saves"));
  dir.write("saves/LOOP.K01", "old");
  fs::create_symlink("../saves/LOOP.K01", dir.file("game/LOOP.K01"));
  fs::create_symlink("LOOP.K01", dir.file("game/CHAIN.K01"));

  ASSERT_TRUE(replaceWith(dir.file("game/LOOP.K01"), "new"));
  ASSERT_TRUE(replaceWith(dir.file("game/CHAIN.K01"), "newer"));

  EXPECT_TRUE(fs::is_symlink(dir.file("game/LOOP.K01")));
  EXPECT_TRUE(fs::is_symlink(dir.file("game/CHAIN.K01")));
  EXPECT_EQ(dir.read("saves/LOOP.K01"), "newer");
  EXPECT_EQ(directoryNames(dir.file("saves")), std::set<std::string>{"LOOP.K01"});
  EXPECT_EQ(directoryNames(dir.file("game")), (std::set<std::string>{"CHAIN.K01", "LOOP.K01"}));
}

// A killed save leaves its temporary file beside the file it replaces, links
// followed: that is where the clean-up at start looks, whatever case the
// names on disk are in, and nowhere else.
TEST(Files, StaleTemporariesAreRemovedWhereTheirSavesWouldBe) {
  TempDir dir;
  fs::create_directories(dir.file("game"));
  fs::create_directories(dir.file("saves"));
  fs::create_directories(dir.file("other"));
  dir.write("game/STORY.K01", "save");
  dir.write("game/story.k02", "save");
  dir.write("saves/REAL3.K03", "save");
  fs::create_symlink("../saves/REAL3.K03", dir.file("game/STORY.K03"));
  fs::create_symlink("../other/GONE.K05", dir.file("game/STORY.K05"));
  struct Row {
    const char* name;
    bool removed;
    const char* note;
  };
  const Row rows[] = {
      {"game/.STORY.K01.aaaaaa", true, "beside its file"},
      {"game/.story.k01.abcdef", true, "in another case"},
      {"game/.story.k02.bbbbbb", true, "beside a file whose name is in another case"},
      {"game/.STORY.K04.dddddd", true, "beside a file still to be made"},
      {"game/.zodedu-probe-eeeeee", true, "a probe of a directory saved in"},
      {"game/.STORY.K03.cccccc", false, "beside a link: its saves go to what it names"},
      {"saves/.REAL3.K03.ffffff", true, "beside the file a link names"},
      {"saves/.zodedu-probe-gggggg", true, "a probe where a link's file is saved"},
      {"saves/.OTHER.K01.hhhhhh", false, "another scenario's"},
      {"other/.GONE.K05.jjjjjj", false,
       "beside the file a dangling link names: no save goes there"},
      {"game/.STORY.K01.short", false, "not a temporary file's name"},
      {"game/.STORY.K06.kkkkkk", false, "a file nobody asked for"},
      {"game/STORY.K01.llllll", false, "no leading dot"},
  };
  for (const Row& row : rows) dir.write(row.name, "partial");
  const std::string game = dir.path() + "/GAME/";
  platform::removeStaleTemporaries({game + "STORY.K01", game + "STORY.K02", game + "STORY.K03",
                                    game + "STORY.K04", game + "STORY.K05", game + "STORY.K01"});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(!dir.exists(row.name), row.removed) << row.name;
  }
  EXPECT_TRUE(dir.exists("game/STORY.K01") && dir.exists("saves/REAL3.K03"));
}

// Regression: a save followed any link, so a link that led nowhere created
// the file it named, wherever that was, and a link to a directory's or a
// device's name was tried too. A save goes through a link only to a regular
// file of one's own; every other link fails it, and nothing is created.
TEST(Files, ReplaceFollowsALinkOnlyToARegularFileOfOnesOwn) {
  struct Case {
    const char* note;
    const char* target;  // what game/STORY.K02 links to; nullptr: a plain file
    platform::LinkKind kind;
    bool otherOwner = false;  // saves/OTHER belongs to another user; needs root
  };
  const Case cases[] = {
      {"a plain file", nullptr, platform::LinkKind::kNoLink},
      {"a link to a file of one's own", "../saves/MINE", platform::LinkKind::kToOwnFile},
      {"a chain of links to a file of one's own", "STORY.K03", platform::LinkKind::kToOwnFile},
      {"a link to a file that is not there", "../saves/.ssh/authorized_keys",
       platform::LinkKind::kRefused},
      {"a link to a directory", "../saves", platform::LinkKind::kRefused},
      {"a link to itself", "STORY.K02", platform::LinkKind::kRefused},
      // A FIFO of the test's own, not a device: a save that followed the link
      // as root would put a file in the device's place.
      {"a link to a FIFO", "../saves/FIFO", platform::LinkKind::kRefused},
      {"a link to another user's file", "../saves/OTHER", platform::LinkKind::kRefused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    if (c.otherOwner && ::geteuid() != 0) continue;
    TempDir dir;
    fs::create_directories(dir.file("game"));
    fs::create_directories(dir.file("saves/.ssh"));
    dir.write("saves/MINE", "mine");
    dir.write("saves/OTHER", "other");
    ASSERT_EQ(::mkfifo(dir.file("saves/FIFO").c_str(), 0644), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(dir.file("saves/OTHER").c_str(), 65534, 65534), 0);
    }
    fs::create_symlink("../saves/MINE", dir.file("game/STORY.K03"));
    if (c.target == nullptr) {
      dir.write("game/STORY.K02", "plain");
    } else {
      fs::create_symlink(c.target, dir.file("game/STORY.K02"));
    }

    EXPECT_EQ(platform::linkKind(dir.file("game/story.k02")), c.kind);
    bool replaced = replaceWith(dir.file("game/STORY.K02"), "new");

    EXPECT_EQ(replaced, c.kind != platform::LinkKind::kRefused);
    if (!replaced) {
      EXPECT_EQ(dir.read("saves/MINE"), "mine");
      EXPECT_EQ(dir.read("saves/OTHER"), "other");
      EXPECT_EQ(directoryNames(dir.file("saves")),
                (std::set<std::string>{".ssh", "FIFO", "MINE", "OTHER"}));
      EXPECT_TRUE(directoryNames(dir.file("saves/.ssh")).empty());
      EXPECT_TRUE(fs::is_symlink(dir.file("game/STORY.K02")));
    }
  }
}

// Regression: the mode of whatever stood at the name was copied, so another
// user's file (or link) in a shared directory made the next save
// world-writable, and set-id and execute bits were carried over.
TEST(Files, ReplaceTakesPermissionsOnlyFromAPlainFileOfOnesOwn) {
  struct Case {
    const char* note;
    mode_t mode;
    bool otherOwner;  // needs root to make
    mode_t expected;  // 0: the default from the umask
  };
  const Case cases[] = {
      {"one's own file keeps its mode", 0660, false, 0660},
      {"set-id and execute bits are dropped", 06775, false, 0664},
      {"another user's file gives the default", 0666, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    if (c.otherOwner && ::geteuid() != 0) continue;
    TempDir dir;
    dir.write("STORY.K01", "old");
    ASSERT_EQ(::chmod(dir.file("STORY.K01").c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(dir.file("STORY.K01").c_str(), 65534, 65534), 0);
    }

    ASSERT_TRUE(replaceWith(dir.file("STORY.K01"), "new"));

    EXPECT_EQ(permissionsOf(dir.file("STORY.K01")),
              c.expected != 0 ? c.expected : 0644u & ~currentUmask());
  }
}

// Regression: a reader ended by a signal during a save left its temporary
// file behind, and enough of them filled a small disk.
TEST(Files, ASignalDuringASaveRemovesTheTemporaryFile) {
  struct Case {
    int signalNumber;
    int exitCode;  // -1: ended by the signal itself
  };
  const Case cases[] = {{SIGHUP, -1}, {SIGTERM, -1}, {SIGINT, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalNumber);
    TempDir dir;
    dir.write("STORY.K01", "old");
    testing_support::RunResult run = testing_support::runInChild([&] {
      platform::Replacement replacement;
      if (!platform::beginReplace(dir.file("STORY.K01"), &replacement)) return 1;
      platform::writeAll(&replacement, "half", 4);
      ::raise(c.signalNumber);
      return 2;
    });
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.exitCode < 0) {
      EXPECT_EQ(run.signal, c.signalNumber);
    }
    EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.K01"});
    EXPECT_EQ(dir.read("STORY.K01"), "old");
  }
}

// The lock of a slot in use outlives every save of it, since each save puts
// a new file in place; it lapses only when its holder lets go or dies.
TEST(Files, TheLockOfAUserFileOutlivesItsSaves) {
  TempDir dir;
  dir.write("STORY.K01", "old");
  std::string path = dir.file("STORY.K01");
  // The child stands for another reader, which holds nothing of this
  // process's: what it inherits it lets go first (its copy of the
  // descriptor, not the lock, which stays with this process).
  auto heldElsewhere = [&] {
    testing_support::RunResult run = testing_support::runInChild([&] {
      platform::unlockUserFiles();
      return platform::lockUserFile(path, platform::HeldFile::kSlot) ? 0 : 1;
    });
    return run.exitCode == 1;
  };
  ASSERT_TRUE(platform::lockUserFile(path, platform::HeldFile::kSlot));
  EXPECT_TRUE(heldElsewhere());
  ASSERT_TRUE(replaceWith(path, "saved once"));
  ASSERT_TRUE(replaceWith(path, "saved twice"));
  EXPECT_TRUE(heldElsewhere());
  platform::unlockUserFiles();
  EXPECT_FALSE(heldElsewhere());
}

// Two readers may claim a missing temporary save at the same moment. The
// one that puts it in place first holds it; the other's save then fails as
// held elsewhere and writes nothing, rather than replace the first's file
// while both believe they hold it. A file that turns up meanwhile held by
// no one (copied in by hand, say) is replaced, and held from then on.
TEST(Files, AClaimOnAMissingFileLosesToTheReaderThatMadeItFirst) {
  struct Case {
    const char* name;
    bool othersHold;  // the file that turned up is held by another reader
    bool written;
  };
  for (const Case c : {Case{"held by another", true, false}, Case{"held by no one", false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("STORY.KT$");
    ASSERT_TRUE(platform::lockUserFile(path, platform::HeldFile::kTemporarySave));
    // Another open file of it stands for the other reader and its lock.
    dir.write("STORY.KT$", "theirs");
    const int theirs = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    if (c.othersHold) {
      ASSERT_EQ(0, ::flock(theirs, LOCK_EX | LOCK_NB));
    }

    platform::Replacement replacement;
    ASSERT_TRUE(platform::beginReplace(path, &replacement));
    ASSERT_TRUE(platform::writeAll(&replacement, "mine", 4));
    EXPECT_EQ(c.written, platform::commitReplace(&replacement));
    EXPECT_EQ(!c.written, replacement.heldElsewhere);
    EXPECT_EQ(c.written ? "mine" : "theirs", dir.read("STORY.KT$"));
    EXPECT_EQ(directoryNames(dir.path()), std::set<std::string>{"STORY.KT$"});
    // Whoever put the file there holds it now.
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB));
    ::close(probe);
    ::close(theirs);
    platform::unlockUserFiles();
  }
}

// A reading holds its slot and its temporary save side by side: moving to
// another slot leaves the temporary save held, and a temporary save that is
// missing when it is claimed is held from the save that makes it.
TEST(Files, TheTemporarySaveIsHeldBesideTheSlot) {
  TempDir dir;
  dir.write("STORY.K01", "one");
  dir.write("STORY.K02", "two");
  auto heldElsewhere = [&](const char* name) {
    testing_support::RunResult run = testing_support::runInChild([&] {
      platform::unlockUserFiles();
      return platform::lockUserFile(dir.file(name), platform::HeldFile::kSlot) ? 0 : 1;
    });
    return run.exitCode == 1;
  };
  ASSERT_TRUE(platform::lockUserFile(dir.file("STORY.K01"), platform::HeldFile::kSlot));
  ASSERT_TRUE(platform::lockUserFile(dir.file("STORY.KT$"), platform::HeldFile::kTemporarySave));
  ASSERT_TRUE(replaceWith(dir.file("STORY.KT$"), "saved"));
  EXPECT_TRUE(heldElsewhere("STORY.KT$"));
  EXPECT_TRUE(heldElsewhere("STORY.K01"));

  ASSERT_TRUE(platform::lockUserFile(dir.file("STORY.K02"), platform::HeldFile::kSlot));
  EXPECT_FALSE(heldElsewhere("STORY.K01"));
  EXPECT_TRUE(heldElsewhere("STORY.K02"));
  EXPECT_TRUE(heldElsewhere("STORY.KT$"));

  platform::unlockUserFiles();
  EXPECT_FALSE(heldElsewhere("STORY.K02"));
  EXPECT_FALSE(heldElsewhere("STORY.KT$"));
}

}  // namespace

namespace {

// Regression: a commit closed its temporary file, and so let go of its lock,
// before renaming it; another process's clean-up of leftovers could take the
// file for a killed pack's and remove it in between, and the commit failed.
TEST(Files, CleanUpNeverTakesTheFileOfACommitUnderWay) {
  TempDir dir;
  const std::string target = dir.file("BOOK.KTB");
  pid_t cleaner = ::fork();
  ASSERT_GE(cleaner, 0);
  if (cleaner == 0) {
    // Clears leftovers of the book for as long as the parent writes it.
    for (;;) platform::removeStaleTemporaries({target});
  }
  int failed = 0;
  for (int i = 0; i < 400 && failed == 0; ++i) {
    std::string bytes = "pack " + std::to_string(i);
    if (!replaceWith(target, bytes) || dir.read("BOOK.KTB") != bytes) ++failed;
  }
  ::kill(cleaner, SIGKILL);
  ::waitpid(cleaner, nullptr, 0);
  EXPECT_EQ(0, failed);
}

// Regression: the temporary file had its name a moment before its lock, and
// a clean-up looking then took it for a killed reader's; one clean-up after
// another at that moment failed the save.
TEST(Files, ASavesTemporaryFileIsLockedFromTheMomentItHasAName) {
  TempDir dir;
  const std::string target = dir.file("BOOK.KTB");
  pid_t watcher = ::fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    // Ends with 1 the moment it locks a temporary file that still has its
    // name, as a clean-up would before removing it.
    for (;;) {
      for (const std::string& name : directoryNames(dir.path())) {
        if (name.rfind(".BOOK.KTB.", 0) != 0) continue;
        const std::string path = dir.file(name);
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino) {
          ::_exit(1);
        }
        ::close(fd);
      }
    }
  }
  for (int i = 0; i < 3000; ++i) {
    platform::Replacement replacement;
    if (platform::beginReplace(target, &replacement)) platform::abandonReplace(&replacement);
  }
  ::kill(watcher, SIGKILL);
  int status = 0;
  ::waitpid(watcher, &status, 0);
  EXPECT_FALSE(WIFEXITED(status)) << "a temporary file was found unlocked under its name";
}

}  // namespace
