// zodedu-pack: builds a scenario's story file, label index and four fresh
// user files from its UTF-8 source. The source is read twice: once for
// every error it has, then, when it has none, to write the story file line
// by line, so that the story is never held whole. Every file is put in place
// by a rename, so that a reader with the book open keeps reading the old
// one; user files already there are saves and stay unless asked otherwise.
// A second pack into the same folder waits for the first. Its ways are
// checked in what it wrote aside, read where it lies, after the source has
// gone, so that the story is never held whole in memory.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/checker.h"
#include "authoring/file_writer.h"
#include "authoring/messages.h"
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
         N_("the scenario to write; a directory (DIR/) takes NAME from SOURCE, in capitals")},
        {"--web", "DIR", N_("instead, a page in DIR that opens the gamebook, ready to host")},
        {"--web-file", "FILE", N_("instead, one HTML file holding the page and the gamebook")},
        {"--page", "PAGE",
         N_("with --web or --web-file: the built page (default: the one installed with the "
            "program)")},
        {"--fresh-saves", nullptr,
         N_("with -o: replace user files already there by fresh ones (by default they are kept)")},
        {"--draft", nullptr,
         N_("pack an unfinished draft: a way to a label that no scene has yet is a warning, not an "
            "error (a reader that takes it stops with KTB File address error.)")},
    },
};

