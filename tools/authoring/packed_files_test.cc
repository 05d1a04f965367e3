/*
 * Checks that a scenario comes through packing, unpacking, formatting and packing again with the
 * same bytes, and that altered packed files are noticed. Scenarios built in place or parsed from
 * the sample source go through pack, and the story and index bytes, whole or changed, then go to
 * readPacked and unpack. Round trips are compared on the packed bytes, not on Scenario objects, so
 * a difference that leaves the files alike does not count. One test writes the files to a
 * temporary directory and loads them back by base name.
 */
#include "authoring/packed_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "authoring/source_format.h"
#include "support/temp_dir.h"

namespace authoring {
namespace {

using testing_support::sjis;

// The build has to define ZODEDU_SOURCE_DIR as the root of the source tree, so that the sample is
// found whatever the working directory is.
std::string sampleSource() {
  return testing_support::readFile(std::string(ZODEDU_SOURCE_DIR) + "/samples/toudai.src");
}

// Pack, dump (unpack and format), pack again: the same bytes.
void expectRoundTrip(const Scenario& scenario) {
  PackedScenario packed = pack(scenario);
  Scenario unpacked;
  std::string problem;
  // A failed ASSERT leaves this helper but not the test that called it, so FixturesRoundTrip still
  // goes on to its next case.
  ASSERT_TRUE(unpack(readPacked(packed.story, packed.index), &unpacked, &problem)) << problem;
  std::string source;
  SourceError error;
  ASSERT_TRUE(formatSource(unpacked, &source, &error)) << error.message;
  Scenario reparsed;
  ASSERT_TRUE(parseSource(source, &reparsed, &error)) << error.line << ": " << error.message;
  PackedScenario again = pack(reparsed);
  EXPECT_EQ(packed.story, again.story);
  EXPECT_EQ(packed.index, again.index);
  EXPECT_EQ(packed.freshUserFile, again.freshUserFile);
}

TEST(PackedFiles, SampleRoundTrips) {
  Scenario scenario;
  SourceError error;
  ASSERT_TRUE(parseSource(sampleSource(), &scenario, &error))
      << error.line << ": " << error.message;
  expectRoundTrip(scenario);
}

TEST(PackedFiles, FixturesRoundTrip) {
  struct Case {
    Scenario scenario;
    const char* note;
  };
  Scenario full;
  full.title = sjis("題名");
  full.textVersion = 20105;
  full.parameters[0] = {sjis("名前"), sjis("山田 太郎")};
  // An empty name and a value with outer spaces can be written only as quoted fields. Setting
  // index 3 also makes the formatter write the parameters at 1 and 2, because @@param lines fill
  // the slots in order.
  full.parameters[3] = {"", " x "};
  // The line "@@title" has to come out as "@@@title", or it would be read back as a directive.
  // Empty and blank lines must stay scene lines, and B stands between two scenes that have lines.
  full.scenes = {{"A", {"@@title", "", "  ", "/"}}, {"B", {}}, {"C", {"?END", "A", ""}}};
  // B has no line of its own, so its place in the story is also where the defaults block begins.
  Scenario emptyLast;
  emptyLast.scenes = {{"A", {"/"}}, {"B", {}}};
  // A and B both begin at offset 0 here, with no line between them to tell them apart.
  Scenario emptyFirst;
  emptyFirst.scenes = {{"A", {}}, {"B", {"/"}}};
  Scenario onlyEmpty;
  onlyEmpty.scenes = {{"A", {}}};
  const std::vector<Case> cases = {
      {full, "every kind of field"},
      {emptyLast, "a last scene without lines"},
      {emptyFirst, "a first scene without lines"},
      {onlyEmpty, "one scene without lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    expectRoundTrip(c.scenario);
  }
}

TEST(PackedFiles, ReadsLinesAndRecords) {
  Scenario scenario;
  scenario.scenes = {{"START", {"ab", ""}}, {"ABCDEFGH", {"/"}}};
  scenario.textVersion = 10112;
  PackedScenario packed = pack(scenario);
  PackedFiles files = readPacked(packed.story, packed.index);
  // A story line is a length byte and then its text: "ab" takes bytes 0 to 2, the empty line byte
  // 3 and "/" bytes 4 and 5. The defaults block follows at 6, which is the value expected for
  // KTBALTER below. The KTBVER record holds the text version in place of an offset.
  ASSERT_EQ(3 + kDefaultsBlockLines, files.lineCount());
  EXPECT_EQ(0, files.lineOffset(0));
  EXPECT_EQ(3, files.lineOffset(1));
  EXPECT_EQ(4, files.lineOffset(2));
  EXPECT_EQ("ab", files.text(0));
  EXPECT_EQ("", files.text(1));
  EXPECT_EQ(4, files.find("ABCDEFGH"));
  EXPECT_EQ(4, files.find("ABCDEFGHI"));  // keys count with their first 8 bytes
  EXPECT_EQ(10112, files.find("KTBVER"));
  EXPECT_EQ(6, files.find("KTBALTER"));
  EXPECT_EQ(-1, files.find("abcdefgh"));
  // Offset 4 is the length byte of "/", the third line, while 5 lies inside that line and so
  // belongs to no line start.
  EXPECT_EQ(2, files.lineAt(4));
  EXPECT_EQ(-1, files.lineAt(5));
  EXPECT_EQ(-1, files.cutLineOffset);
}

// Past a few million lines only every so many lines' places are kept, and
// the rest are found by reading on from them: every line is still where it
// is, in whatever order lines are asked for.
TEST(PackedFiles, FindsLinesWhereFewPlacesAreKept) {
  // Empty lines, and "ab" on every thousandth from line 0 on.
  constexpr int kLines = 17 * 1000 * 1000;
  // A zero byte is a line of length 0, so this is kLines empty lines with one byte each.
  std::string story(kLines, '\0');
  // Working from the back keeps the positions still to be replaced unshifted, so byte i is still
  // line i when its turn comes. "\2ab" is a length byte of 2 and two letters.
  for (int i = kLines - 1000; i >= 0; i -= 1000) story.replace(i, 1, "\2ab");
  PackedFiles files = readPacked(std::move(story), "");
  ASSERT_EQ(kLines, files.lineCount());
  auto offsetOf = [](int i) { return i + 2 * std::int64_t{i == 0 ? 0 : (i - 1) / 1000 + 1}; };
  for (int i : {kLines - 1, 0, 16777216, 16777215, 5000, 5001, 12345678, kLines - 1000, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(offsetOf(i), files.lineOffset(i));
    EXPECT_EQ(i % 1000 == 0 ? "ab" : "", files.text(i));
    EXPECT_EQ(i, files.lineAt(offsetOf(i)));
    if (i % 1000 == 0) {
      EXPECT_EQ(-1, files.lineAt(offsetOf(i) + 1));
      // The next line starts at offset + 3, so a search from offset + 2, the last byte of "ab",
      // must skip ahead to it.
      EXPECT_EQ(i + 1, files.firstLineFrom(offsetOf(i) + 2));
    }
  }
  // At the end of the story no line is left to start, and the answer is the line count.
  EXPECT_EQ(kLines, files.firstLineFrom(offsetOf(kLines)));
}

// Files the packer would not write: the dump still gives the nearest
// source, and says that packing it will not give the same files.
TEST(PackedFiles, UnpackSaysWhenTheFilesDifferFromAPack) {
  Scenario scenario;
  scenario.scenes = {{"A", {"one", "/"}}, {"B", {"two", "/"}}};
  const PackedScenario good = pack(scenario);
  // Index records are 13 bytes each. In this pack 0 and 1 are scenes A and B, 2 is KTBALTER and 3
  // is KTBVER.
  auto record = [&](int n) { return good.index.substr(13 * n, 13); };
  struct Case {
    std::function<void(PackedScenario*)> change;
    const char* note;
  };
  const std::vector<Case> cases = {
      {[&](PackedScenario* p) { p->index = record(1) + record(0) + record(2) + record(3); },
       "scenes listed out of story order"},
      {[&](PackedScenario* p) { p->index = record(0) + record(1) + record(2); },
       "no KTBVER record"},
      {[&](PackedScenario* p) { p->index = record(0) + record(1) + record(3); },
       "no KTBALTER record"},
      {[&](PackedScenario* p) { p->index = record(0) + record(1) + record(3) + record(2); },
       "the reserved records swapped"},
      {[&](PackedScenario* p) { p->index = record(1) + record(2) + record(3); },
       "lines before the first scene the index names"},
      {[&](PackedScenario* p) { p->story.resize(p->story.size() - 1); }, "a cut story file"},
      {[&](PackedScenario* p) { p->index += record(0); }, "a label twice"},
      {[&](PackedScenario* p) { p->index.insert(13, encodeIndexRecord("FAR", 100000)); },
       "a scene beyond the end of the story"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    PackedScenario changed = good;
    c.change(&changed);
    Scenario unpacked;
    std::string problem;
    EXPECT_FALSE(unpack(readPacked(changed.story, changed.index), &unpacked, &problem));
    EXPECT_FALSE(problem.empty());
    std::string source;
    SourceError error;
    // Even when unpack returns false it must leave a scenario that can be formatted, since a dump
    // of such files still has to show something.
    EXPECT_TRUE(formatSource(unpacked, &source, &error)) << error.message;
  }
}

// Filler bytes after a label mean nothing to a reader: the source packs back
// to files that read the same, and the dump says so in a note.
TEST(PackedFiles, OtherFillerIsOnlyANote) {
  Scenario scenario;
  scenario.scenes = {{"A", {"one", "/"}}, {"B", {"two", "/"}}};
  PackedScenario packed = pack(scenario);
  std::string index = packed.index;
  // Record 1 starts at byte 13, and one byte stands before its label, so "B" is at 14 and its
  // filler starts at 15. The note counts records from 1 and calls this one record 2.
  index[13 + 2] = '\0';  // the first byte after the label "B"
  Scenario unpacked;
  std::string problem, note;
  EXPECT_TRUE(unpack(readPacked(packed.story, index), &unpacked, &problem, &note)) << problem;
  EXPECT_NE(std::string::npos, note.find("record 2 has filler bytes")) << note;
  EXPECT_EQ(packed.index, pack(unpacked).index);
  // The same note string is passed again while it still holds the first message, so this also
  // checks that unpack empties it.
  EXPECT_TRUE(unpack(readPacked(packed.story, packed.index), &unpacked, &problem, &note));
  EXPECT_EQ("", note);
}

// A dump of a cut story file never claims to give the same files back.
TEST(PackedFiles, EveryCutStoryFileIsNotExact) {
  Scenario scenario;
  SourceError error;
  ASSERT_TRUE(parseSource(sampleSource(), &scenario, &error)) << error.message;
  PackedScenario packed = pack(scenario);
  // The loop stops one byte short of the full size, because the whole file is the one length that
  // does unpack exactly.
  for (std::size_t size = 0; size < packed.story.size(); ++size) {
    SCOPED_TRACE("story cut to " + std::to_string(size) + " bytes");
    Scenario unpacked;
    std::string problem;
    EXPECT_FALSE(
        unpack(readPacked(packed.story.substr(0, size), packed.index), &unpacked, &problem));
  }
}

TEST(PackedFiles, WritesAndLoadsByBaseName) {
  testing_support::TempDir dir;
  Scenario scenario;
  scenario.title = sjis("題");
  scenario.scenes = {{"A", {"/"}}};
  PackedScenario packed = pack(scenario);
  std::string message;
  ASSERT_TRUE(writePacked(dir.file("sub/STORY"), packed, &message)) << message;
  // Every user file starts out with the same bytes, those of freshUserFile.
  for (const char* extension : {".K01", ".K02", ".K03", ".K04"}) {
    EXPECT_EQ(packed.freshUserFile, dir.read(std::string("sub/STORY") + extension)) << extension;
  }
  std::string story, index;
  ASSERT_TRUE(loadPacked(dir.file("sub/STORY"), &story, &index, &message)) << message;
  EXPECT_EQ(packed.story, story);
  EXPECT_EQ(packed.index, index);
  EXPECT_FALSE(loadPacked(dir.file("sub/OTHER"), &story, &index, &message));
  EXPECT_NE(std::string::npos, message.find("OTHER.KTB"));
}

}  // namespace
}  // namespace authoring
