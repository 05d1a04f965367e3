// Runs golden cases: each in a fresh temporary directory, the reader started
// with the case's arguments and keys on a pipe, its whole output, exit code
// and the files it leaves compared byte for byte with the case.
//
//   zodedu_golden CASE.case          one case
//   zodedu_golden DIR                every *.case in DIR, then "N passed, M failed"
//   --binary PATH (first)            another program than the built reader
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "golden/case_file.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace golden {
namespace {

namespace fs = std::filesystem;

// A reader waiting for a key gets the end of its input and stops, so only a
// loop that reads nothing can last; this bound turns it into a failure.
constexpr int kTimeoutSeconds = 10;

// Why the run itself went wrong, or empty.
std::string runFailure(const testing_support::RunResult& run) {
  // The order decides which reason is named: a run that never started has no outcome to look at,
  // and a run stopped for time is reported as that before its signal or exit code is considered.
  if (!run.started) return run.error;
  if (run.timedOut) return "no end after " + std::to_string(kTimeoutSeconds) + " s; killed";
  if (run.signal != 0) return "ended by signal " + std::to_string(run.signal);
  if (run.exitCode == 127) return "could not start the reader or enter its directory";
  return "";
}

// Carries out the steps in order and stops at the first that fails, with its path and the system's
// message in `error`. Since a failure returns at once, `code` is clear whenever a new step begins.
// On success `error` is left untouched.
bool prepare(const Case& c, const std::string& root, std::string* error) {
  std::error_code code;
  for (const SetupStep& step : c.setup) {
    std::string path = root + "/" + step.path;
    switch (step.kind) {
      case SetupStep::Kind::kMkdir:
        fs::create_directories(path, code);
        break;
      case SetupStep::Kind::kFile:
        // A file step needs no mkdir step before it, because missing parent directories are made
        // here. Those that exist already are no error.
        fs::create_directories(fs::path(path).parent_path(), code);
        testing_support::writeFile(path, step.bytes);
        // Reading the file back is how a failed or partial write is noticed, as the write itself
        // reports nothing that is used here.
        if (testing_support::readFile(path) != step.bytes)
          code = std::make_error_code(std::errc::io_error);
        break;
      case SetupStep::Kind::kChmod:
        // The mode is set exactly as given, since the umask does not apply to chmod. A step that
        // takes write permission from a directory belongs after the steps that put files into it.
        if (::chmod(path.c_str(), step.mode) != 0)
          code = std::error_code(errno, std::generic_category());
        break;
    }
    if (code) {
      *error = "cannot prepare " + step.path + ": " + code.message();
      return false;
    }
  }
  return true;
}

// What a file's setup wrote last, for "unchanged".
const std::string* setupContent(const Case& c, const std::string& path) {
  // The last file step with exactly this path text wins. The pointer leads into `c.setup`, so it
  // is good only while the case lives unmodified. It stays null when no file step names the path.
  const std::string* content = nullptr;
  for (const SetupStep& step : c.setup) {
    if (step.kind == SetupStep::Kind::kFile && step.path == path) content = &step.bytes;
  }
  return content;
}

// Both texts in the case notation, the first differing line marked "!".
void printDifference(const std::string& what, const std::vector<std::string>& expectedParts,
                     const std::string& actual) {
  // The parts are rendered one by one with the wildcard line put back between them, so parts "A"
  // and "B" become the three lines A, \*, B.
  std::vector<std::string> want, got = renderLines(actual);
  for (std::size_t i = 0; i < expectedParts.size(); ++i) {
    if (i > 0) want.emplace_back(kAnyLine);
    std::vector<std::string> lines = renderLines(expectedParts[i]);
    want.insert(want.end(), lines.begin(), lines.end());
  }
  // Stops at the first mismatch or at the end of the shorter list, so `first` never exceeds either
  // length. A wildcard accepts any line but an empty one, the same rule `matchesOutput` keeps.
  std::size_t first = 0;
  while (first < want.size() && first < got.size() &&
         (want[first] == got[first] || (want[first] == kAnyLine && !got[first].empty()))) {
    ++first;
  }
  std::printf("  %s differs from line %zu on\n", what.c_str(), first + 1);
  // Long transcripts: a window around the difference.
  std::size_t from = first > 6 ? first - 6 : 0;
  auto show = [&](const char* title, const std::vector<std::string>& lines) {
    std::printf("  --- %s (%zu lines)\n", title, lines.size());
    std::size_t to = std::min(lines.size(), first + 7);
    if (from > 0) std::printf("       ...\n");
    for (std::size_t i = from; i < to; ++i) {
      std::printf("  %c%4zu %s\n", i == first ? '!' : ' ', i + 1, lines[i].c_str());
    }
    // This list ran out where the other may go on, so there is no line to mark.
    if (first >= lines.size()) std::printf("  !     (ends here)\n");
    if (to < lines.size()) std::printf("       ...\n");
  };
  show("expected", want);
  show("actual", got);
}

// Runs one case; prints what failed and returns false.
bool runCase(const std::string& binary, const std::string& casePath) {
  std::string name = fs::path(casePath).stem().string();
  std::string text = testing_support::readFile(casePath);
  Case c;
  std::string error;
  if (text.empty() || !parseCase(name, text, &c, &error)) {
    std::printf("FAIL %s: %s\n", name.c_str(),
                text.empty() ? "empty or unreadable case" : error.c_str());
    return false;
  }
  // Has to outlive the run, since the checks and the printed differences below still read files
  // under it.
  testing_support::TempDir directory;
  if (directory.path().empty() || !prepare(c, directory.path(), &error)) {
    std::printf("FAIL %s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  std::string start = directory.path();
  // Only the reader's start moves. Setup and check paths stay relative to the case directory, and
  // a setup step has to create this one.
  if (!c.workingDirectory.empty()) start += "/" + c.workingDirectory;
  testing_support::RunOptions options;
  options.args = c.arguments;
  options.workingDirectory = start;
  options.input = c.keys;
  options.timeoutSeconds = kTimeoutSeconds;
  testing_support::RunResult run = testing_support::runBinary(binary, options);

  // Problems are collected instead of returning at the first, so one run tells everything that
  // went wrong. A run that timed out can therefore also list its exit code and output.
  std::vector<std::string> problems;
  std::string failure = runFailure(run);
  if (!failure.empty()) problems.push_back(failure);
  if (run.exitCode != c.exitCode) {
    problems.push_back("exit code " + std::to_string(run.exitCode) + ", expected " +
                       std::to_string(c.exitCode));
  }
  bool outputDiffers = !matchesOutput(c.outputParts, run.output);
  if (outputDiffers) problems.push_back("output differs");
  std::vector<const FileCheck*> filesDiffering;
  for (const FileCheck& check : c.checks) {
    std::string path = directory.path() + "/" + check.path;
    bool exists = fs::exists(path);
    if (check.kind == FileCheck::Kind::kAbsent) {
      if (exists) problems.push_back(check.path + " exists");
      continue;
    }
    // Null only for an "unchanged" check whose path no file step wrote.
    const std::string* want =
        check.kind == FileCheck::Kind::kExpect ? &check.bytes : setupContent(c, check.path);
    if (want == nullptr) {
      problems.push_back(check.path + ": unchanged, but the case never wrote it");
    } else if (!exists) {
      problems.push_back(check.path + " is missing");
    } else if (testing_support::readFile(path) != *want) {
      problems.push_back(check.path + " differs");
      filesDiffering.push_back(&check);
    }
  }
  if (problems.empty()) {
    std::printf("PASS %s\n", name.c_str());
    return true;
  }
  std::printf("FAIL %s:", name.c_str());
  for (const std::string& problem : problems) std::printf(" [%s]", problem.c_str());
  std::printf("\n");
  if (outputDiffers) printDifference("output", c.outputParts, run.output);
  for (const FileCheck* check : filesDiffering) {
    const std::string* want =
        check->kind == FileCheck::Kind::kExpect ? &check->bytes : setupContent(c, check->path);
    // A single part, so no wildcard line is inserted: file content has to match in full.
    printDifference(check->path, {*want},
                    testing_support::readFile(directory.path() + "/" + check->path));
  }
  // Standard error is shown as a hint for failed cases, but does not itself decide the result.
  if (!run.errors.empty()) std::printf("  standard error:\n%s\n", run.errors.c_str());
  return false;
}

}  // namespace
}  // namespace golden

// Exits with 0 when nothing failed, 1 when a case failed and 2 on wrong usage.
int main(int argc, char** argv) {
  std::string binary = ZODEDU_BINARY;
  std::vector<std::string> targets(argv + 1, argv + argc);
  // Recognized only in first place and with a value after it. Both are removed, so exactly one
  // target must remain.
  if (targets.size() >= 2 && targets[0] == "--binary") {
    binary = targets[1];
    targets.erase(targets.begin(), targets.begin() + 2);
  }
  if (targets.size() != 1) {
    std::fprintf(stderr, "usage: %s [--binary PATH] CASE.case|DIRECTORY\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  if (!fs::is_directory(targets[0])) return golden::runCase(binary, targets[0]) ? 0 : 1;
  std::vector<std::string> cases;
  for (const auto& entry : fs::directory_iterator(targets[0])) {
    if (entry.path().extension() == ".case") cases.push_back(entry.path().string());
  }
  // Directory iteration has no defined order, so sorting keeps the report the same from run to
  // run.
  std::sort(cases.begin(), cases.end());
  int passed = 0, failed = 0;
  for (const std::string& path : cases) (golden::runCase(binary, path) ? passed : failed)++;
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
