/*
 * Tests the process's own console over pipes and captured output, with no terminal involved. Each
 * case runs its console calls in a child, because the console's buffer and input belong to the
 * whole process and endProcess does not return. The parent then judges the child by its exit code,
 * its output and, where buffering matters, the separate writes. Inside a child the order of calls
 * counts: a key or line read pushes out what was written before it, and each read goes on where
 * the last one stopped.
 */
#include "platform/host_console.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace {

using testing_support::runInChild;
using testing_support::RunResult;

// A child whose standard input holds `input` and whose standard output keeps
// each write the console makes apart, in RunResult::writes.
testing_support::RunOptions keysIn(const std::string& input) {
  testing_support::RunOptions options;
  options.input = input;
  options.outputPerWrite = true;
  return options;
}

// Writes each key read as a decimal number and a space; at the end of the
// keys, ends as the reader then ends.
void echoKeys(int count) {
  // `count` is an upper limit: the end of input or Ctrl-C comes back negative and ends the child
  // with 255, so nothing the caller does after echoKeys is reached. Key 0 is an ordinary key and
  // prints "0 ".
  for (int i = 0; i < count; ++i) {
    const int key = platform::readKeyByte(platform::processHost());
    if (key < 0) platform::endProcess(platform::processHost(), 255);
    platform::writeOutput(platform::processHost(), std::to_string(key) + " ");
  }
}

TEST(HostConsole, PipedKeysArriveInOrderAndNothingIsDiscarded) {
  // Keys written all at once stand in for type-ahead; on a pipe none of it
  // may be lost, or scripted readings would go astray.
  RunResult run = runInChild(
      [] {
        // Six reads for six bytes, so the end of input is not met. The length 6 given with the
        // literal below keeps its NUL and the "Y" after it, which arrive as 0 and 89.
        echoKeys(6);
        return 0;
      },
      keysIn(std::string("12\r\x1b\x00Y", 6)));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "49 50 13 27 0 89 ");
}

TEST(HostConsole, EndOfInputOrCtrlCAtAKeyEndsWith255AfterThePendingOutput) {
  struct Case {
    std::string input;
    std::string expectedOutput;
    const char* note;
  };
  // "7\x03" and "8" are separate literals because a hex escape takes every hex digit that follows
  // it, and 8 is one.
  const Case cases[] = {
      {"", "prompt ", "input empty from the start"},
      {"7", "prompt 55 ", "input ends after one key"},
      {"7\x03"
       "8",
       "prompt 55 ", "Ctrl-C ends before the key after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult run = runInChild(
        [] {
          platform::writeOutput(platform::processHost(), "prompt ");
          // Three keys are more than any case supplies before its end, so the child must end
          // inside this call.
          echoKeys(3);
          platform::writeOutput(platform::processHost(), "never shown");
          return 0;
        },
        keysIn(c.input));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, c.expectedOutput);
  }
}

TEST(HostConsole, PipedLinesEndAtLineFeedWithoutTheCarriageReturnBeforeIt) {
  struct Case {
    std::string input;
    std::string expectedLine;
    const char* note;
  };
  // The 9 after each line feed is the next key. It must print as 57, which shows that the line
  // read took the LF and nothing beyond it.
  const Case cases[] = {
      {"abc\n9", "abc", "LF alone"},
      {"abc\r\n9", "abc", "CR LF"},
      {"\r\n9", "", "empty line in CR LF"},
      {"\n9", "", "empty line"},
      {"a\rb\r\r\n9", "a\rb\r", "only the CR right before LF goes"},
      {"  x y \n9", "  x y ", "blanks are kept"},
      {std::string("\x82\xa0\x83\x41\n9"), "\x82\xa0\x83\x41", "Shift-JIS bytes unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult run = runInChild(
        [] {
          // Starts out false, so "ok" in the output proves that the read set it.
          bool representable = false;
          std::string line;
          if (!platform::readInputLine(platform::processHost(), &line, &representable)) return 1;
          platform::writeOutput(platform::processHost(),
                                "[" + line + "]" + (representable ? "ok" : "bad"));
          // The key after the line comes from the same input.
          echoKeys(1);
          return 0;
        },
        keysIn(c.input));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "[" + c.expectedLine + "]ok57 ");
  }
}

TEST(HostConsole, LineEndedByEndOfInputOrHoldingCtrlCEndsWith255) {
  struct Case {
    std::string input;
    const char* note;
  };
  // The last input is split after \x03 because b and c are hex digits and would join the escape.
  const Case cases[] = {
      {"", "no input"},
      {"abc", "end of input mid-line"},
      {"abc\r", "end of input after CR"},
      {"a\x03"
       "bc\n",
       "Ctrl-C inside the line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    RunResult run = runInChild(
        [] {
          platform::writeOutput(platform::processHost(), "->");
          bool representable = false;
          std::string line;
          if (!platform::readInputLine(platform::processHost(), &line, &representable))
            platform::endProcess(platform::processHost(), 255);
          platform::writeOutput(platform::processHost(), "never shown");
          return 0;
        },
        keysIn(c.input));
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "->");
  }
}

