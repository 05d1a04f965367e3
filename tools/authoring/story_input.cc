/*
 * Loads a story from a packed scenario or from a source, and formats source positions for
 * messages. Either kind ends up as PackedFiles, so later code need not tell them apart. A source
 * is parsed into a sink that packs each scene at once, and the map filled on the way lets
 * sourcePrefix turn a finding's story line back into a source line.
 */
#include "authoring/story_input.h"

#include "authoring/arguments.h"
#include "authoring/messages.h"

namespace authoring {

namespace {

// Packs the scenes as they are parsed, so that the source's lines are held
// once, in the story.
class PackingSink : public SourceSink {
 public:
  // The writer keeps this pointer, so the string must outlive the sink.
  explicit PackingSink(std::string* story)
      : writer_(
            [](void* to, std::string_view bytes) { static_cast<std::string*>(to)->append(bytes); },
            story) {}
  void scene(std::string_view label) override { writer_.beginScene(label); }
  void line(std::string_view cp932) override { writer_.addLine(cp932); }
  StoryWriter& writer() { return writer_; }

 private:
  StoryWriter writer_;
};

}  // namespace

bool loadStory(const std::string& input, StoryInput* story, std::string* message, StoryHeld held,
               std::string_view bookName) {
  story->path = input;
  story->fromSource = isSourcePath(input);
  std::string bytes, index;
  if (!story->fromSource && held == StoryHeld::kInPlace) {
    return openPacked(scenarioBase(input), &story->files, message, bookName);
  }
  if (!story->fromSource) {
    if (!loadPacked(scenarioBase(input), &bytes, &index, message, bookName)) return false;
    story->files = readPacked(std::move(bytes), std::move(index));
    return true;
  }
  // Packed inputs have all returned by here.
  if (!bookName.empty()) {
    *message = trf("a book's name follows only an archive: %s", {std::string(bookName)});
    return false;
  }
  std::string text;
  if (!readWholeFile(input, &text)) {
    *message = trf("cannot read %s", {input});
    return false;
  }
  Scenario header;
  SourceError first;
  PackingSink sink(&bytes);
  // True even when parsing fails: callers must look at `errors` before using `files`.
  if (!parseSource(text, &header, &first, &story->map, &story->errors, &sink)) return true;
  // Releases the source text before the packed story is read.
  text = std::string();
  // Must come before `bytes` is moved from, as the writer still points at it.
  index = sink.writer().finish(header.parameters, header.title, header.textVersion);
  story->files = readPacked(std::move(bytes), std::move(index));
  return true;
}

std::string sourcePrefix(const StoryInput& story, const Finding& finding) {
  if (!story.fromSource) return "";
  const std::vector<int>& lines = story.map.storyLines;
  // A story line outside the map gives 0, which leaves the number out of the prefix.
  int line = finding.storyLine >= 0 && finding.storyLine < static_cast<int>(lines.size())
                 ? lines[finding.storyLine]
                 : 0;
  // A finding about a whole scene stands at its @@scene line.
  if (finding.line == 0 && !finding.label.empty()) {
    for (std::size_t i = 0; i < story.map.lineNumbers.size(); ++i) {
      const std::vector<int>& scene = story.map.lineNumbers[i];
      if (!scene.empty() && scene.front() == line) line = story.map.sceneLines[i];
    }
  }
  return story.path + (line > 0 ? ":" + std::to_string(line) : "") + ": ";
}

void printSourceErrors(std::FILE* out, const std::string& path,
                       const std::vector<SourceError>& errors) {
  for (const SourceError& error : errors) {
    // An error without a positive line prints as "PATH: message".
    std::string line =
        path + (error.line > 0 ? ":" + std::to_string(error.line) : "") + ": " + error.message;
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace authoring
