// Runs a program, or a piece of this test process, in a child with given
// arguments, working directory, standard input and limits, and collects what
// it wrote and how it ended. A child that hangs is killed after a time-out so
// that the test fails instead of blocking. Owns no globals.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
  // Arguments after the program name, passed as they are.
  std::vector<std::string> args;
  // Empty: the working directory of the test.
  std::string workingDirectory;
  // Bytes on standard input; the input ends after them.
  std::string input;
  // Standard input closed altogether instead of a pipe.
  bool closeInput = false;
  // A file-size limit (RLIMIT_FSIZE) in bytes, with SIGXFSZ ignored, so
  // that a write past it fails with EFBIG instead of killing the child.
  // Negative: no limit.
  long long fileSizeLimit = -1;
  // The child is killed when it has not ended after this many seconds.
  int timeoutSeconds = 60;
  // Runs in the child after the above is set up, before the program starts.
  std::function<void()> childSetup;
  // Standard output a packet socket instead of a pipe, so that each write(2)
  // the child makes arrives whole and on its own in RunResult::writes.
  bool outputPerWrite = false;
  // A run that waits on the test half-way: the input stays open after
  // `input` until standard output first holds `waitFor`; then `act` runs in
  // the test, `inputAfter` is sent and the input ends. When the child ends
  // before `waitFor` shows, `act` never runs.
  struct Pause {
    std::string waitFor;
    std::function<void()> act;
    std::string inputAfter;
  };
  std::optional<Pause> pause;
};

struct RunResult {
  // False when the child could not be started; `error` says why.
  bool started = false;
  std::string error;
  std::string output;  // every byte written to standard output
  std::string errors;  // every byte written to standard error
  // With outputPerWrite: the bytes of `output` again, one element per write.
  std::vector<std::string> writes;
  // The exit status, or -1 when a signal ended the child.
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
};

// Runs the executable at `program`; argv[0] is `program` itself.
RunResult runBinary(const std::string& program, const RunOptions& options);
// Runs the reader that this build made.
RunResult runReader(const RunOptions& options);

// Runs `body` in a forked child of this process with the console set up as
// the program's start sets it up; pending output of the parent is written
// out first. The child ends with the code `body` returns, its output written
// out, unless `body` ends the process itself. `options.args` is not used.
RunResult runInChild(const std::function<int()>& body, const RunOptions& options = {});

// The bytes as readable text for failure messages: printable ASCII as is,
// everything else as \xHH, with CR LF shown as \r\n.
std::string visible(const std::string& bytes);

}  // namespace testing_support
