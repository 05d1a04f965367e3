/*
 * Checks the exact bytes the console primitives write and the exit codes they end with. Calls that
 * return run in this process, with the host's output captured in a string and compared step by
 * step. Calls that can end the process run in a child, whose output and exit code are compared
 * afterwards. The session, the reader and the options are globals, so a Captured restarts the
 * reader before a test changes them.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "interpreter/reading.h"
#include "platform/host_console.h"
#include "state/reader_state.h"
#include "support/run_binary.h"
#include "support/scenario_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using testing_support::sjis;
using testing_support::visible;

// Captures what the console writes for the life of the object, on a reader
// state at its start values.
class Captured {
 public:
  Captured() {
    interpreter::beginReading(testing_support::testStory());
    platform::captureOutput(platform::processHost(), &bytes_);
  }
  // Detaches the buffer while it still exists: bytes_ is destroyed after this body, and the host
  // must not keep a pointer to it.
  ~Captured() { platform::captureOutput(platform::processHost(), nullptr); }
  // Everything written so far.
  const std::string& bytes() {
    // The flush comes first, so that output the host still holds is counted too.
    platform::flushOutput(platform::processHost());
    return bytes_;
  }
  // Everything written since the last call.
  std::string take() {
    // Copies before clearing, so that each comparison sees just the bytes of the call before it.
    std::string all = bytes();
    bytes_.clear();
    return all;
  }

 private:
  std::string bytes_;
};

TEST(Console, ColourNumbersMapToTheirSequences) {
  struct Row {
    int colour;
    const char* sequence;
    const char* note;
  } rows[] = {
      {1, "\x1b[34m", "blue"},
      {9, "\x1b[34m", "9 is 1 again"},
      {2, "\x1b[31m", "red"},
      {10, "\x1b[31m", "10 is 2 again"},
      {3, "\x1b[35m", "magenta"},
      {11, "\x1b[35m", "11 is 3 again"},
      {4, "\x1b[32m", "green"},
      {12, "\x1b[32m", "12 is 4 again"},
      {5, "\x1b[36m", "cyan"},
      {13, "\x1b[36m", "13 is 5 again"},
      {6, "\x1b[33m", "yellow"},
      {14, "\x1b[33m", "14 is 6 again"},
      {0, "\x1b[37m", "0 is white"},
      {7, "\x1b[37m", "7 is white"},
      {8, "\x1b[37m", "8 is white"},
      {15, "\x1b[37m", "15 is white"},
      {16, "\x1b[37m", "the default"},
      {255, "\x1b[37m", "the top of a byte"},
      {-1, "\x1b[37m", "negative"},
      {257, "\x1b[37m", "257 is not 1"},
      {999, "\x1b[37m", "a scene's largest"},
  };
  Captured out;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    EXPECT_EQ(console::colourSequence(row.colour), row.sequence);
    console::setColour(state::session, row.colour);
    EXPECT_EQ(out.take(), row.sequence);
    // The sequence follows the whole number, the stored value just its low byte: 257 writes white
    // yet stores 1, 999 stores 231 and -1 stores 255.
    EXPECT_EQ(state::reader.textColour, static_cast<std::uint8_t>(row.colour & 0xff));
  }
}

TEST(Console, NoColWritesNoColourButStillStoresIt) {
  Captured out;
  state::options.noCol = true;
  console::setColour(state::session, 4);
  EXPECT_EQ(state::reader.textColour, 4);
  console::setColour(state::session, 300);
  // 300 does not fit the byte, so 44 is stored, even though nothing is written.
  EXPECT_EQ(state::reader.textColour, 300 - 256);
  EXPECT_EQ(out.bytes(), "");
}

TEST(Console, ClearScreenErasesOrWritesFiveEmptyLines) {
  Captured out;
  console::clearScreen(state::session);
  EXPECT_EQ(out.take(), "\x1b[2J");
  state::options.noCls = true;
  console::clearScreen(state::session);
  EXPECT_EQ(out.take(), "\r\n\r\n\r\n\r\n\r\n");
}

TEST(Console, LinesEndWithCrLfAndWritesWithNothing) {
  Captured out;
  console::write(state::session, sjis("終了します."));
  console::writeLine(state::session, "TITLE : x");
  console::writeLine(state::session, "");
  EXPECT_EQ(out.bytes(), sjis("終了します.") + "TITLE : x\r\n\r\n");
}

TEST(Console, ConfirmTakesOnlyYesOrNoAndShowsNoKey) {
  const std::string prompt = sjis("よろしいですか？（Y/N)");
  struct Row {
    // A std::string and not a C string, because one row holds a zero byte that would otherwise cut
    // the keys short before the final y.
    std::string keys;
    int expected;  // 1 for yes, 2 for no, 255 when the keys ran out
    const char* note;
  } rows[] = {
      {"Y", 1, "Y"},
      {"y", 1, "y"},
      {"N", 2, "N"},
      {"n", 2, "n"},
      {"\r \x1b"
       "05qx\x00y"s,
       1, "Enter, space, Escape, digits and letters are dropped"},
      {"yn", 1, "the first answer counts"},
      {"\r\r", 255, "no answer before the input ends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    testing_support::RunOptions options;
    options.input = row.keys;
    // A child is needed because the row whose keys run out ends its process in endWithStop, with
    // the recorded code 255. The answers come back as exit codes 1 and 2.
    testing_support::RunResult run = testing_support::runInChild(
        [] {
          bool yes = false;
          if (!console::confirm(state::session, &yes)) console::endWithStop(state::session);
          return yes ? 1 : 2;
        },
        options);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, row.expected);
    // The line is ended by an answer. When the input runs out first, the prompt stays the last
    // thing written, with neither CR LF nor colour reset.
    std::string expected = row.expected == 255 ? prompt : prompt + "\r\n";
    EXPECT_EQ(run.output, expected) << visible(run.output);
  }
}

TEST(Console, ExitProgramResetsTheColourUnlessNoCol) {
  struct Row {
    bool noCol;
    std::uint8_t code;
    bool viaErrorStop;
    std::string expected;
    const char* note;
  } rows[] = {
      {false, 0, false, "\x1b[37m", "exit 0"},
      {true, 0, false, "", "exit 0 under -NOCOL"},
      {false, 255, true, "no such label\r\n\x1b[37m", "an error stop"},
      {true, 255, true, "no such label\r\n", "an error stop under -NOCOL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note);
    testing_support::RunResult run = testing_support::runInChild([&row]() -> int {
      interpreter::beginReading(testing_support::testStory());
      state::options.noCol = row.noCol;
      // errorStop does not return, so exitProgram below is reached just by the rows without it.
      // Both ways must treat the colour reset alike, after the message if there is one.
      if (row.viaErrorStop) console::errorStop("no such label");
      console::exitProgram(state::session, row.code);
    });
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exitCode, row.code);
    EXPECT_EQ(run.output, row.expected) << visible(run.output);
  }
}

}  // namespace
