/*
 * Checks the label index through its public calls: most tests write an index file, load it into
 * the shared test story's index and compare lookups with expected offsets. Loading replaces what
 * the index held, so one test can load several files in turn. Besides exact label matching, the
 * tests cover capacity, reloading, the scene starts derived from the offsets and the stop on an
 * unreadable file. The last test checks lookups against a plain scan of generated records.
 */
#include "scenario/label_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"

namespace {

using namespace std::string_literals;
using testing_support::IndexRecord;
using testing_support::ScenarioFiles;

// A key and the offset findLabel must give for it, -1 when no entry matches. The note names the
// failing row in the test output.
struct LookupRow {
  std::string key;
  std::int32_t expected;
  const char* note;
};

void expectLookups(const std::vector<LookupRow>& rows, const std::string& context) {
  for (const LookupRow& row : rows) {
    SCOPED_TRACE(row.note + context);
    EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, row.key), row.expected);
  }
}

// The fixture of these tests, distinct from scenario::LabelIndex, which is why the type is written
// with its namespace below. The last test stands outside the unnamed namespace and still finds
// this class, since its names are visible in the rest of the file.
class LabelIndex : public testing_support::ScenarioTest {
 protected:
  // Records "L0", "L1", ... with offset 10 * k for record k counted from 0.
  static std::vector<IndexRecord> numberedRecords(int count) {
    // The labels stay distinct, since even "L6802" is well within 8 bytes, and the offset tells
    // which record a lookup found.
    std::vector<IndexRecord> records;
    for (int k = 0; k < count; ++k) records.push_back({"L" + std::to_string(k), 10 * k});
    return records;
  }
};

TEST_F(LabelIndex, FindsTheFirstEntryWithExactlyTheKeysFirstEightBytes) {
  const std::string room = testing_support::sjis("部屋");
  // The third value of a record, where given, overrides its length byte and the fourth is the
  // filler. So "CUT" with length 2 is the label "CU" followed by filler that starts with "T", and
  // "FILLER" with length 3 is the label "FIL".
  files_.writeIndex({
      {"START", 0},
      {"ROOM1", 100},
      {"ROOM1", 200},
      {"room2", 300},
      {"LONGLAB8", 400},
      {"AB", 500, std::nullopt, 'X'},
      {"EDGE ", 600},
      {"TOOLONG9", 700, 9},
      {"LENBYTE", 800, 0xFF},
      {"", 900},
      {room, 1000},
      {"N\x00L"s, 1100},
      {"BIG", 0x12345678},
      {"MINUS", -2},
      {"NOWHERE", -1},
      {"CUT", 1200, 2},
      {"FILLER", 1300, 3, '\0'},
  });
  scenario::loadIndex(testing_support::testStory().index, state::session);

  // "EDGE " and "EDGE" would lie in the file as the same 8 bytes when filled with spaces; the
  // length byte alone tells them apart. Likewise "N" must miss although "N\0L" starts with the
  // same bytes.
  const std::vector<LookupRow> rows = {
      {"START", 0, "the first record"},
      {"ROOM1", 100, "a duplicate label: the earlier record wins"},
      {"room1", -1, "letter case counts"},
      {"ROOM2", -1, "letter case counts the other way"},
      {"room2", 300, "a lower-case label"},
      {"LONGLAB8", 400, "a label of the full 8 bytes"},
      {"LONGLAB8XYZ", 400, "a longer key is cut to 8 bytes"},
      {"LONGLAB", -1, "a prefix of a label is not the label"},
      {"AB", 500, "filler bytes after the label do not count"},
      {"ABXXXXXX", -1, "nor can a key match the filler"},
      {"EDGE ", 600, "a label with a trailing blank"},
      {"EDGE", -1, "a key without the label's trailing blank"},
      {"START ", -1, "a key with a trailing blank"},
      {"TOOLONG9", -1, "a length byte above 8 never matches"},
      {"TOOLONG9?", -1, "not even a key cut to the 8 label bytes"},
      {"LENBYTE", -1, "a length byte of 255 never matches"},
      {"", 900, "an empty label matches the empty key"},
      {room, 1000, "Shift-JIS bytes"},
      {"N\x00L"s, 1100, "a NUL byte inside a label"},
      {"N"s, -1, "a NUL byte does not end a label"},
      {"BIG", 0x12345678, "the offset is little-endian, all four bytes"},
      {"MINUS", -2, "the offset is signed"},
      {"NOWHERE", -1, "an offset of -1 looks like a missing label"},
      {"CU", 1200, "the length byte decides how many label bytes count"},
      {"CUT", -1, "bytes past the length byte are filler"},
      {"FIL", 1300, "NUL filler"},
      {"MISSING", -1, "a label in no record"},
  };
  expectLookups(rows, "");
}

