// The in-memory file services keep the contract of platform/files.h that the
// fuzz targets rely on: DOS names without regard to case, positioned reads
// to the end, and a replacement that changes nothing until it is committed.
// Built as its own test program, since it links these services in place of
// the POSIX ones.
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/memory_disk.h"

namespace {

// An absent file gives a text that differs from an empty one, so the check for "" further down
// proves that the file exists.
std::string contentsOf(const std::string& path) {
  std::string bytes;
  return platform::getMemoryFile(path, &bytes) ? bytes : "(missing)";
}

TEST(MemoryFiles, NamesMatchWithoutRegardToCase) {
  platform::putMemoryFile("/s/STORY.K01", "slot");
  struct Case {
    const char* asked;
    const char* resolved;
  };
  // Backslashes count as slashes, and a match comes back in its stored spelling. The last row has
  // no file behind it: the name comes back as asked.
  const Case cases[] = {
      {"/s/STORY.K01", "/s/STORY.K01"},
      {"/s/story.k01", "/s/STORY.K01"},
      {"\\s\\Story.K01", "/s/STORY.K01"},
      {"/s/STORY.K02", "/s/STORY.K02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_EQ(platform::resolvePath(c.asked), c.resolved);
  }
  EXPECT_TRUE(platform::fileExists("/s/story.K01"));
  EXPECT_FALSE(platform::fileExists("/s/STORY.K02"));
  // The files outlive a test within one process, and the last test compares the full listing, so
  // each earlier test removes what it put.
  platform::removeMemoryFile("/s/STORY.K01");
  EXPECT_FALSE(platform::fileExists("/s/STORY.K01"));
}

TEST(MemoryFiles, ReadsAtOffsetsToTheEnd) {
  platform::putMemoryFile("/r/STORY.KTB", "0123456789");
  platform::File file;
  ASSERT_TRUE(platform::openForReading("/r/story.ktb", &file));
  EXPECT_EQ(platform::fileSize(file), 10);
  struct Case {
    std::int64_t offset;
    std::size_t size;
    std::string got;
  };
  // Of 8 bytes asked at offset 7 only 3 remain, giving "789". Starting at the end (10) or past it
  // (99) still succeeds, with 0 bytes.
  const Case cases[] = {{0, 4, "0123"}, {7, 8, "789"}, {10, 4, ""}, {99, 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    char buffer[16] = {};
    // A count no row expects, so readAt must set it even when it reads nothing.
    std::size_t got = 99;
    ASSERT_TRUE(platform::readAt(file, c.offset, buffer, c.size, &got));
    EXPECT_EQ(std::string(buffer, got), c.got);
  }
  platform::closeFile(&file);
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(platform::openForReading("/r/STORY.KTJ", &file));
  platform::removeMemoryFile("/r/STORY.KTB");
}

TEST(MemoryFiles, ReplacementChangesNothingUntilCommitted) {
  platform::putMemoryFile("/w/STORY.K01", "old");
  platform::Replacement abandoned;
  ASSERT_TRUE(platform::beginReplace("/w/story.k01", &abandoned));
  ASSERT_TRUE(platform::writeAll(&abandoned, "half", 4));
  platform::abandonReplace(&abandoned);
  EXPECT_EQ(contentsOf("/w/STORY.K01"), "old");

  platform::Replacement replacement;
  ASSERT_TRUE(platform::beginReplace("/w/story.k01", &replacement));
  ASSERT_TRUE(platform::writeAll(&replacement, "new ", 4));
  ASSERT_TRUE(platform::writeAll(&replacement, "save", 4));
  // Both writes have succeeded, yet readers see the old bytes until the commit.
  EXPECT_EQ(contentsOf("/w/STORY.K01"), "old");
  ASSERT_TRUE(platform::commitReplace(&replacement));
  EXPECT_EQ(contentsOf("/w/STORY.K01"), "new save");

  platform::Replacement fresh;
  // No file has this name yet; committing without a write creates an empty one.
  ASSERT_TRUE(platform::beginReplace("/w/STORY.KT$", &fresh));
  ASSERT_TRUE(platform::commitReplace(&fresh));
  EXPECT_EQ(contentsOf("/w/STORY.KT$"), "");
  // The replacement asked for as story.k01 kept the stored name and left no second entry.
  EXPECT_EQ(platform::listMemoryFiles(), "/w/STORY.K01\n/w/STORY.KT$\n");
}

}  // namespace
