// zodedu-map: a picture of a gamebook, its scene graph in Graphviz DOT or,
// through Graphviz, SVG or PNG; and its statistics with --stats.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/checker.h"
#include "authoring/file_writer.h"
#include "authoring/messages.h"
#include "authoring/packed_files.h"
#include "authoring/story_input.h"
#include "authoring/story_map.h"

namespace {

const authoring::CommandLine kCommandLine = {
    "zodedu-map",
    "DIR/NAME | ARCHIVE [BOOK] | SOURCE.src",
    {
        {"-o", "FILE", N_("write to FILE: .svg or .png drawn by Graphviz, else DOT (.dot, .gv)")},
        {"--stats", nullptr, N_("print the statistics and the flag table instead of the map")},
        {"--font", "NAMES",
         N_("the label fonts, best first (Noto Sans CJK JP, IPAGothic, sans-serif)")},
    },
    1,
    2,
};

// What a map's output name asks for: the Graphviz output format, "" for
// DOT text, or nullptr for a name the map cannot be written as.
const char* formatOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (extension.empty() || extension == ".dot" || extension == ".gv") return "";
  if (extension == ".svg") return "svg";
  if (extension == ".png") return "png";
  return nullptr;
}

// Writes all of `bytes` to the pipe. False when the reader of the pipe has
// gone (dot missing, or ended early): with SIGPIPE ignored meanwhile, that
// is EPIPE and not the end of this program.
bool writeToPipe(int fd, const std::string& bytes) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previous);
  bool written = true;
  for (std::size_t at = 0; written && at < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) written = false;
    if (n > 0) at += static_cast<std::size_t>(n);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return written;
}

// Runs `dot -TFORMAT` with the DOT text on its standard input and its
// output going to a file that replaces `path` only when dot succeeded. The
// text names its own layout engine, which dot runs. False with a message
// when dot cannot be run or fails.
bool drawMap(const std::string& dot, const char* format, const std::string& path,
             std::string* message) {
  authoring::FileReplacement image;
  if (!image.begin(path)) {
    *message = image.message();
    return false;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    *message = authoring::tr("cannot start dot");
    return false;
  }
  std::string type = std::string("-T") + format;
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    // With standard input or output closed, a descriptor may already stand
    // where it belongs; one standing where the other belongs moves first.
    int in = fds[0] == STDOUT_FILENO ? ::dup(fds[0]) : fds[0];
    int out = image.descriptor();
    if (out == STDOUT_FILENO) {
      ::fcntl(out, F_SETFD, 0);
    } else {
      ::dup2(out, STDOUT_FILENO);
    }
    if (in != STDIN_FILENO) ::dup2(in, STDIN_FILENO);
    ::close(fds[1]);
    ::execlp("dot", "dot", type.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  bool written = child > 0 && writeToPipe(fds[1], dot);
  ::close(fds[1]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    *message = authoring::tr("cannot run dot: install Graphviz (Debian package graphviz)");
    return false;
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !image.commit()) {
    *message = authoring::trf("dot could not write %s", {path});
    return false;
  }
  return true;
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
  std::string output = arguments.value("-o");
  bool stats = arguments.has("--stats");
  const char* format = stats ? "" : formatOf(output);
  if (format == nullptr) {
    std::fprintf(stderr, "zodedu-map: %s: %s\n", output.c_str(),
                 authoring::tr("a map is written as .svg, .png, .dot or .gv"));
    return 2;
  }
  authoring::StoryInput story;
  std::string message;
  if (!authoring::loadStory(arguments.operands[0], &story, &message, authoring::StoryHeld::kInPlace,
                            arguments.book())) {
    std::fprintf(stderr, "zodedu-map: %s\n", message.c_str());
    return 2;
  }
  if (!story.errors.empty()) {
    authoring::printSourceErrors(stderr, story.path, story.errors);
    return 1;
  }
  authoring::StoryModel model;
  authoring::checkScenario(story.files, &model);
  std::string text = stats ? authoring::statsText(model, authoring::storyStats(model))
                           : authoring::storyDot(story.files, model,
                                                 arguments.value("--font", authoring::kMapFonts));
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  if (*format != '\0') {
    if (drawMap(text, format, output, &message)) return 0;
    std::fprintf(stderr, "zodedu-map: %s\n", message.c_str());
    return 2;
  }
  if (!authoring::writeWholeFile(output, text, &message)) {
    std::fprintf(stderr, "zodedu-map: %s\n", message.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

// A story is read where it lies, but a source, a map's text and a walk's
// copy are held in memory: running out is a message, not an abort.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zodedu-map: %s\n", authoring::tr("not enough memory"));
    return 2;
  }
}