TEST_F(LabelIndex, KeepsTheRecordsInFileOrderStartSceneFirst) {
  authoring::Scenario story;
  story.textVersion = 123;
  story.scenes = {{"OPENING", {"!001", "Once upon a time"}},
                  {"HALL", {"A hall"}},
                  {"CELLAR", {"?002", "!003", "Dark"}}};
  files_.writeScenario(story);
  const std::vector<std::int32_t> offsets = authoring::sceneOffsets(story);

  scenario::loadIndex(testing_support::testStory().index, state::session);
  // Three scenes and the two reserved records, "KTBALTER" and "KTBVER", make five.
  ASSERT_EQ(testing_support::testStory().index.count, 5);
  const scenario::IndexEntry& start = testing_support::testStory().index.entries[0];
  EXPECT_EQ(start.labelText(), "OPENING");
  EXPECT_EQ(start.offset, 0);
  EXPECT_EQ(testing_support::testStory().index.entries[2].labelText(), "CELLAR");
  EXPECT_EQ(testing_support::testStory().index.entries[2].offset, offsets[2]);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "HALL"), offsets[1]);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "KTBALTER"), offsets.back());
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "KTBVER"), 123)
      << "the version number, not an offset";
}

TEST_F(LabelIndex, LabelTextIsAtMostEightBytes) {
  files_.writeIndex({{"ABCDEFGH", 1, 12}, {"ABC", 2, 0}, {"ABCDE", 3}});
  scenario::loadIndex(testing_support::testStory().index, state::session);
  ASSERT_EQ(testing_support::testStory().index.count, 3);
  // The length byte is kept as read, here 12, while the label text is limited to the 8 bytes a
  // record has.
  EXPECT_EQ(testing_support::testStory().index.entries[0].length, 12);
  EXPECT_EQ(testing_support::testStory().index.entries[0].labelText(), "ABCDEFGH");
  EXPECT_EQ(testing_support::testStory().index.entries[1].labelText(), "");
  EXPECT_EQ(testing_support::testStory().index.entries[2].labelText(), "ABCDE");
}

TEST_F(LabelIndex, LoadsUpToCapacityAndWholeRecordsOnly) {
  struct Row {
    int records;
    std::size_t tailBytes;  // bytes of one more, partial record
    int expectedCount;
    const char* note;
  };
  const std::vector<Row> rows = {
      {0, 0, 0, "empty file"},
      {0, 12, 0, "one partial record only"},
      {1, 0, 1, "one record"},
      {2, 1, 2, "a single stray byte after whole records"},
      {2, 12, 2, "a record one byte short at the end"},
      {scenario::kMaxLabels, 0, scenario::kMaxLabels, "exactly the capacity"},
      {scenario::kMaxLabels + 1, 0, scenario::kMaxLabels, "one record past the capacity"},
      {scenario::kMaxLabels, 7, scenario::kMaxLabels, "the capacity and a partial record"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    // One record more than the row asks for, so that the tail is the beginning of a real record.
    // For 2 records and a tail of 12, three records of 13 bytes are cut from 39 to 38 bytes.
    const std::vector<IndexRecord> records = numberedRecords(row.records + 1);
    std::string bytes = testing_support::indexText(records);
    bytes.resize(13 * static_cast<std::size_t>(row.records) + row.tailBytes);
    files_.writeIndexBytes(bytes);

    scenario::loadIndex(testing_support::testStory().index, state::session);
    ASSERT_EQ(testing_support::testStory().index.count, row.expectedCount);
    // The loop runs one past the whole records: the label of the partial or absent record must not
    // be found either. With 6803 records, "L6801" gives 68010 while "L6802" and "L6803" give -1.
    for (int k = 0; k <= row.records; ++k) {
      const std::int32_t expected = k < row.expectedCount ? 10 * k : -1;
      const std::string label = "L" + std::to_string(k);
      // A plain comparison and a break report just the first wrong label; an expectation in each
      // round could print thousands of failures.
      if (scenario::findLabel(testing_support::testStory().index, label) != expected) {
        ADD_FAILURE() << "label " << label << ": expected " << expected << ", got "
                      << scenario::findLabel(testing_support::testStory().index, label);
        break;
      }
    }
    // An unused slot is all zero, which is also the word and length of an empty key, so the lookup
    // has to test `used` before it compares.
    EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, ""), -1);
  }
}

