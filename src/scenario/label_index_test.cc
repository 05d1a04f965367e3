#include "scenario/label_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"

namespace {

using namespace std::string_literals;
using testing_support::IndexRecord;
using testing_support::ScenarioFiles;

struct LookupRow {
  std::string key;
  std::int32_t expected;
  const char* note;
};

void expectLookups(const std::vector<LookupRow>& rows, const std::string& context) {
  for (const LookupRow& row : rows) {
    SCOPED_TRACE(row.note + context);
    EXPECT_EQ(scenario::findLabel(row.key), row.expected);
  }
}

class LabelIndex : public testing_support::ScenarioTest {
 protected:
  // Records "L0", "L1", ... with offset 10 * k for record k counted from 0.
  static std::vector<IndexRecord> numberedRecords(int count) {
    std::vector<IndexRecord> records;
    for (int k = 0; k < count; ++k) records.push_back({"L" + std::to_string(k), 10 * k});
    return records;
  }
};

TEST_F(LabelIndex, FindsTheFirstEntryWithExactlyTheKeysFirstEightBytes) {
  const std::string room = testing_support::sjis("部屋");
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
  scenario::loadIndex();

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

  scenario::loadIndex();
  ASSERT_EQ(scenario::labelIndex.count, 5);
  const scenario::IndexEntry& start = scenario::labelIndex.entries[0];
  EXPECT_EQ(start.labelText(), "OPENING");
  EXPECT_EQ(start.offset, 0);
  EXPECT_EQ(scenario::labelIndex.entries[2].labelText(), "CELLAR");
  EXPECT_EQ(scenario::labelIndex.entries[2].offset, offsets[2]);
  EXPECT_EQ(scenario::findLabel("HALL"), offsets[1]);
  EXPECT_EQ(scenario::findLabel("KTBALTER"), offsets.back());
  EXPECT_EQ(scenario::findLabel("KTBVER"), 123) << "the version number, not an offset";
}

TEST_F(LabelIndex, LabelTextIsAtMostEightBytes) {
  files_.writeIndex({{"ABCDEFGH", 1, 12}, {"ABC", 2, 0}, {"ABCDE", 3}});
  scenario::loadIndex();
  ASSERT_EQ(scenario::labelIndex.count, 3);
  EXPECT_EQ(scenario::labelIndex.entries[0].length, 12);
  EXPECT_EQ(scenario::labelIndex.entries[0].labelText(), "ABCDEFGH");
  EXPECT_EQ(scenario::labelIndex.entries[1].labelText(), "");
  EXPECT_EQ(scenario::labelIndex.entries[2].labelText(), "ABCDE");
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
    const std::vector<IndexRecord> records = numberedRecords(row.records + 1);
    std::string bytes = testing_support::indexText(records);
    bytes.resize(13 * static_cast<std::size_t>(row.records) + row.tailBytes);
    files_.writeIndexBytes(bytes);

    scenario::loadIndex();
    ASSERT_EQ(scenario::labelIndex.count, row.expectedCount);
    for (int k = 0; k <= row.records; ++k) {
      const std::int32_t expected = k < row.expectedCount ? 10 * k : -1;
      const std::string label = "L" + std::to_string(k);
      if (scenario::findLabel(label) != expected) {
        ADD_FAILURE() << "label " << label << ": expected " << expected << ", got "
                      << scenario::findLabel(label);
        break;
      }
    }
    EXPECT_EQ(scenario::findLabel(""), -1);
  }
}

TEST_F(LabelIndex, FreeAndReloadLeaveOnlyTheLatestEntries) {
  EXPECT_EQ(scenario::findLabel("ANY"), -1) << "nothing loaded yet";
  scenario::freeIndex();
  EXPECT_EQ(scenario::labelIndex.count, 0) << "freeing an empty index";

  files_.writeIndex({{"FIRST", 1}, {"SHARED", 2}, {"ONLYOLD", 3}});
  scenario::loadIndex();
  EXPECT_EQ(scenario::findLabel("ONLYOLD"), 3);

  files_.writeIndex({{"SHARED", 20}});
  scenario::loadIndex();
  EXPECT_EQ(scenario::labelIndex.count, 1);
  EXPECT_EQ(scenario::findLabel("SHARED"), 20);
  EXPECT_EQ(scenario::findLabel("ONLYOLD"), -1);
  EXPECT_EQ(scenario::findLabel("FIRST"), -1);

  scenario::freeIndex();
  EXPECT_EQ(scenario::labelIndex.count, 0);
  EXPECT_EQ(scenario::findLabel("SHARED"), -1);
}

TEST_F(LabelIndex, UnreadableIndexFileStopsTheReaderNamingIt) {
  state::options.noCol = true;
  ScenarioFiles missing("NOINDEX");
  ScenarioFiles directory("ADIR");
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
    const testing_support::RunResult run = testing_support::runInChild([] {
      scenario::loadIndex();
      return 0;
    });
    EXPECT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, 255);
    const std::string name = row.files->name() + ".KTJ";
    EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\r\n"), run.output.size() - 2) << "one line: " << run.output;
  }
}

}  // namespace

// Lookups in a full-sized index go through the block scan: labels whose
// padded bytes look alike, matches at block edges and in the tail, for the
// portable scan and for the wide one.
TEST_F(LabelIndex, BlockScanFindsTheFirstExactMatchAnywhere) {
  std::vector<IndexRecord> records = numberedRecords(300);
  records[63] = {"EDGE63", 7063};
  records[64] = {"EDGE64", 7064};
  records[70] = {"AB\0"s, 7070};        // the same padded bytes as "AB", one byte longer
  records[71] = {"ABCDEFGH", 7071, 9};  // the bytes of "ABCDEFGH" but length 9
  records[140] = {"AB", 7140};
  records[141] = {"AB", 7141};
  records[200] = {"ABCDEFGH", 7200};
  records.push_back({"TAIL", 7300});
  files_.writeIndex(records);
  scenario::loadIndex();

  const std::vector<LookupRow> rows = {
      {"L0", 0, "the first entry"},
      {"EDGE63", 7063, "the last entry of a block"},
      {"EDGE64", 7064, "the first entry of the next block"},
      {"AB", 7140, "a look-alike earlier in the scan is passed over"},
      {"AB\0"s, 7070, "the longer look-alike is found itself"},
      {"ABCDEFGH", 7200, "a record of length 9 never matches"},
      {"L299", 2990, "the last full-block entry before the tail"},
      {"TAIL", 7300, "an entry in the incomplete last block"},
      {"L300", -1, "no such label"},
  };
  for (bool portable : {true, false}) {
    scenario::usePortableScan(portable);
    expectLookups(rows, portable ? " (portable scan)" : " (wide scan)");
  }
  scenario::usePortableScan(false);
}