// Writes the story file as the parser hands over its lines, a buffer at a
// time: a story has up to millions of lines.
class FileSink : public authoring::SourceSink {
 public:
  explicit FileSink(authoring::FileReplacement* file)
      : file_(file), writer_(&FileSink::write, this) {}
  void scene(std::string_view label) override { writer_.beginScene(label); }
  void line(std::string_view cp932) override { writer_.addLine(cp932); }
  authoring::StoryWriter& writer() { return writer_; }
  // False when some bytes could not be written.
  bool flush() {
    if (!failed_ && !buffer_.empty() && !file_->write(buffer_)) failed_ = true;
    buffer_.clear();
    return !failed_;
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  static void write(void* self, std::string_view bytes) {
    auto* sink = static_cast<FileSink*>(self);
    sink->buffer_.append(bytes);
    if (sink->buffer_.size() >= kBufferBytes) sink->flush();
  }
  authoring::FileReplacement* file_;
  authoring::StoryWriter writer_;
  std::string buffer_;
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

bool waysLeadToScenes(const authoring::StoryInput& story, bool draft);

// A page is small enough to be built from the whole scenario at once.
int publish(const std::string& text, const std::string& source, const authoring::SourceMap& map,
            bool draft, std::string page, const std::string& web, const std::string& webFile) {
  authoring::Scenario scenario;
  authoring::SourceError error;
  authoring::parseSource(text, &scenario, &error);
  authoring::PackedScenario packed = authoring::pack(scenario);
  authoring::StoryInput story;
  story.path = source;
  story.fromSource = true;
  story.map = map;
  story.files = authoring::readPacked(packed.story, packed.index);
  if (!waysLeadToScenes(story, draft)) return 1;
  if (page.empty()) page = authoring::findBuiltPage();
  if (page.empty()) {
    std::fprintf(stderr, "zodedu-pack: %s\n",
                 authoring::tr("no page built beside the program or installed with it; give "
                               "--page DIR"));
    return 2;
  }
  std::string message;
  bool published =
      web.empty() ? authoring::publishWebFile(packed, sourceName(source), page, webFile, &message)
                  : authoring::publishWeb(packed, sourceName(source), page, web, &message);
  if (!published) {
    std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
    return 2;
  }
  return 0;
}

// Says where a way leads to a label that no scene has, in the checker's
// words: a reader that takes it stops with "KTB File address error.". True
// when every way leads to a scene, or when a draft may have such ways.
bool waysLeadToScenes(const authoring::StoryInput& story, bool draft) {
  authoring::StoryModel model;
  authoring::checkScenario(story.files, &model);
  const std::vector<authoring::Finding> found = authoring::waysToNowhere(story.files, model);
  for (const authoring::Finding& finding : found) {
    std::fprintf(stderr, "%s%s%s\n", authoring::sourcePrefix(story, finding).c_str(),
                 draft ? authoring::tr("warning: ") : "", finding.message.c_str());
  }
  const std::size_t nowhere = found.size();
  if (nowhere > 0 && !draft) {
    std::fprintf(stderr, "zodedu-pack: %s\n",
                 authoring::tr("not packing a book with a way to nowhere; --draft packs an "
                               "unfinished one anyway"));
  }
  return nowhere == 0 || draft;
}

// The story and index a BookOutput has written aside, read where they lie
// as the checker reads a book.
bool openWritten(authoring::BookOutput& book, authoring::PackedFiles* files, std::string* message) {
  bool opened = authoring::openPackedAt(book.story().temporaryPath(), book.index().temporaryPath(),
                                        files, message);
  if (!opened && message->empty()) *message = authoring::tr("cannot read back what was written");
  return opened;
}

// Writes the book aside, checks its ways, and puts it in place. The source
// goes before the check, so that the two are never held at once. An exit
// code, with `*message` for 2.
int writeScenario(std::string text, const std::string& source, authoring::SourceMap map,
                  const std::string& base, authoring::UserFiles saves, bool draft,
                  std::string* message) {
  authoring::BookOutput book;
  if (!book.begin(base, saves, stderr, message)) return 2;
  FileSink sink(&book.story());
  authoring::Scenario header;
  authoring::SourceError error;
  authoring::parseSource(text, &header, &error, nullptr, nullptr, &sink);
  text = std::string();
  // The defaults block ends the story, so the index comes before the flush.
  std::string indexBytes =
      sink.writer().finish(header.parameters, header.title, header.textVersion);
  if (!sink.flush()) {
    *message = book.story().message();
    return 2;
  }
  if (!book.index().write(indexBytes)) {
    *message = book.index().message();
    return 2;
  }
  authoring::StoryInput story;
  story.path = source;
  story.fromSource = true;
  story.map = std::move(map);
  if (!openWritten(book, &story.files, message)) return 2;
  if (!waysLeadToScenes(story, draft)) return 1;
  // Everything is whole before anything is put in place.
  bool written =
      book.writeUserFiles(authoring::freshUserFile(header.title, header.parameters), message) &&
      book.commit(message);
  return written ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  authoring::useUserLanguage(argv[0]);
  authoring::Arguments arguments;
  int exitCode = 0;
  if (!authoring::readCommandLine(kCommandLine, argc, argv, &arguments, &exitCode)) {
    return exitCode;
  }
  std::string web = arguments.value("--web");
  std::string webFile = arguments.value("--web-file");
  int outputs = !arguments.value("-o").empty() + !web.empty() + !webFile.empty();
  if (outputs != 1) {
    return authoring::usageError(kCommandLine,
                                 authoring::tr("one of -o, --web and --web-file is needed"));
  }
  if (arguments.value("-o").empty() && arguments.has("--fresh-saves")) {
    return authoring::usageError(kCommandLine,
                                 authoring::tr("--fresh-saves goes with -o: a page's are fresh"));
  }
  const std::string& source = arguments.operands[0];
  std::string text;
  if (!authoring::readWholeFile(source, &text)) {
    std::fprintf(stderr, "zodedu-pack: %s\n", authoring::trf("cannot read %s", {source}).c_str());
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
  // The map is kept for the messages about the ways, once the book is packed.
  authoring::SourceMap map;
  if (!authoring::parseSource(text, &checked, &first, &map, &errors, &discard)) {
    authoring::printSourceErrors(stderr, source, errors);
    if (errors.size() == authoring::kMaxSourceErrors) {
      std::fprintf(
          stderr, "%s: %s\n", source.c_str(),
          authoring::trf("stopped after %s errors", {std::to_string(errors.size())}).c_str());
    }
    return 1;
  }
  const bool draft = arguments.has("--draft");
  if (!web.empty() || !webFile.empty()) {
    return publish(text, source, map, draft, arguments.value("--page"), web, webFile);
  }
  authoring::UserFiles saves =
      arguments.has("--fresh-saves") ? authoring::UserFiles::kFresh : authoring::UserFiles::kKeep;
  std::string message;
  int written = writeScenario(std::move(text), source, std::move(map),
                              outputBase(source, arguments.value("-o")), saves, draft, &message);
  if (written == 2) std::fprintf(stderr, "zodedu-pack: %s\n", message.c_str());
  return written;
}