TEST_F(LabelIndex, FreeAndReloadLeaveOnlyTheLatestEntries) {
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "ANY"), -1)
      << "nothing loaded yet";
  scenario::freeIndex(testing_support::testStory().index);
  EXPECT_EQ(testing_support::testStory().index.count, 0) << "freeing an empty index";

  files_.writeIndex({{"FIRST", 1}, {"SHARED", 2}, {"ONLYOLD", 3}});
  scenario::loadIndex(testing_support::testStory().index, state::session);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "ONLYOLD"), 3);

  // There is no freeIndex call between the two loads: loadIndex itself must empty the old slots,
  // or "ONLYOLD" would still be found and "SHARED" would keep offset 2, as the earlier entry wins.
  files_.writeIndex({{"SHARED", 20}});
  scenario::loadIndex(testing_support::testStory().index, state::session);
  EXPECT_EQ(testing_support::testStory().index.count, 1);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "SHARED"), 20);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "ONLYOLD"), -1);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "FIRST"), -1);

  scenario::freeIndex(testing_support::testStory().index);
  EXPECT_EQ(testing_support::testStory().index.count, 0);
  EXPECT_EQ(scenario::findLabel(testing_support::testStory().index, "SHARED"), -1);
}

// The story reader stops a scene's read at the next scene start: every
// record's offset counts, in any order and however often, but the version
// record's number and a negative offset are no place in the story.
TEST_F(LabelIndex, NextSceneStartIsTheNearestRecordOffsetAhead) {
  EXPECT_EQ(scenario::nextSceneStart(testing_support::testStory().index, 0), -1)
      << "nothing loaded yet";
  // Out of order on purpose, so that the starts need sorting. What remains is 0, 100, 200, 300,
  // 500 and 0x7FFFFFFF: the second 100 is merged, and 150 and -7 are left out. "LONGLABEL" with
  // length byte 9 gets no lookup slot, yet its 500 counts.
  files_.writeIndex({{"C", 300},
                     {"A", 0},
                     {"KTBVER", 150},
                     {"B", 100},
                     {"B2", 100},
                     {"MINUS", -7},
                     {"LONGLABEL", 500, 9},
                     {"KTBALTER", 200},
                     {"BIG", 0x7FFFFFFF}});
  scenario::loadIndex(testing_support::testStory().index, state::session);
  struct Row {
    // Wider than a record's offset, so that the row with 1 << 32 reaches the search whole; cut to
    // 32 bits it would be 0 and give 100.
    std::int64_t offset;
    std::int64_t expected;
    const char* note;
  };
  const Row rows[] = {
      {-7, 0, "before the first start"},
      {0, 100, "a start gives the next one"},
      {1, 100, "an offset no record holds"},
      {100, 200, "a start that two records hold, and the version number passed over"},
      {200, 300, "the defaults block is a start"},
      {300, 500, "a record whose label is too long still marks a start"},
      {500, 0x7FFFFFFF, "the largest offset a record can hold"},
      {0x7FFFFFFF, -1, "nothing after the last start"},
      {std::int64_t{1} << 32, -1, "a place beyond what a record can hold"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(scenario::nextSceneStart(testing_support::testStory().index, row.offset),
              row.expected);
  }

  files_.writeIndex({{"ONLY", 40}});
  scenario::loadIndex(testing_support::testStory().index, state::session);
  EXPECT_EQ(scenario::nextSceneStart(testing_support::testStory().index, 0), 40)
      << "loaded again: only the new records";
  EXPECT_EQ(scenario::nextSceneStart(testing_support::testStory().index, 40), -1);
  // Freeing resets the count of starts but leaves the old numbers in the array, so this shows that
  // the search goes by the count.
  scenario::freeIndex(testing_support::testStory().index);
  EXPECT_EQ(scenario::nextSceneStart(testing_support::testStory().index, 0), -1) << "freed";
}

// A scene's next start is kept with its label when the index is read; it
// must be what the search from the label's offset finds, whatever order the
// records come in.
TEST_F(LabelIndex, EachLabelKeepsTheNextSceneStartTheSearchFinds) {
  struct Shape {
    std::vector<IndexRecord> records;
    const char* note;
  };
  std::vector<IndexRecord> shuffled;
  // A fixed seed gives the same records on each run, and the unsigned arithmetic wraps by
  // definition.
  std::uint32_t seed = 12345;
  for (int k = 0; k < 3000; ++k) {
    seed = seed * 1103515245u + 12345u;
    // Runs in story order broken by jumps back and far ahead, and repeats.
    const std::int32_t offset = k % 7 == 0 ? static_cast<std::int32_t>(seed >> 12) : 40 * k;
    // Every seventh offset is a value below 2^20, the others climb in steps of 40 up to 119960. A
    // jump may therefore land behind or far ahead of its neighbours, and the record after it has
    // to find its way back.
    shuffled.push_back({"R" + std::to_string(k), offset});
  }
  // The shapes take placeNextStarts through its different branches. In story order each label
  // moves one place on. In the second shape "C" searches ahead to place 7, "A" goes back to place
  // 1, "B2" stays where "B" was, and "BIG" ends past the last start, so its next start is -1.
  const Shape shapes[] = {
      {numberedRecords(50), "story order"},
      {{{"C", 300},
        {"A", 0},
        {"KTBVER", 150},
        {"B", 100},
        {"B2", 100},
        {"MINUS", -7},
        {"LONGLABEL", 500, 9},
        {"KTBALTER", 200},
        {"BIG", 0x7FFFFFFF},
        {"D", 10},
        {"E", 250},
        {"F", 260}},
       "back and forth, shared offsets, reserved and unmatchable records"},
      {shuffled, "long runs broken by jumps"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.note);
    files_.writeIndex(shape.records);
    // The reference stays good across the load below, which fills the same object in place.
    const scenario::LabelIndex& index = testing_support::testStory().index;
    scenario::loadIndex(testing_support::testStory().index, state::session);
    for (const IndexRecord& record : shape.records) {
      const scenario::ScenePlace place = scenario::findScene(index, record.label);
      const std::int32_t offset = scenario::findLabel(index, record.label);
      ASSERT_EQ(place.offset, offset) << record.label;
      // "LONGLABEL" is not found, so its place has no next start, whereas a search from -1 would
      // answer 0, the first start. Comparing the two would fail, so the check ends here for
      // negative offsets.
      if (offset < 0) continue;
      ASSERT_EQ(place.nextStart, scenario::nextSceneStart(index, offset)) << record.label;
    }
    const scenario::ScenePlace none = scenario::findScene(index, "NOSUCH");
    EXPECT_EQ(none.offset, -1);
    EXPECT_EQ(none.nextStart, -1);
  }
}

TEST_F(LabelIndex, UnreadableIndexFileStopsTheReaderNamingIt) {
  state::options.noCol = true;
  ScenarioFiles missing("NOINDEX");
  ScenarioFiles directory("ADIR");
  // A path that exists but is no file. Whether opening it, asking its size or reading it is what
  // fails, loadIndex takes the same error path.
  std::filesystem::create_directory(directory.indexPath());
  struct Row {
    const ScenarioFiles* files;
    const char* note;
  };
  const std::vector<Row> rows = {
      {&missing, "no index file"},
      {&directory, "a directory where the index file should be"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    row.files->point();
    // The load runs in a child process because the stop is checked by exit code and output. The
    // child's own return value is 0, so 255 cannot be mistaken for a load that went through.
    const testing_support::RunResult run = testing_support::runInChild([] {
      testing_support::endOnStop(
          scenario::loadIndex(testing_support::testStory().index, state::session));
      return 0;
    });
    EXPECT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 255);
    const std::string name = row.files->name() + ".KTJ";
    EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
    // The first CR LF being the last two bytes means there is exactly one line, with its end.
    EXPECT_EQ(run.output.find("\r\n"), run.output.size() - 2) << "one line: " << run.output;
  }
}

}  // namespace

