// zodedu-map: a picture of a gamebook, its scene graph in Graphviz DOT or,
// through Graphviz's dot, SVG; and its statistics with --stats.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/checker.h"
#include "authoring/story_input.h"
#include "authoring/story_map.h"

namespace {

// A font with Japanese glyphs that Debian packages (fonts-ipafont-gothic);
// fontconfig picks a near one when it is missing.
constexpr const char* kDefaultFont = "IPAGothic";

const authoring::CommandLine kCommandLine = {
    "zodedu-map",
    "DIR/NAME | SOURCE.src",
    {
        {"-o", "FILE", "write to FILE: SVG when it ends in .svg (through dot), else DOT"},
        {"--stats", nullptr, "print the statistics and the flag table instead of the map"},
        {"--font", "NAME", "the font of the labels (default IPAGothic)"},
    },
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs `dot -Tsvg -o PATH` with the DOT text on its standard input. False
// with a message when dot cannot be run or fails.
bool writeSvg(const std::string& dot, const std::string& path, std::string* message) {
  int fds[2];
  if (::pipe(fds) != 0) {
    *message = "cannot start dot";
    return false;
  }
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // With standard input closed, the pipe's read end is already it.
    if (fds[0] != STDIN_FILENO) {
      ::dup2(fds[0], STDIN_FILENO);
      ::close(fds[0]);
    }
    ::close(fds[1]);
    ::execlp("dot", "dot", "-Tsvg", "-o", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  bool written = child > 0;
  for (std::size_t at = 0; written && at < dot.size();) {
    ssize_t n = ::write(fds[1], dot.data() + at, dot.size() - at);
    if (n <= 0) written = false;
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    *message = "cannot run dot: install Graphviz (Debian package graphviz)";
    return false;
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *message = "dot could not write " + path;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  authoring::Arguments arguments;
  int exitCode = 0;
  if (!authoring::readCommandLine(kCommandLine, argc, argv, &arguments, &exitCode)) {
    return exitCode;
  }
  authoring::StoryInput story;
  std::string message;
  if (!authoring::loadStory(arguments.operands[0], &story, &message)) {
    std::fprintf(stderr, "zodedu-map: %s\n", message.c_str());
    return 2;
  }
  if (!story.errors.empty()) {
    authoring::printSourceErrors(stderr, story.path, story.errors);
    return 1;
  }
  authoring::StoryModel model;
  authoring::checkScenario(story.files, &model);
  std::string text =
      arguments.has("--stats")
          ? authoring::statsText(model, authoring::storyStats(story.files, model))
          : authoring::storyDot(story.files, model, arguments.value("--font", kDefaultFont));
  std::string output = arguments.value("-o");
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (!arguments.has("--stats") && endsWith(output, ".svg")) {
    if (writeSvg(text, output, &message)) return 0;
    std::fprintf(stderr, "zodedu-map: %s\n", message.c_str());
    return 2;
  }
  if (!authoring::writeWholeFile(output, text)) {
    std::fprintf(stderr, "zodedu-map: cannot write %s\n", output.c_str());
    return 2;
  }
  return 0;
}
