// zodedu-check: finds an author's mistakes in a packed scenario or in its
// source before a reader meets them. Exit code 0 when it found no error
// (notes alone, unless --strict), 1 when it found one, 2 when the input
// cannot be read.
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
        {"--walk", "N", "also read the story N times at random through the reader"},
        {"--seed", "S", "the first walk's seed (default: a new one, printed)"},
        {"--readings", "R", "readings per walk, each after the last one's end (default 3)"},
        {"--strict", nullptr, "fail on notes too, not only on errors"},
    },
    1,
    2,
};

int fail(const std::string& problem) { return authoring::usageError(kCommandLine, problem); }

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
      return fail("--walk needs a count up to 1000000");
    }
    walk.walks = static_cast<int>(value);
  }
  if (arguments.has("--readings")) {
    if (!authoring::parseCount(arguments.value("--readings"), 1000, &value) || value == 0) {
      return fail("--readings needs a count from 1 to 1000");
    }
    walk.readings = static_cast<int>(value);
  }
  if (arguments.has("--seed")) {
    if (!authoring::parseCount(arguments.value("--seed"), 0xFFFFFFFFull, &value)) {
      return fail("--seed needs a number up to 4294967295");
    }
    walk.seed = static_cast<std::uint32_t>(value);
  } else if (walk.walks > 0) {
    walk.seed = std::random_device{}();
    std::fprintf(stderr, "zodedu-check: walking with --seed %u\n", walk.seed);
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
    if (!authoring::walkScenario(story.files, model, walk, &walked, &message)) {
      std::fprintf(stderr, "zodedu-check: %s\n", message.c_str());
      return 2;
    }
    findings.insert(findings.end(), walked.begin(), walked.end());
    authoring::sortFindings(&findings);
  }
  const bool strict = arguments.has("--strict");
  bool failed = false;
  for (const authoring::Finding& finding : findings) {
    std::string line = authoring::sourcePrefix(story, finding) + authoring::formatFinding(finding);
    std::printf("%s\n", line.c_str());
    failed = failed || strict || finding.severity == authoring::Severity::kError;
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
    std::fprintf(stderr, "zodedu-check: not enough memory\n");
    return 2;
  }
}
