#include "platform/host_console.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The same file moved above the standard descriptors, which the test runner
// may have left closed, so that making the child's streams cannot clobber it.
int aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

struct ChildRun {
  int exitCode = -1;
  // One element per write(2) the child made to its standard output.
  std::vector<std::string> writes;
  std::string output() const {
    std::string all;
    for (const std::string& piece : writes) all += piece;
    return all;
  }
};

// Runs `body` in a child whose standard input is a pipe holding `input` and
// whose standard output is a packet socket, so that each write the console
// makes arrives as one packet. The child ends through endProcess(0) when the
// body returns.
ChildRun runConsoleChild(const std::string& input, const std::function<void()>& body) {
  ChildRun run;
  int inputPipe[2];
  int outputSockets[2];
  if (::pipe(inputPipe) != 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, outputSockets) != 0) {
    ADD_FAILURE() << "cannot make the child's streams";
    return run;
  }
  for (int* fd : {&inputPipe[0], &inputPipe[1], &outputSockets[0], &outputSockets[1]}) {
    *fd = aboveStandardStreams(*fd);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inputPipe[0], STDIN_FILENO);
    ::dup2(outputSockets[1], STDOUT_FILENO);
    ::close(inputPipe[0]);
    ::close(inputPipe[1]);
    ::close(outputSockets[0]);
    ::close(outputSockets[1]);
    platform::initConsole();
    body();
    platform::endProcess(0);
  }
  ::close(inputPipe[0]);
  ::close(outputSockets[1]);
  // The inputs here are small enough for the pipe to hold them whole.
  EXPECT_EQ(::write(inputPipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(inputPipe[1]);
  std::vector<char> packet(256 * 1024);
  for (;;) {
    ssize_t got = ::recv(outputSockets[0], packet.data(), packet.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.writes.emplace_back(packet.data(), static_cast<std::size_t>(got));
  }
  ::close(outputSockets[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return run;
}

// Writes each key read as a decimal number and a space.
void echoKeys(int count) {
  for (int i = 0; i < count; ++i) {
    platform::writeOutput(std::to_string(platform::readKeyByte()) + " ");
  }
}

TEST(HostConsole, PipedKeysArriveInOrderAndNothingIsDiscarded) {
  // Keys written all at once stand in for type-ahead; on a pipe none of it
  // may be lost, or scripted readings would go astray.
  ChildRun run = runConsoleChild(std::string("12\r\x1b\x00Y", 6), [] { echoKeys(6); });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output(), "49 50 13 27 0 89 ");
}

TEST(HostConsole, EndOfInputOrCtrlCAtAKeyEndsWith255AfterThePendingOutput) {
  struct Case {
    std::string input;
    std::string expectedOutput;
    const char* note;
  };
  const Case cases[] = {
      {"", "prompt ", "input empty from the start"},
      {"7", "prompt 55 ", "input ends after one key"},
      {"7\x03"
       "8",
       "prompt 55 ", "Ctrl-C ends before the key after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ChildRun run = runConsoleChild(c.input, [] {
      platform::writeOutput("prompt ");
      echoKeys(3);
      platform::writeOutput("never shown");
    });
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output(), c.expectedOutput);
  }
}

TEST(HostConsole, PipedLinesEndAtLineFeedWithoutTheCarriageReturnBeforeIt) {
  struct Case {
    std::string input;
    std::string expectedLine;
    const char* note;
  };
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
    ChildRun run = runConsoleChild(c.input, [] {
      bool representable = false;
      std::string line = platform::readInputLine(&representable);
      platform::writeOutput("[" + line + "]" + (representable ? "ok" : "bad"));
      // The key after the line comes from the same input.
      echoKeys(1);
    });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output(), "[" + c.expectedLine + "]ok57 ");
  }
}

TEST(HostConsole, LineEndedByEndOfInputOrHoldingCtrlCEndsWith255) {
  struct Case {
    std::string input;
    const char* note;
  };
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
    ChildRun run = runConsoleChild(c.input, [] {
      platform::writeOutput("->");
      bool representable = false;
      platform::readInputLine(&representable);
      platform::writeOutput("never shown");
    });
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output(), "->");
  }
}

TEST(HostConsole, PipedOutputIsTheBytesAsGivenInOneWritePerKeyRead) {
  // A scene: erase, colour, Shift-JIS text with a cut lead byte, the white
  // reset. Off a terminal nothing may be added or converted.
  const std::string scene = std::string("\x1b[2J\x1b[31m\x82\xa0\x5c\x7e\x81\r\n") + "\x1b[37m";
  ChildRun run = runConsoleChild("1", [&scene] {
    for (char byte : scene) platform::writeOutput(std::string_view(&byte, 1));
    platform::readKeyByte();
    platform::writeOutput("end");
  });
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0], scene);
  EXPECT_EQ(run.writes[1], "end");
}

TEST(HostConsole, OutputBeyondTheBufferIsWrittenWhenFullAndKeepsItsOrder) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  ChildRun run = runConsoleChild("", [&big] {
    platform::writeOutput(big.substr(0, 70000));
    platform::writeOutput(big.substr(70000));
    platform::flushOutput();
    platform::flushOutput();  // nothing pending: no empty write
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output(), big);
  ASSERT_EQ(run.writes.size(), 2u);
  EXPECT_EQ(run.writes[0].size(), 64u * 1024u);
}

TEST(HostConsole, EndProcessWritesPendingOutputAndGivesTheCode) {
  for (int code : {0, 255}) {
    SCOPED_TRACE(code);
    ChildRun run = runConsoleChild("", [code] {
      platform::writeOutput("last words");
      platform::endProcess(code);
    });
    EXPECT_EQ(run.exitCode, code);
    EXPECT_EQ(run.output(), "last words");
  }
}

TEST(HostConsole, WriteBeyondTheFileSizeLimitFailsInsteadOfKillingTheReader) {
  testing_support::TempDir dir;
  const std::string path = dir.file("limited");
  ChildRun run = runConsoleChild("", [&path] {
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char bytes[64] = {};
    ssize_t done = ::write(fd, bytes, 16);
    ssize_t beyond = ::write(fd, bytes, sizeof bytes);
    platform::writeOutput(done == 16 && beyond < 0 && errno == EFBIG ? "refused" : "other");
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output(), "refused");
}

TEST(HostConsole, CapturedOutputGoesToTheStringNotToStandardOutput) {
  ChildRun run = runConsoleChild("", [] {
    std::string captured;
    platform::captureOutput(&captured);
    platform::writeOutput("\x1b[2J\x82\xa0");
    platform::flushOutput();
    platform::captureOutput(nullptr);
    platform::writeOutput(captured == "\x1b[2J\x82\xa0" ? "captured" : "lost");
  });
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output(), "captured");
}

}  // namespace