// A full index of random records over a three-byte alphabet: many
// duplicate labels, labels that share their padded bytes and differ only in
// length, length bytes above 8, random filler, and records past the capacity.
// Every lookup must answer what a scan of the loaded records in file order
// answers.
TEST_F(LabelIndex, FullIndexAnswersWhatAScanInFileOrderAnswers) {
  // `maxLength` bounds the random length byte: with 10, lengths 9 and 10 also occur and match
  // nothing; with 8, every record can be matched.
  struct Row {
    int records;
    int maxLength;
    const char* note;
  };
  const std::vector<Row> rows = {
      {scenario::kMaxLabels + 40, 10, "short labels, most of them repeated"},
      {scenario::kMaxLabels, 8, "labels of up to 8 bytes, many distinct"},
      {900, 3, "a small index of very short labels"},
  };
  // With a NUL in the alphabet, "A" and "A\0" become the same zero-padded word, so only the length
  // in the slot keeps them apart.
  const char alphabet[] = {'A', 'B', '\0'};
  std::uint64_t seed = 12345;
  // The result comes from the high bits of the seed, as the low bits of such a generator repeat
  // after short periods. The fixed seed makes a failure repeatable.
  auto next = [&seed](int bound) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    std::string bytes;
    for (int k = 0; k < row.records; ++k) {
      bytes.push_back(static_cast<char>(next(row.maxLength + 1)));
      for (int i = 0; i < 8; ++i) bytes.push_back(alphabet[next(3)]);
      // The offset is the record's own number, so a lookup shows which of several equal labels it
      // found.
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(k >> (8 * i)));
    }
    files_.writeIndexBytes(bytes);
    scenario::loadIndex(testing_support::testStory().index, state::session);

    // Takes the label straight from the raw bytes, without the reader's decoder, so that a
    // decoding error cannot hide in both answers.
    auto labelOf = [&bytes](int k) {
      std::size_t length = static_cast<unsigned char>(bytes[13 * k]);
      return bytes.substr(13 * k + 1, length < 8 ? length : 8);
    };
    // The scan in file order, once for all keys: each label's first record.
    std::map<std::string, int> firstRecord;
    for (int k = 0; k < row.records && k < scenario::kMaxLabels; ++k) {
      // emplace leaves an existing key alone, so the earliest record with a label stays.
      if (static_cast<unsigned char>(bytes[13 * k]) <= 8) firstRecord.emplace(labelOf(k), k);
    }
    auto scan = [&firstRecord](const std::string& key) {
      auto found = firstRecord.find(key.substr(0, 8));
      return found == firstRecord.end() ? -1 : found->second;
    };
    // Fixed keys for the edges: the empty key, one ending in NUL, one of 9 bytes that is cut to 8,
    // and "C", which no record can contain.
    std::vector<std::string> keys = {"", "A", "AB", "ABAB"s + '\0', "BBBBBBBBB", "C"};
    for (int k = 0; k < row.records; ++k) {
      keys.push_back(labelOf(k));
      // For an 8-byte label the added "A" is cut off again and the same record must be found; for
      // a shorter one it makes a different key, which may or may not exist. Records past the
      // capacity and those with a length byte above 8 supply keys too.
      keys.push_back(labelOf(k) + "A");
    }
    int mismatches = 0;
    for (const std::string& key : keys) {
      // The counter goes up only on a mismatch, because && evaluates its right side last. The
      // first five are printed and the rest just counted for the check after the loop.
      if (scenario::findLabel(testing_support::testStory().index, key) != scan(key) &&
          ++mismatches <= 5) {
        ADD_FAILURE() << "key of " << key.size() << " bytes: found "
                      << scenario::findLabel(testing_support::testStory().index, key)
                      << ", the scan finds " << scan(key);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}
