// zodedu-dump: turns a story file and its label index back into the source
// that zodedu-pack reads. The story is read where it lies and the source is
// written a scene at a time, so that no more than a scene is held.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "authoring/arguments.h"
#include "authoring/file_writer.h"
#include "authoring/messages.h"
#include "authoring/packed_files.h"
#include "authoring/source_format.h"

namespace {

const authoring::CommandLine kCommandLine = {
    "zodedu-dump",
    "DIR/NAME | ARCHIVE [BOOK]",
    {{"-o", "SOURCE", N_("write the source to SOURCE instead of standard output")}},
    1,
    2,
};

// Formats the source piece by piece; with `out` null it only checks that
// every piece can be formatted.
// Where the source goes: standard output, a file written through a
// replacement, or nowhere.
struct SourceOutput {
  std::FILE* stream = nullptr;
  authoring::FileReplacement* file = nullptr;
  bool put(std::string_view piece) const {
    if (file != nullptr) return file->write(piece);
    return stream == nullptr || std::fwrite(piece.data(), 1, piece.size(), stream) == piece.size();
  }
};

bool writeSource(const authoring::PackedFiles& files, const authoring::Unpacked& unpacked,
                 const SourceOutput& out, authoring::SourceError* error) {
  authoring::Scenario header;
  header.title = unpacked.title;
  header.parameters = unpacked.parameters;
  header.textVersion = unpacked.textVersion;
  std::string piece;
  if (!authoring::formatSourceHeader(header, &piece, error)) return false;
  std::vector<std::string> texts;
  std::vector<std::string_view> lines;
  for (std::size_t n = 0; n < unpacked.scenes.size(); ++n) {
    const authoring::SceneSpan& span = unpacked.scenes[n];
    texts.clear();
    for (int i = span.first; i < span.end; ++i) texts.push_back(files.text(i));
    lines.assign(texts.begin(), texts.end());
    if (!authoring::formatSourceScene(span.label, lines, n + 1, &piece, error)) return false;
    if (!out.put(piece)) return false;
    piece.clear();
  }
  return out.put(piece);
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
  std::string message;
  authoring::PackedFiles files;
  if (!authoring::openPacked(authoring::scenarioBase(arguments.operands[0]), &files, &message,
                             arguments.book())) {
    std::fprintf(stderr, "zodedu-dump: %s\n", message.c_str());
    return 2;
  }
  authoring::Unpacked unpacked = authoring::unpackLayout(files);
  authoring::SourceError error;
  if (!writeSource(files, unpacked, SourceOutput{}, &error)) {
    std::fprintf(stderr, "zodedu-dump: %s\n", error.message.c_str());
    return 1;
  }
  std::string output = arguments.value("-o");
  authoring::FileReplacement file;
  bool written;
  if (output.empty()) {
    written = writeSource(files, unpacked, SourceOutput{stdout, nullptr}, &error) &&
              std::fflush(stdout) == 0;
    message = authoring::tr("cannot write standard output");
  } else {
    written = file.begin(output) &&
              writeSource(files, unpacked, SourceOutput{nullptr, &file}, &error) && file.commit();
    message = file.message();
  }
  if (!written) {
    std::fprintf(stderr, "zodedu-dump: %s\n", message.c_str());
    return 2;
  }
  if (!unpacked.problem.empty()) {
    std::fprintf(
        stderr, "zodedu-dump: %s\n",
        authoring::trf("packing this source will not give the same files: %s", {unpacked.problem})
            .c_str());
    return 1;
  }
  if (!unpacked.note.empty()) {
    std::fprintf(stderr, "zodedu-dump: %s%s\n", authoring::tr("note: "), unpacked.note.c_str());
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
    std::fprintf(stderr, "zodedu-dump: %s\n", authoring::tr("not enough memory"));
    return 2;
  }
}
