/*
 * Checks that journal bytes decode back to the record they were encoded from, and that damaged
 * bytes are told apart from cut ones. The tests share one sample record and work on strings in
 * memory, so no journal file is opened. A journal is built as a start followed by entries and
 * saves, then decoded whole, cut short or with a wrong record added. A cut tail is tolerated,
 * while a complete record that does not belong makes decoding fail.
 */
#include "program/journal.h"

#include <gtest/gtest.h>

#include <string>

namespace program {
namespace {

JournalRecord sampleRecord() {
  JournalRecord record;
  record.book = std::string(64, 'a');
  // The explicit length of 30 keeps the NULs that separate the directory and the arguments;
  // without it the string would end after "/home/reader".
  record.place = std::string("/home/reader\0book/STORY\0-nocol", 30);
  record.besideBook = false;
  record.files = {{"book/STORY.K01", true, "STORY\r\nKTBSTART\r\n"},
                  {"book/STORY.KT$", false, ""},
                  {"STORY.K01", true, std::string("\0\x1a\r", 3)}};
  record.entries = {{false, '1', {}, true},
                    {true, 0, "\x83n\x83\x8b", true},
                    {true, 0, "", false},
                    {false, 0x0d, {}, true},
                    {false, 0, {}, true}};
  return record;
}

TEST(Journal, DecodesWhatItEncodes) {
  JournalRecord record = sampleRecord();
  JournalRecord decoded;
  ASSERT_TRUE(decodeJournal(encodeJournalStart(record), &decoded));
  EXPECT_EQ(decoded.book, record.book);
  EXPECT_EQ(decoded.place, record.place);
  EXPECT_EQ(decoded.besideBook, record.besideBook);
  EXPECT_EQ(decoded.files, record.files);
  EXPECT_EQ(decoded.entries, record.entries);
  // With no save in the journal, `saved` falls back to the files the reading began with.
  EXPECT_EQ(decoded.saved, record.files);
}

TEST(Journal, TheLastSaveSaysHowTheUserFilesWereLeft) {
  JournalRecord record = sampleRecord();
  std::vector<UserFileCopy> first = record.files, second = record.files;
  first[1] = {"book/STORY.KT$", true, "saved once"};
  second[1] = {"book/STORY.KT$", true, "saved twice"};
  const std::string bytes = encodeJournalStart(record) + encodeJournalSave(first) +
                            encodeJournalEntry({false, '2', {}, true}) + encodeJournalSave(second);
  JournalRecord decoded;
  ASSERT_TRUE(decodeJournal(bytes, &decoded));
  EXPECT_EQ(decoded.files, record.files);
  EXPECT_EQ(decoded.saved, second);
  EXPECT_EQ(decoded.entries.size(), record.entries.size() + 1);
  // A save cut short while it was written is not taken for one.
  ASSERT_TRUE(decodeJournal(std::string_view(bytes).substr(0, bytes.size() - 1), &decoded));
  // `decoded` still held the second save from the call before, so this also shows that decoding
  // replaces old contents.
  EXPECT_EQ(decoded.saved, first);
}

// A process killed while it wrote leaves any prefix of a good journal: it
// reads as the entries that were whole, and never as more or other ones.
TEST(Journal, EveryCutOfAJournalKeepsTheEntriesWrittenWhole) {
  JournalRecord record = sampleRecord();
  const std::string bytes = encodeJournalStart(record);
  // The same start without entries: its size marks where the first entry begins in `bytes`.
  std::string start =
      encodeJournalStart({record.book, record.place, record.besideBook, record.files, {}, {}});
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    JournalRecord decoded;
    const bool ok = decodeJournal(std::string_view(bytes).substr(0, length), &decoded);
    // Cut inside its first line, it is no journal at all.
    if (length < 17) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    if (length < start.size()) {
      EXPECT_TRUE(decoded.entries.empty());
      continue;
    }
    EXPECT_EQ(decoded.files, record.files);
    ASSERT_LE(decoded.entries.size(), record.entries.size());
    // Rebuilds the bytes that the decoded entries account for. If the first entry takes 6 bytes, a
    // cut 8 bytes past the start gives one entry and 2 bytes left over.
    std::string whole = start;
    for (std::size_t i = 0; i < decoded.entries.size(); ++i) {
      EXPECT_EQ(decoded.entries[i], record.entries[i]);
      whole += encodeJournalEntry(record.entries[i]);
    }
    // Only the entry being written when the cut came is lost.
    EXPECT_LT(length - whole.size(),
              encodeJournalEntry(record.entries[decoded.entries.size()]).size());
  }
}

TEST(Journal, RefusesBytesThatAreNoJournal) {
  const std::string good = encodeJournalStart(sampleRecord());
  // Each added record is complete, so a refusal cannot come from a cut. A record is a tag, a
  // four-byte length with the low byte first, then the payload: the save's 6 covers the key's 1 +
  // 4 + 1 bytes.
  const struct {
    std::string bytes;
    const char* note;
  } kCases[] = {
      {"", "empty"},
      {"ZODEDU JOURNAL 2\n" + good.substr(17), "another version"},
      {good + std::string("X\1\0\0\0x", 6), "an unknown record"},
      {good + std::string("K\2\0\0\0xy", 7), "a key of two bytes"},
      {good + std::string("B\1\0\0\0x", 6), "a second book after the keys"},
      {good + std::string("S\6\0\0\0K\1\0\0\0x", 11), "a key inside a save"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    JournalRecord decoded;
    EXPECT_FALSE(decodeJournal(c.bytes, &decoded));
  }
}

}  // namespace
}  // namespace program
