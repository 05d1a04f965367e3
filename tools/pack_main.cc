// zodedu-pack: builds a scenario's story file, label index and four fresh
// user files from its UTF-8 source. The source is read twice: once for
// every error it has, then, when it has none, to write the story file line
// by line, so that the story is never held whole.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"
#include "authoring/story_input.h"
#include "authoring/web_publish.h"

namespace {

const authoring::CommandLine kCommandLine = {
    "zodedu-pack",
    "SOURCE",
    {
        {"-o", "DIR/NAME",
         "the scenario to write; a directory (DIR/) takes NAME from SOURCE, in capitals"},
        {"--web", "DIR", "instead, a page in DIR that opens the gamebook, ready to host"},
        {"--web-file", "FILE", "instead, one HTML file holding the page and the gamebook"},
        {"--page", "PAGE",
         "with --web or --web-file: the built page (default: the one installed with the program)"},
    },
};

// Writes the story file as the parser hands over its lines.
class FileSink : public authoring::SourceSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file), writer_(&FileSink::write, this) {}
  void scene(std::string_view label) override { writer_.beginScene(label); }
  void line(std::string_view cp932) override { writer_.addLine(cp932); }
  authoring::StoryWriter& writer() { return writer_; }
  bool failed() const { return failed_; }

 private:
  static void write(void* self, std::string_view bytes) {
    auto* sink = static_cast<FileSink*>(self);
    if (std::fwrite(bytes.data(), 1, bytes.size(), sink->file_) != bytes.size()) {
      sink->failed_ = true;
    }
  }
  std::FILE* file_;
  authoring::StoryWriter writer_;
  bool failed_ = false;
};

// NAME from SOURCE, in capitals.
std::string sourceName(const std::string& source) {
  std::string name = std::filesystem::path(source).stem().string();
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return name;
}

std::string outputBase(const std::string& source, std::string base) {
  std::error_code ignored;
  if (base.back() != '/' && !std::filesystem::is_directory(base, ignored)) return base;
  return (std::filesystem::path(base) / sourceName(source)).string();
}

// A page is small enough to be built from the whole scenario at once.
int publish(const std::string& text, const std::string& source, std::string page,
            const std::string& web, const std::string& webFile) {
  authoring::Scenario scenario;
  authoring::SourceError error;
  authoring::parseSource(text, &scenario, &error);
  if (page.empty()) page = authoring::findBuiltPage();
  if (page.empty()) {
    std::fputs(
        "zodedu-pack: no page built beside the program or installed with it; give --page DIR\n",
        stderr);
    return 2;
  }
  std::string message;
  authoring::PackedScenario packed = authoring::pack(scenario);
  bool published =
      web.empty() ? authoring::publishWebFile(packed, sourceName(source), page, webFile, &message)
                  : authoring::publishWeb(packed, sourceName(source), page, web, &message);
  if (!published) {
    std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
    return 2;
  }
  return 0;
}

bool writeScenario(const std::string& text, const std::string& base, std::string* message) {
  std::error_code ignored;
  std::filesystem::path directory = std::filesystem::path(base).parent_path();
  if (!directory.empty()) std::filesystem::create_directories(directory, ignored);
  std::string storyPath = base + ".KTB";
  std::FILE* story = std::fopen(storyPath.c_str(), "wb");
  if (story == nullptr) {
    *message = "cannot write " + storyPath;
    return false;
  }
  FileSink sink(story);
  authoring::Scenario header;
  authoring::SourceError error;
  authoring::parseSource(text, &header, &error, nullptr, nullptr, &sink);
  authoring::PackedScenario rest;
  rest.index = sink.writer().finish(header.parameters, header.title, header.textVersion);
  rest.freshUserFile = authoring::freshUserFile(header.title, header.parameters);
  bool closed = std::fclose(story) == 0;
  if (sink.failed() || !closed) {
    *message = "cannot write " + storyPath;
    return false;
  }
  std::vector<std::pair<std::string, const std::string*>> parts = {{".KTJ", &rest.index}};
  for (const char* slot : {".K01", ".K02", ".K03", ".K04"})
    parts.emplace_back(slot, &rest.freshUserFile);
  for (const auto& [extension, bytes] : parts) {
    if (!authoring::writeWholeFile(base + extension, *bytes)) {
      *message = "cannot write " + base + extension;
      return false;
    }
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
  std::string web = arguments.value("--web");
  std::string webFile = arguments.value("--web-file");
  int outputs = !arguments.value("-o").empty() + !web.empty() + !webFile.empty();
  if (outputs != 1) {
    return authoring::usageError(kCommandLine, "one of -o, --web and --web-file is needed");
  }
  const std::string& source = arguments.operands[0];
  std::string text;
  if (!authoring::readWholeFile(source, &text)) {
    std::fprintf(stderr, "zodedu-pack: cannot read %s\n", source.c_str());
    return 2;
  }
  authoring::Scenario checked;
  authoring::SourceError first;
  std::vector<authoring::SourceError> errors;
  // Lines are counted, not kept: the second reading writes them.
  struct Discard : authoring::SourceSink {
    void scene(std::string_view) override {}
    void line(std::string_view) override {}
  } discard;
  if (!authoring::parseSource(text, &checked, &first, nullptr, &errors, &discard)) {
    authoring::printSourceErrors(stderr, source, errors);
    if (errors.size() == authoring::kMaxSourceErrors) {
      std::fprintf(stderr, "%s: stopped after %zu errors\n", source.c_str(), errors.size());
    }
    return 1;
  }
  std::string message;
  if (!web.empty() || !webFile.empty()) {
    return publish(text, source, arguments.value("--page"), web, webFile);
  }
  if (!writeScenario(text, outputBase(source, arguments.value("-o")), &message)) {
    std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
    return 2;
  }
  return 0;
}
