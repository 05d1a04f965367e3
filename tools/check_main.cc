// zodedu-check: finds an author's mistakes in a packed scenario or in its
// source before a reader meets them. Exit code 0 when it found no error
// (notes alone, unless --strict), 1 when it found one, 2 when the input
// cannot be read.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/checker.h"
#include "authoring/messages.h"
#include "authoring/story_input.h"
#include "authoring/walker.h"

namespace {

const authoring::CommandLine kCommandLine = {
    "zodedu-check",
    "DIR/NAME | ARCHIVE [BOOK] | SOURCE.src",
    {
        {"--walk", "N", N_("also read the story N times at random through the reader")},
        {"--seed", "S", N_("the first walk's seed (default: a new one, printed)")},
        {"--readings", "R", N_("readings per walk, each after the last one's end (default 3)")},
        {"--strict", nullptr, N_("fail on notes too, not only on errors")},
    },
    1,
    2,
};

// Returns what usageError returns, so main can end on a bad option value with "return fail(...)".
int fail(const std::string& problem) { return authoring::usageError(kCommandLine, problem); }

// The signal that asked the walks to stop, or 0.
volatile std::sig_atomic_t stopSignal = 0;

void askWalksToStop(int signalNumber) { stopSignal = signalNumber; }

// Ctrl-C, or a kill, in the middle of a long run of walks stops them after
// the walk under way, so that what the walks found so far is still shown.
// Each signal is taken once; a second one ends the program at once.
void stopWalksOnSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = askWalksToStop;
  action.sa_flags = SA_RESETHAND;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

namespace {

int run(int argc, char** argv) {
  authoring::useUserLanguage(argv[0]);
  authoring::Arguments arguments;
  int exitCode = 0;
  if (!authoring::readCommandLine(kCommandLine, argc, argv, &arguments, &exitCode)) {
    return exitCode;
  }
  authoring::WalkOptions walk;
  unsigned long long value = 0;
  if (arguments.has("--walk")) {
    if (!authoring::parseCount(arguments.value("--walk"), 1000000, &value)) {
      return fail(authoring::tr("--walk needs a count up to 1000000"));
    }
    walk.walks = static_cast<int>(value);
  }
  if (arguments.has("--readings")) {
    if (!authoring::parseCount(arguments.value("--readings"), 1000, &value) || value == 0) {
      return fail(authoring::tr("--readings needs a count from 1 to 1000"));
    }
    walk.readings = static_cast<int>(value);
  }
  if (walk.walks > 0) {
    walk.interrupted = &stopSignal;
    stopWalksOnSignals();
  }
  if (arguments.has("--seed")) {
    if (!authoring::parseCount(arguments.value("--seed"), 0xFFFFFFFFull, &value)) {
      return fail(authoring::tr("--seed needs a number up to 4294967295"));
    }
    walk.seed = static_cast<std::uint32_t>(value);
  } else if (walk.walks > 0) {
    walk.seed = std::random_device{}();
    std::fprintf(stderr, "zodedu-check: %s\n",
                 authoring::trf("walking with --seed %s", {std::to_string(walk.seed)}).c_str());
  }

  authoring::StoryInput story;
  std::string message;
  // The walks read the story through the reader from their own copy of it.
  if (!authoring::loadStory(
          arguments.operands[0], &story, &message,
          walk.walks > 0 ? authoring::StoryHeld::kInMemory : authoring::StoryHeld::kInPlace,
          arguments.book())) {
    std::fprintf(stderr, "zodedu-check: %s\n", message.c_str());
    return 2;
  }
  if (!story.errors.empty()) {
    authoring::printSourceErrors(stdout, story.path, story.errors);
    return 1;
  }

  authoring::StoryModel model;
  std::vector<authoring::Finding> findings = authoring::checkScenario(story.files, &model);
  if (walk.walks > 0) {
    std::vector<authoring::Finding> walked;
    authoring::WalkCounts counts;
    authoring::walkScenario(story.files, model, walk, &walked, &counts);
    findings.insert(findings.end(), walked.begin(), walked.end());
    authoring::sortFindings(&findings);
    if (stopSignal != 0) {
      std::fprintf(stderr, "zodedu-check: %s\n",
                   authoring::trf("stopped by a signal after %s of %s walks; what no walk "
                                  "reached is not reported",
                                  {std::to_string(counts.walks), std::to_string(walk.walks)})
                       .c_str());
    }
  }
  const bool strict = arguments.has("--strict");
  bool failed = false;
  for (const authoring::Finding& finding : findings) {
    std::string line = authoring::sourcePrefix(story, finding) + authoring::formatFinding(finding);
    std::printf("%s\n", line.c_str());
    failed = failed || strict || finding.severity == authoring::Severity::kError;
  }
  std::fflush(stdout);
  if (stopSignal != 0) {
    // Ended as the signal would have ended it, once the findings are out.
    ::signal(stopSignal, SIG_DFL);
    ::raise(stopSignal);
  }
  return failed ? 1 : 0;
}

}  // namespace

// A story is read where it lies, but a source, a map's text and a walk's
// copy are held in memory: running out is a message, not an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zodedu-check: %s\n", authoring::tr("not enough memory"));
    return 2;
  }
}