// What a host that runs readings inside itself supplies is read as a pipe
// is, in place of standard input and of what was read from it before, and
// its end says nothing on standard error.
TEST(HostConsole, SuppliedInputTakesThePlaceOfStandardInput) {
  // From "xyz" only the x (120) is read; y and z must vanish once input is supplied. Then "ab" is
  // the line, c and d print as 99 and 100, and the third key read meets the end, giving 255.
  RunResult run = runInChild(
      [] {
        echoKeys(1);
        platform::supplyInput(platform::processHost(), "ab\ncd");
        bool representable = false;
        std::string line;
        if (!platform::readInputLine(platform::processHost(), &line, &representable)) return 1;
        platform::writeOutput(platform::processHost(), "[" + line + "]");
        echoKeys(3);
        return 0;
      },
      keysIn("xyz"));
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "120 [ab]99 100 ");
  EXPECT_EQ(run.errors, "");
}

TEST(HostConsole, PipedOutputIsTheBytesAsGivenInOneWritePerKeyRead) {
  // A scene: erase, colour, Shift-JIS text with a cut lead byte, the white
  // reset. Off a terminal nothing may be added or converted.
  const std::string scene = std::string("\x1b[2J\x1b[31m\x82\xa0\x5c\x7e\x81\r\n") + "\x1b[37m";
  RunResult run = runInChild(
      [&scene] {
        // Fed a byte at a time, so a single write of the whole scene can come only from buffering.
        for (char byte : scene)
          platform::writeOutput(platform::processHost(), std::string_view(&byte, 1));
        // This read pushes out the scene, making it the first write; "end" is left for the second.
        platform::readKeyByte(platform::processHost());
        platform::writeOutput(platform::processHost(), "end");
        return 0;
      },
      keysIn("1"));
  EXPECT_EQ(run.exitCode, 0);
  // Fatal on a mismatch, since the lines below index both writes.
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0], scene);
  EXPECT_EQ(run.writes[1], "end");
}

TEST(HostConsole, OutputBeyondTheBufferIsWrittenWhenFullAndKeepsItsOrder) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  RunResult run = runInChild(
      [&big] {
        // 70000 bytes overrun the 65536-byte buffer, forcing one full write; the 4464 left over
        // and the next 30000 leave together at the flush, 34464 bytes in the second write.
        platform::writeOutput(platform::processHost(), big.substr(0, 70000));
        platform::writeOutput(platform::processHost(), big.substr(70000));
        platform::flushOutput(platform::processHost());
        platform::flushOutput(platform::processHost());  // nothing pending: no empty write
        return 0;
      },
      keysIn(""));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, big);
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0].size(), 64u * 1024u);
}

TEST(HostConsole, EndProcessWritesPendingOutputAndGivesTheCode) {
  for (int code : {0, 255}) {
    SCOPED_TRACE(code);
    // The return type is spelt out because the body has no return statement to deduce int from.
    RunResult run = runInChild(
        [code]() -> int {
          platform::writeOutput(platform::processHost(), "last words");
          platform::endProcess(platform::processHost(), code);
        },
        keysIn(""));
    EXPECT_EQ(run.exitCode, code);
    EXPECT_EQ(run.output, "last words");
  }
}

TEST(HostConsole, WriteBeyondTheFileSizeLimitFailsInsteadOfKillingTheReader) {
  testing_support::TempDir dir;
  const std::string path = dir.file("limited");
  RunResult run = runInChild(
      [&path] {
        // The limit binds the child alone. Passing it raises SIGXFSZ, whose default action kills
        // the process, so write can report EFBIG only if that signal does not end the child.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char bytes[64] = {};
        // Fills the file exactly to the limit. A write that merely crossed it would be cut short
        // and still succeed; the next one starts at the limit, where no byte fits.
        ssize_t done = ::write(fd, bytes, 16);
        ssize_t beyond = ::write(fd, bytes, sizeof bytes);
        platform::writeOutput(platform::processHost(),
                              done == 16 && beyond < 0 && errno == EFBIG ? "refused" : "other");
        return 0;
      },
      keysIn(""));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "refused");
}

TEST(HostConsole, CapturedOutputGoesToTheStringNotToStandardOutput) {
  RunResult run = runInChild(
      [] {
        std::string captured;
        platform::captureOutput(platform::processHost(), &captured);
        platform::writeOutput(platform::processHost(), "\x1b[2J\x82\xa0");
        // Must come while the string is set, since output reaches it on a flush.
        platform::flushOutput(platform::processHost());
        // Ends the capture before the verdict is written, so the verdict goes to standard output,
        // where the parent can see it; `captured` itself exists only in the child.
        platform::captureOutput(platform::processHost(), nullptr);
        platform::writeOutput(platform::processHost(),
                              captured == "\x1b[2J\x82\xa0" ? "captured" : "lost");
        return 0;
      },
      keysIn(""));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "captured");
}

}  // namespace
